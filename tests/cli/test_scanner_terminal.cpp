// On a terminal the scanner draws a progress line on standard error and wipes it before each
// log line. `script` gives the scanner a real pseudo-terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/cli/ScannerProcess.h"

namespace {

TEST(ScannerTerminal, ProgressLineIsDrawnAndWipedBeforeLogLines) {
    WorkFolder Work;
    std::ofstream(Work / "one.ini", std::ios::binary)
        << "[options]\r\nformats_list=Alpha\r\n\r\n[Alpha]\r\nFileExtension=alp\r\nFilePrefix="
           "al\r\n"
           "Search=1\r\nScanBytes=0=#$41,1=#$41,2=#$41\r\n";
    std::string Image(4096 * 512, 'z');
    Image.replace(0, 3, "AAA");
    std::ofstream(Work / "card.img", std::ios::binary) << Image;

    const std::string Command = "'" + ScannerPath() + "' --catalogue '" + Work / "one.ini" + "' '" +
                                Work / "card.img" + "' '" + Work / "out" + "'";
    ASSERT_TRUE(Shell("script -qec \"" + Command + "\" '" + Work / "typescript" + "' </dev/null"));
    std::stringstream Text;
    Text << std::ifstream(Work / "typescript", std::ios::binary).rdbuf();
    const std::string Screen = Text.str();

    const std::regex Progress(
        R"(\r\x1b\[K *\d+%  sector \d+ of 4096  files 1  read errors 0  [0-9.]+ MB/s  [0-9:-]+ left)");
    EXPECT_TRUE(std::regex_search(Screen, Progress)) << Screen;
    EXPECT_NE(Screen.find("\r\x1b[KRecovery finished."), std::string::npos) << Screen;
}

}  // namespace
