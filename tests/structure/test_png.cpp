// The PNG chunk walk over real pictures and hand-made chunk sequences.
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

// A chunk is its length, type, data and CRC. The default CRC is a fixed value, not computed, yet
// Plain is still expected to end at its size.
Writer& Chunk(Writer& W, std::string_view Type, const Bytes& Data, uint32_t Crc = 0x01020304) {
    W.Be(Data.size(), 4).Raw(Type).Raw(Data).Be(Crc, 4);
    return W;
}

// IEND always gets the fixed CRC 0xAE426082 and never any data. IendLength only changes the number
// in its length field.
Bytes Png(std::string_view Middle, uint32_t MiddleLength = 0, uint32_t IendLength = 0) {
    Writer W;
    W.Raw(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    Chunk(W, "IHDR", Bytes(13, 1));
    if (!Middle.empty()) Chunk(W, Middle, Bytes(MiddleLength, 7));
    W.Be(IendLength, 4).Raw("IEND").Be(0xAE426082, 4);
    return W.Out;
}

}  // namespace

// ExpectEndsAtSize checks each file from the catalogue, and at least two files are needed.
TEST(PngStructure, RealPicturesEndAtTheirSize) {
    const auto Files = Of({"png"});
    ASSERT_GE(Files.size(), 2u) << "ImageMagick (convert) makes the PNG samples";
    for (const auto& File : Files) ExpectEndsAtSize("png", File);
}

TEST(PngStructure, HandMadeChunkSequences) {
    const Bytes Plain = Png("IDAT", 100);
    Writer ManyEmpty;
    ManyEmpty.Raw(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    Chunk(ManyEmpty, "IHDR", Bytes(13, 1));
    // 200 empty tEXt chunks check that chunks of zero length are stepped over one by one.
    for (int I = 0; I < 200; ++I) Chunk(ManyEmpty, "tEXt", {});
    ManyEmpty.Be(0, 4).Raw("IEND").Be(0xAE426082, 4);
    Bytes BadCrc = Plain;
    // The last byte belongs to IEND's CRC.
    BadCrc.back() ^= 1;
    Bytes Huge = Png("IDAT", 0);
    // 8 signature bytes plus IHDR's 12 + 13 bytes put the IDAT length field at bytes 33 to 36;
    // 0xFFFFFFFF there claims 4 GiB.
    for (size_t I = 33; I < 37; ++I) Huge[I] = 0xFF;  // the IDAT chunk's length
    Writer NoHeader;
    NoHeader.Raw(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    // The walk must reject a picture whose first chunk is IDAT instead of IHDR.
    Chunk(NoHeader, "IDAT", Bytes(4, 0));
    ExpectAnswers(
        "png", {
                   {"one data chunk", Plain, StructureAnswer::EndsAt(Plain.size())},
                   {"zero-length chunks", ManyEmpty.Out, StructureAnswer::EndsAt(ManyEmpty.Size())},
                   {"chunk type with a digit", Png("ID4T", 4), Broken},
                   {"chunk of 4 GiB", Huge, Broken},
                   {"IEND with data", Png("", 0, 4), Broken},
                   {"IEND with a wrong CRC", BadCrc, Broken},
                   {"first chunk not IHDR", NoHeader.Out, Broken},
                   {"truncated", Bytes(Plain.begin(), Plain.end() - 5), Continues},
               });
}
