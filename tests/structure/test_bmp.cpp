// The BMP size check over real pictures (Windows 3 and 5 headers, OS/2, more than 10 MiB) and
// hand-made headers that disagree with their size field.
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

// A 40-byte info header; the file's size field says Claimed, the pixels are Pixels bytes.
Bytes Bmp(uint32_t Claimed, int32_t Width, int32_t Height, uint16_t Bits, uint32_t Compression,
          uint32_t ImageSize, size_t Pixels, uint16_t Planes = 1) {
    Writer W;
    W.Raw("BM").Le(Claimed, 4).Le(0, 4).Le(54, 4);
    W.Le(40, 4).Le(static_cast<uint32_t>(Width), 4).Le(static_cast<uint32_t>(Height), 4);
    W.Le(Planes, 2).Le(Bits, 2).Le(Compression, 4).Le(ImageSize, 4).Fill(16);
    W.Fill(Pixels, 0x5A);
    return W.Out;
}

}  // namespace

TEST(BmpStructure, RealPicturesEndAtTheirSize) {
    const auto Files = Of({"bmp"});
    ASSERT_GE(Files.size(), 4u) << "ImageMagick (convert) makes the BMP samples";
    for (const auto& File : Files) ExpectEndsAtSize("bmp", File);
}

TEST(BmpStructure, SizeFieldMustAgreeWithTheHeader) {
    // 10x10 at 24 bits: rows of 32 bytes.
    const Bytes Good = Bmp(54 + 320, 10, 10, 24, 0, 0, 320);
    const Bytes TopDown = Bmp(54 + 320, 10, -10, 24, 0, 0, 320);
    const Bytes Rle = Bmp(54 + 77, 10, 10, 8, 1, 77, 77);
    ExpectAnswers(
        "bmp", {
                   {"uncompressed", Good, StructureAnswer::EndsAt(Good.size())},
                   {"top-down rows", TopDown, StructureAnswer::EndsAt(TopDown.size())},
                   {"run lengths with an image size", Rle, StructureAnswer::EndsAt(Rle.size())},
                   {"size smaller than the pixels", Bmp(54 + 300, 10, 10, 24, 0, 0, 320), Broken},
                   {"size of 4 GiB", Bmp(0xFFFFFFFF, 10, 10, 24, 0, 0, 320), Broken},
                   {"zero width", Bmp(54 + 320, 0, 10, 24, 0, 0, 320), Broken},
                   {"two planes", Bmp(54 + 320, 10, 10, 24, 0, 0, 320, 2), Broken},
                   {"depth of 7 bits", Bmp(54 + 320, 10, 10, 7, 0, 0, 320), Broken},
                   {"run lengths without an image size", Bmp(54 + 77, 10, 10, 8, 1, 0, 77), Broken},
                   {"not yet all pixels", Bytes(Good.begin(), Good.end() - 1), Continues},
               });
}
