// The GIF block walk over real pictures (87a, 89a, animated) and hand-made block sequences.
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

// Header and screen with a global colour table of 2 entries, then the given blocks.
Bytes Gif(const Bytes& Blocks) {
    // Width and height are 10 each, little-endian. Flag 0x80 with size bits 0 gives a global table
    // of 2 colours, which is 6 bytes of 0x11.
    Writer W;
    W.Raw("GIF89a").Le(10, 2).Le(10, 2).U8(0x80).U8(0).U8(0).Fill(6, 0x11).Raw(Blocks);
    return W.Out;
}
// A 10 x 10 picture at 0,0 with no local table: LZW code size 2, one sub-block of 3 bytes, then
// the zero terminator.
const Bytes Image = {0x2C, 0, 0, 0, 0, 10, 0, 10, 0, 0x00, 2, 3, 1, 2, 3, 0};
// A comment extension with one 5-byte sub-block and its terminator.
const Bytes Comment = {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0};

Bytes Join(std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const Bytes& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
    return Out;
}

}  // namespace

TEST(GifStructure, RealPicturesEndAtTheirSize) {
    const auto Files = Of({"gif"});
    // Fewer than three samples fails the test rather than skipping it.
    ASSERT_GE(Files.size(), 3u) << "ImageMagick (convert) makes the GIF samples";
    for (const auto& File : Files) ExpectEndsAtSize("gif", File);
}

TEST(GifStructure, HandMadeBlockSequences) {
    const Bytes Good = Gif(Join({Comment, Image, Image, {0x3B}}));
    Bytes NoImage = Gif(Join({Comment, {0x3B}}));
    // The width field is 0 and the height is 10.
    Bytes Zero = Gif(Join({{0x2C, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2, 0}, {0x3B}}));
    ExpectAnswers("gif",
                  {
                      {"comment and two pictures", Good, StructureAnswer::EndsAt(Good.size())},
                      {"trailer before any picture", NoImage, Broken},
                      {"picture of width 0", Zero, Broken},
                      {"unknown block", Gif(Join({Image, {0x99}})), Broken},
                      {"bad code size", Gif(Join({{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}})), Broken},
                      {"no trailer yet", Gif(Join({Image, Image})), Continues},
                      {"not a GIF", Bytes(64, 'G'), Broken},
                  });
}
