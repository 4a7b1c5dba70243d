#include "tests/support/TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

TempFolder::TempFolder() {
    // The test program's name in the folder's name tells whose leftovers a folder is.
    std::string Template =
        std::string("/tmp/marrowind-") + program_invocation_short_name + "-XXXXXX";
    if (mkdtemp(Template.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder " + Template + ": " +
                                 std::strerror(errno));
    }
    Root = Template;
}

TempFolder::~TempFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Root, Ignored);
}
