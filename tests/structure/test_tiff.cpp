// The TIFF directory walk over real TIFF files (both byte orders, BigTIFF, several pages, tiles,
// more than 10 MiB), camera-style layouts under the RAW formats' magic numbers, and hand-made
// directories that loop, point backwards or claim impossible sizes.
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

struct TiffEntry {
    uint16_t Tag;
    uint16_t Type;
    uint32_t Count;
    uint32_t Value;
};

// A little-endian TIFF: the header, one directory at 8 with the given entries and next
// offset, then Tail bytes of filler.
Bytes Tiff(std::initializer_list<TiffEntry> Entries, uint32_t Next = 0, size_t Tail = 0,
           uint32_t First = 8) {
    Writer W;
    W.Raw("II").Le(42, 2).Le(First, 4).Le(Entries.size(), 2);
    for (const TiffEntry& E : Entries) W.Le(E.Tag, 2).Le(E.Type, 2).Le(E.Count, 4).Le(E.Value, 4);
    W.Le(Next, 4).Fill(Tail, 0x44);
    return W.Out;
}

}  // namespace

TEST(TiffStructure, RealFilesEndAtTheirSize) {
    const auto Files = Of({"tif", "cr2", "orf", "rw2"});
    ASSERT_GE(Files.size(), 10u) << "ImageMagick (convert) and python3 make the TIFF samples";
    for (const auto& File : Files) ExpectEndsAtSize("tiff", File);
}

TEST(TiffStructure, NoiseBehindRawHeadersIsHandled) {
    for (const auto& File : HandmadeOf({"cr2", "orf", "rw2"})) ExpectNoiseHandled("tiff", File);
}

TEST(TiffStructure, HandMadeDirectories) {
    // One directory of two entries ends at 8 + 2 + 24 + 4 = 38.
    const Bytes Strip = Tiff({{273, 4, 1, 100}, {279, 4, 1, 50}}, 0, 200);
    // Two strips whose arrays lie right behind the directory: offsets 60 and 200, counts 10 and 20.
    Writer Arrays;
    Arrays.Raw(Tiff({{273, 4, 2, 38}, {279, 4, 2, 46}}));
    Arrays.Le(60, 4).Le(200, 4).Le(10, 4).Le(20, 4).Fill(200, 0x55);
    // The byte counts before the offsets in the file, in a second directory.
    Writer CountsFirst;
    CountsFirst.Raw(Tiff({{273, 4, 2, 46}, {279, 4, 2, 38}}));
    CountsFirst.Le(30, 4).Le(5, 4).Le(100, 4).Le(300, 4).Fill(300, 0x55);
    ExpectAnswers(
        "tiff",
        {
            {"one strip", Strip, StructureAnswer::EndsAt(150)},
            {"strip arrays out of line", Arrays.Out, StructureAnswer::EndsAt(220)},
            {"counts before offsets", CountsFirst.Out, StructureAnswer::EndsAt(305)},
            {"thumbnail", Tiff({{513, 4, 1, 60}, {514, 4, 1, 40}}, 0, 100),
             StructureAnswer::EndsAt(100)},
            {"value out of line", Tiff({{270, 2, 30, 40}}, 0, 100), StructureAnswer::EndsAt(70)},
            {"chain looping to itself", Tiff({{256, 3, 1, 10}}, 8, 100), Broken},
            {"Exif directory pointing back", Tiff({{34665, 4, 1, 8}}, 0, 100), Broken},
            {"array behind the walk", Tiff({{273, 4, 2, 0}, {279, 4, 2, 0}}, 0, 100), Broken},
            {"no entries", Tiff({}, 0, 100), Broken},
            {"first directory at 0", Tiff({{256, 3, 1, 10}}, 0, 100, 0), Broken},
            {"strip of 4 GiB", Tiff({{273, 4, 1, 0xFFFFFF00}, {279, 4, 1, 0xFFFFFF00}}, 0, 100),
             Continues},
            {"truncated", Bytes(Strip.begin(), Strip.begin() + 120), Continues},
            {"no byte order", Bytes(100, 'X'), Broken},
        });
}

TEST(TiffStructure, LongChainTerminatesWithBoundedWork) {
    // 20000 directories, each pointing to the next: forward, so each is read once.
    Writer W;
    W.Raw("II").Le(42, 2).Le(8, 4);
    for (int I = 0; I < 20000; ++I) {
        const uint32_t Next = I + 1 < 20000 ? static_cast<uint32_t>(W.Size() + 18) : 0;
        W.Le(1, 2).Le(256, 2).Le(3, 2).Le(1, 4).Le(10, 4).Le(Next, 4);
    }
    EXPECT_EQ(FeedInPieces("tiff", W.Out, 512), StructureAnswer::EndsAt(W.Size()));
}
