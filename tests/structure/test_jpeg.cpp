// The JPEG marker walk over real photos (JFIF, Exif with a thumbnail, progressive, several
// pictures behind an MPF index, the catalogue's variants) and hand-made marker sequences.
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

// SOI, a frame header, a scan header, the given entropy-coded bytes, EOI.
Bytes Picture(const Bytes& Entropy, bool WithFrame = true) {
    Writer W;
    W.Raw(Bytes{0xFF, 0xD8});
    if (WithFrame) W.Raw(Bytes{0xFF, 0xC0, 0x00, 0x0B, 8, 0, 1, 0, 1, 1, 1, 0x11, 0});
    W.Raw(Bytes{0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0});
    W.Raw(Entropy);
    W.Raw(Bytes{0xFF, 0xD9});
    return W.Out;
}

}  // namespace

TEST(JpegStructure, RealPhotosEndAtTheirSize) {
    auto Files = Of({"jpg"});
    // The catalogue's hand-made JPEGs are whole pictures with their segments rearranged.
    for (const auto& File : HandmadeOf({"jpg"})) Files.push_back(File);
    ASSERT_GE(Files.size(), 9u) << "ImageMagick (convert) makes the JPEG samples";
    for (const auto& File : Files) ExpectEndsAtSize("jpeg", File);
}

TEST(JpegStructure, MultiPictureFileEndsAtTheFirstPictureWhenTheSecondIsNotThere) {
    const auto Files = Of({"jpg"});
    const auto Mpf = std::find_if(Files.begin(), Files.end(),
                                  [](const auto& P) { return P.filename() == "jpg-mpf.jpg"; });
    ASSERT_NE(Mpf, Files.end());
    const Bytes Whole = ReadWholeFile(*Mpf);
    // The second picture starts at the second SOI at the top level (entropy data never
    // holds FFD8).
    const uint8_t Soi[] = {0xFF, 0xD8, 0xFF};
    const auto Second = std::search(Whole.begin() + 1, Whole.end(), Soi, Soi + 3);
    ASSERT_NE(Second, Whole.end());
    const Bytes First(Whole.begin(), Second);
    EXPECT_EQ(FeedEverySplit("jpeg", Followed(First, 4096, 0)),
              StructureAnswer::EndsAt(First.size()));
    EXPECT_EQ(FeedEverySplit("jpeg", Followed(First, 4096, 0xFF)),
              StructureAnswer::EndsAt(First.size()));
}

TEST(JpegStructure, HandMadeMarkerSequences) {
    const Bytes Stuffed = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF, 0x00};
    const Bytes Good = Picture(Stuffed);
    Bytes TwoScans = Good;
    TwoScans.resize(TwoScans.size() - 2);
    for (uint8_t Byte : {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0, 0x77, 0xFF, 0xD9})
        TwoScans.push_back(Byte);
    Bytes FillBeforeMarker = Good;
    FillBeforeMarker.insert(FillBeforeMarker.begin() + 2, {0xFF, 0xFF});
    Bytes Truncated = Good;
    Truncated.resize(Good.size() - 2);
    Bytes ShortLength = Good;
    ShortLength[5] = 1;  // the frame header's length below 2
    // The catalogue takes any segment right after SOI as a start (cameras write the
    // quantization table first): the walk is what tells a picture from look-alike bytes.
    Bytes TableThenNoMarker = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43};
    TableThenNoMarker.resize(6 + 65 + 600, 0x00);
    ExpectAnswers("jpeg", {
                              {"stuffing, restart marker and fill", Good,
                               StructureAnswer::EndsAt(Good.size())},
                              {"two scans", TwoScans, StructureAnswer::EndsAt(TwoScans.size())},
                              {"fill bytes before a marker", FillBeforeMarker,
                               StructureAnswer::EndsAt(FillBeforeMarker.size())},
                              {"no EOI yet", Truncated, Continues},
                              {"segment length below 2", ShortLength, Broken},
                              {"scan without a frame", Picture(Stuffed, false), Broken},
                              {"SOI inside the scan", Picture({0x01, 0xFF, 0xD8, 0xFF}), Broken},
                              {"reserved marker", Picture({0x01, 0xFF, 0x30}), Broken},
                              {"EOI before any scan", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, Broken},
                              {"no SOI", Bytes{0xFF, 0xD9, 0xFF, 0xD8}, Broken},
                              {"zeros", Bytes(600, 0), Broken},
                              {"a table first, then no marker", TableThenNoMarker, Broken},
                          });
}
