/*
 * Reads and writes whole files as raw bytes through binary streams; a file that cannot be opened
 * reads as an empty string.
 */
#include "tests/support/FileText.h"

#include <fstream>
#include <iterator>

std::string ReadText(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}
