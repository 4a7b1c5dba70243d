// The icon directory over a real icon of several sizes (PNG and bitmap pictures) and
// hand-made directories with nonsense in them.
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

// Reserved is the entry's fourth byte, which a directory leaves 0.
struct Entry {
    uint32_t Size;
    uint32_t Offset;
    uint8_t Reserved = 0;
};

// An icon whose pictures are bitmap headers (40) followed by filler, at the given places.
Bytes Icon(std::initializer_list<Entry> Entries, uint16_t Type = 1, uint16_t Reserved = 0) {
    Writer W;
    W.Le(Reserved, 2).Le(Type, 2).Le(Entries.size(), 2);
    // The directory takes 6 + 16 bytes per entry (22 for one, 38 for two). End is the furthest
    // byte any picture reaches.
    uint32_t End = 0;
    for (const Entry& E : Entries) {
        W.U8(16).U8(16).U8(0).U8(E.Reserved).Le(1, 2).Le(32, 2).Le(E.Size, 4).Le(E.Offset, 4);
        End = std::max(End, E.Offset + E.Size);
    }
    // Filler is written only up to an end under 1 MiB and past the directory, so a huge picture
    // leaves the file at its directory.
    if (End < 1024 * 1024 && End > W.Size()) W.Fill(End - W.Size(), 0x33);
    for (const Entry& E : Entries)
        if (E.Offset + 4 <= W.Size()) W.PatchLe(E.Offset, 40, 4);
    return W.Out;
}

}  // namespace

TEST(IcoStructure, RealIconEndsAtItsSize) {
    const auto Files = Of({"ico"});
    ASSERT_GE(Files.size(), 1u) << "ImageMagick (convert) makes the icon sample";
    for (const auto& File : Files) ExpectEndsAtSize("ico", File);
}

TEST(IcoStructure, HandMadeDirectories) {
    // Pictures cover 38..138 and 138..338, so the file ends at 338.
    const Bytes Two = Icon({{100, 38}, {200, 138}});
    Bytes NoPicture = Two;
    // The second header size now reads 0x41, not 40.
    NoPicture[138] = 0x41;  // the second picture's header
    const Bytes Unsorted = Icon({{200, 138}, {100, 38}});
    // A cursor ends at 22 + 100 = 122. Offsets 38 and 60 overlap, and offset 10 lies inside the
    // 22-byte directory.
    ExpectAnswers("ico", {
                             {"two pictures", Two, StructureAnswer::EndsAt(338)},
                             {"entries not in file order", Unsorted, StructureAnswer::EndsAt(338)},
                             {"cursor", Icon({{100, 22}}, 2), StructureAnswer::EndsAt(122)},
                             {"zero pictures", Icon({}), Broken},
                             {"reserved header field", Icon({{100, 22}}, 1, 5), Broken},
                             {"reserved entry field", Icon({{100, 22, 7}}), Broken},
                             {"unknown type", Icon({{100, 22}}, 3), Broken},
                             {"picture of 4 GiB", Icon({{0xFFFFFFF0, 22}}), Broken},
                             {"picture inside the directory", Icon({{100, 10}}), Broken},
                             {"overlapping pictures", Icon({{100, 38}, {100, 60}}), Broken},
                             {"no picture where the entry says", NoPicture, Broken},
                             {"truncated", Bytes(Two.begin(), Two.end() - 1), Continues},
                         });
}
