// A small file written again and again by renaming: the replaced versions are let go on the
// closer's thread, and neither a version nor a descriptor is left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/keep/AtomicFile.h"
#include "engine/keep/LateCloser.h"
#include "tests/support/FileText.h"
#include "tests/support/TempFolder.h"

namespace {

size_t OpenDescriptors() {
    size_t Count = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++Count;
    return Count;
}

TEST(AtomicFile, ReplacedVersionsAreLetGoByTheCloser) {
    TempFolder Work;
    const std::string Path = Work / "state";
    const size_t Before = OpenDescriptors();
    {
        LateCloser Closer;
        std::string Problem;
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(WriteFileAtomically(Path, "version " + std::to_string(i), i % 10 == 0,
                                            Problem, &Closer))
                << Problem;
        }
        EXPECT_EQ(ReadText(Path), "version 49");
        // A link put in the file's place is replaced, not followed.
        WriteText(Work / "elsewhere", "untouched");
        std::filesystem::remove(Path);
        std::filesystem::create_symlink(Work / "elsewhere", Path);
        ASSERT_TRUE(WriteFileAtomically(Path, "after the link", false, Problem, &Closer));
        EXPECT_FALSE(std::filesystem::is_symlink(Path));
        EXPECT_EQ(ReadText(Work / "elsewhere"), "untouched");
        // A write that fails lets go of what it held too.
        EXPECT_FALSE(WriteFileAtomically(Work / "missing/state", "x", false, Problem, &Closer));
    }
    EXPECT_EQ(OpenDescriptors(), Before);
    size_t Files = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Work.Path()))
        ++Files;
    EXPECT_EQ(Files, 2u) << "only the file and the link's old target";
}

}  // namespace
