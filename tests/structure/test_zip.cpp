// The ZIP reader over archives written by zip and python (descriptors, ZIP64, comments, many
// members, the office and book formats built on ZIP) and over damaged archives.
#include <gtest/gtest.h>

#include "tests/structure/StructureTestKit.h"
#include "tests/structure/ToolSamples.h"

namespace {

// Joins the parts in the order given; an empty list gives an empty buffer.
Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes All;
    for (const Bytes& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}
// Keeps only Value's low Width bytes, least significant first: Le(0x0102, 2) gives {0x02, 0x01},
// and Le(Data.size(), 4) keeps the low 32 bits.
Bytes Le(uint64_t Value, int Width) {
    Bytes Out;
    for (int I = 0; I < Width; ++I) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
    return Out;
}
// A stored member "a" holding Data, its central directory entry and the end record.
Bytes StoredArchive(const Bytes& Data, uint16_t CommentLength, const Bytes& Comment) {
    // Local header of 30 bytes: version 10, flags 0, method 0 (stored), time, date and CRC 0, both
    // sizes Data.size(), a one-byte name. With the name and data, "hi" makes it 33 bytes.
    const Bytes Local = Concat({{'P', 'K', 3, 4},
                                Le(10, 2),
                                Le(0, 2),
                                Le(0, 2),
                                Le(0, 4),
                                Le(0, 4),
                                Le(Data.size(), 4),
                                Le(Data.size(), 4),
                                Le(1, 2),
                                Le(0, 2),
                                {'a'},
                                Data});
    // Central entry of 46 bytes plus the name, so 47. Its local header offset is 0 because the
    // only member starts the archive.
    const Bytes Central = Concat({{'P', 'K', 1, 2},
                                  Le(20, 2),
                                  Le(10, 2),
                                  Le(0, 2),
                                  Le(0, 2),
                                  Le(0, 4),
                                  Le(0, 4),
                                  Le(Data.size(), 4),
                                  Le(Data.size(), 4),
                                  Le(1, 2),
                                  Le(0, 2),
                                  Le(0, 2),
                                  Le(0, 2),
                                  Le(0, 2),
                                  Le(0, 4),
                                  Le(0, 4),
                                  {'a'}});
    // The 22-byte end record: one entry on this disk and in total, the directory's size (47) and
    // its offset, which is Local.size() since the directory follows the member. CommentLength is
    // written as given, apart from Comment's real length, so a case can make the two disagree.
    const Bytes End = Concat({{'P', 'K', 5, 6},
                              Le(0, 2),
                              Le(0, 2),
                              Le(1, 2),
                              Le(1, 2),
                              Le(Central.size(), 4),
                              Le(Local.size(), 4),
                              Le(CommentLength, 2),
                              Comment});
    // For "hi" with no comment: 33 + 47 + 22 = 102 bytes, with the end record at 80.
    return Concat({Local, Central, End});
}

TEST(ZipStructure, ToolArchivesEndAtTheirSize) {
    const auto Samples =
        ToolSamples({"zip", "docx", "odt", "ods", "odp", "odg", "epub", "jar", "apk"});
    if (Samples.empty()) GTEST_SKIP() << "no samples: zip or python3 is missing";
    for (const auto& Sample : Samples) ExpectEndsAtOwnSize("zip", Sample, false);
}

// 33 + 47 + 25 = 105 bytes; the 100 bytes after them must not be counted, whichever way the input
// is split.
TEST(ZipStructure, HandMadeArchiveEndsAfterItsComment) {
    const Bytes Archive = StoredArchive({'h', 'i'}, 3, {'x', 'y', 'z'});
    EXPECT_EQ(FeedEverySplit("zip", Followed(Archive, 100, 0)),
              StructureAnswer::EndsAt(Archive.size()));
}

TEST(ZipStructure, DamagedArchivesAreBrokenOrWait) {
    const Bytes Good = StoredArchive({'h', 'i'}, 0, {});
    // The end record starts at 80 in Good's 102 bytes, so size - 6 is byte 96, the low byte of the
    // directory offset: 33 becomes 32.
    Bytes WrongOffset = Good;
    WrongOffset[WrongOffset.size() - 6] ^= 1;  // the end record's central directory offset
    // size - 12 is byte 90, the total entry count, now 2 while the count for this disk stays 1.
    Bytes WrongCount = Good;
    WrongCount[WrongCount.size() - 12] = 2;  // total entries
    // Byte 33 is the 'P' of the central directory signature, right after the 33-byte member.
    Bytes BadRecord = Good;
    BadRecord[33] = 'X';  // the central directory's signature
    // Bytes 18 to 21 of the local header hold the compressed size; the uncompressed size at 22
    // stays 2.
    Bytes BadSize = Good;
    BadSize[18] = 0xFF, BadSize[19] = 0xFF, BadSize[20] = 0xFF, BadSize[21] = 0xFF;  // 4 GiB
    const struct {
        const char* Name;
        Bytes Data;
        StructureState Expected;
    } Cases[] = {
        {"end record names another directory offset", WrongOffset, StructureState::Broken},
        {"end record counts another number of entries", WrongCount, StructureState::Broken},
        {"unknown record signature", BadRecord, StructureState::Broken},
        {"a member size of 4 GiB", Followed(BadSize, 8192, 0), StructureState::Continues},
        {"comment length past the end", StoredArchive({'h'}, 0xFFFF, {'x'}),
         StructureState::Continues},
        {"local header after the directory",
         Concat({Bytes(Good.begin(), Good.end() - 22), {'P', 'K', 3, 4}, Bytes(40, 0)}),
         StructureState::Broken},
        {"only a signature", {'P', 'K', 3, 4}, StructureState::Continues},
        {"a descriptor that never comes",
         Concat({{'P', 'K', 3, 4},
                 Le(20, 2),
                 Le(8, 2),
                 Le(8, 2),
                 Bytes(16, 0),
                 Le(1, 2),
                 Le(0, 2),
                 {'a'},
                 Bytes(64, 0xFF)}),
         StructureState::Continues},
        {"deflate data that never ends",
         Concat({{'P', 'K', 3, 4},
                 Le(20, 2),
                 Le(8, 2),
                 Le(8, 2),
                 Bytes(16, 0),
                 Le(1, 2),
                 Le(0, 2),
                 {'a'},
                 {0x00, 0xFF, 0xFF, 0x00, 0x00},
                 Bytes(65535, 0),
                 {0x00, 0xFF, 0xFF, 0x00, 0x00},
                 Bytes(65535, 7)}),
         StructureState::Continues},
    };
    // Only the state is compared; the trace names the failing case.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(FeedEverySplit("zip", Case.Data).State, Case.Expected);
    }
}

}  // namespace
