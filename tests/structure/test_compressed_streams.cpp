// The gzip, bzip2, xz and 7z readers over files written by their tools (single and
// concatenated streams, empty input, files larger than 10 MiB) and over damaged streams.
#include <gtest/gtest.h>

#include <string>

#include "tests/structure/StructureTestKit.h"
#include "tests/structure/ToolSamples.h"

namespace {

Bytes Text(const std::string& Text) {
    return Bytes(Text.begin(), Text.end());
}
Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes All;
    for (const Bytes& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

TEST(CompressedStreamStructures, ToolFilesEndAtTheirSize) {
    const struct {
        const char* Structure;
        const char* Extension;
        bool LooksAhead;
    } Families[] = {
        {"gzip", "gz", true}, {"bzip2", "bz2", true}, {"xz", "xz", true}, {"7z", "7z", false}};
    for (const auto& Family : Families) {
        const auto Samples = ToolSamples({Family.Extension});
        if (Samples.empty()) GTEST_SKIP() << "no ." << Family.Extension << " samples";
        for (const auto& Sample : Samples)
            ExpectEndsAtOwnSize(Family.Structure, Sample, Family.LooksAhead);
    }
}

TEST(CompressedStreamStructures, DamagedStreamsAreBrokenOrWait) {
    const Bytes GzipHeader = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    // A stored deflate block that says it is last, then an 8-byte trailer.
    const Bytes EmptyDeflate = {0x03, 0x00};
    const Bytes XzHeader = {0xFD, '7', 'z', 'X', 'Z', 0, 0, 1, 0x69, 0x22, 0xDE, 0x36};
    const struct {
        const char* Structure;
        const char* Name;
        Bytes Data;
        StructureState Expected;
    } Cases[] = {
        {"gzip",
         "reserved flag bits",
         {0x1F, 0x8B, 8, 0xE0, 0, 0, 0, 0, 0, 3, 3, 0},
         StructureState::Broken},
        {"gzip", "not deflate data", Concat({GzipHeader, Bytes(64, 0xFF)}), StructureState::Broken},
        {"gzip", "a trailer whose length is wrong",
         Concat({GzipHeader, EmptyDeflate, {0, 0, 0, 0, 5, 0, 0, 0}, Bytes(16, 0)}),
         StructureState::Broken},
        {"gzip", "an empty member", Concat({GzipHeader, EmptyDeflate, Bytes(8, 0), Bytes(16, 0)}),
         StructureState::Ends},
        {"gzip", "a name that never ends",
         Concat({{0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3}, Bytes(70000, 'a')}), StructureState::Broken},
        {"gzip", "stored blocks that never end",
         Concat({GzipHeader,
                 {0x00, 0xFF, 0xFF, 0x00, 0x00},
                 Bytes(65535, 1),
                 {0x00, 0xFF, 0xFF, 0x00, 0x00},
                 Bytes(65535, 2)}),
         StructureState::Continues},
        {"bzip2", "no block after the header", Concat({Text("BZh9"), Bytes(64, 0)}),
         StructureState::Broken},
        {"bzip2", "a block magic, then no other for megabytes",
         Concat({Text("BZh9"), {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}, Bytes(5 << 20, 0)}),
         StructureState::Broken},
        // Whole at once, the end magic after the gap must not hide the gap.
        {"bzip2", "a gap longer than a block, then the end magic",
         Concat({Text("BZh9"),
                 {0x31, 0x41, 0x59, 0x26, 0x53, 0x59},
                 Bytes((4 << 20) + 100, 0),
                 {0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0},
                 Bytes(16, 0)}),
         StructureState::Broken},
        {"xz", "a header CRC that does not match",
         Concat({{0xFD, '7', 'z', 'X', 'Z', 0, 0, 1, 0, 0, 0, 0}, Bytes(64, 0)}),
         StructureState::Broken},
        {"xz", "a block header CRC that does not match", Concat({XzHeader, {1}, Bytes(64, 0)}),
         StructureState::Broken},
        {"7z", "a start header CRC that does not match",
         Concat({{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, Bytes(24, 1)}), StructureState::Broken},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Structure) + ": " + Case.Name);
        EXPECT_EQ(FeedEverySplit(Case.Structure, Case.Data).State, Case.Expected);
    }
}

}  // namespace

namespace {

// Two xz files one after the other on a disk: the first one's last sector is filled up with
// zeros and the second begins at the next sector. That is two files, not one file of two
// streams with padding between them.
TEST(CompressedStreamStructures, AnXzFileEndsBeforeTheSlackOfItsLastSector) {
    const auto Samples = ToolSamples({"xz"});
    if (Samples.empty()) GTEST_SKIP() << "no .xz samples";
    for (const auto& Path : Samples) {
        const Bytes First = ReadWholeFile(Path);
        if (First.size() % 512 == 0 || First.size() % 4 != 0) continue;
        const Bytes OnDisk = Concat({First, Bytes(512 - First.size() % 512, 0), First});
        const StructureAnswer Answer = FeedEverySplit("xz", OnDisk);
        EXPECT_EQ(Answer.State, StructureState::Ends) << Path;
        EXPECT_EQ(Answer.Length, First.size()) << Path;
    }
}

}  // namespace
