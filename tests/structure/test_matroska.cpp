// The Matroska element walk over ffmpeg's and mkvmerge's files and hand-made ones: a Segment
// of known size, and a live recording's Segment and Clusters of unknown size. The catalogue's
// hand-made Matroska samples are headers followed by noise.
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

const Bytes EbmlHeader = {0x1A, 0x45, 0xDF, 0xA3, 0x88, 0x42, 0x82, 0x85, 'w', 'e', 'b', 'm', 0};
const Bytes Unknown = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// An element with a one-byte ID or a 4-byte one, an 8-byte size and Payload bytes.
Writer& Element(Writer& W, uint32_t Id, size_t Payload) {
    W.Be(Id, Id > 0xFFFFFF ? 4 : Id > 0xFFFF ? 3 : Id > 0xFF ? 2 : 1);
    W.Be(0x0100000000000000ull | Payload, 8).Fill(Payload, 0x31);
    return W;
}

}  // namespace

TEST(MatroskaStructure, NoiseBehindHeadersIsHandled) {
    for (const auto& File : HandmadeOf({"mkv", "webm"})) ExpectNoiseHandled("matroska", File);
}

// ffmpeg's and mkvmerge's Matroska and WebM files, and one ffmpeg wrote to a pipe, where it
// could not go back to fill in the sizes of the Segment and the Clusters.
TEST(MatroskaStructure, RealFilesEndAtTheirSize) {
    const auto Files = Of({"mkv", "webm"});
    if (Files.empty()) GTEST_SKIP() << "ffmpeg and mkvmerge are not installed";
    for (const auto& File : Files) {
        const bool UnknownSizes = File.filename().string().find("piped") != std::string::npos;
        ExpectEndsAtSize("matroska", File, UnknownSizes);
    }
}

TEST(MatroskaStructure, HandMadeFiles) {
    Writer Known;
    Known.Raw(EbmlHeader).Be(0x18538067, 4).Be(0x0100000000000000ull, 8);
    const size_t SegmentStart = Known.Size();
    Element(Element(Element(Known, 0x1549A966, 20), 0x1654AE6B, 40), 0x1F43B675, 300);
    Known.PatchBe(SegmentStart - 8, 0x0100000000000000ull | (Known.Size() - SegmentStart), 8);

    Writer Live;  // Segment and Clusters of unknown size
    Live.Raw(EbmlHeader).Be(0x18538067, 4).Raw(Unknown);
    Element(Live, 0x1549A966, 20);
    Element(Live, 0x1654AE6B, 40);
    for (int I = 0; I < 3; ++I) {
        Live.Be(0x1F43B675, 4).Raw(Unknown);
        Element(Element(Live, 0xE7, 2), 0xA3, 500);
    }
    Element(Live, 0x1C53BB6B, 30);  // Cues after the last Cluster

    for (const auto& [Name, File, LookAhead] :
         {std::tuple{"known size", Known.Out, false}, {"unknown size", Live.Out, true}}) {
        SCOPED_TRACE(Name);
        EXPECT_EQ(FeedEverySplit("matroska", File),
                  LookAhead ? Continues : StructureAnswer::EndsAt(File.size()));
        for (uint8_t Filler : {0x00, 0xFF})
            EXPECT_EQ(FeedEverySplit("matroska", Followed(File, 4096, Filler)),
                      StructureAnswer::EndsAt(File.size()));
        Bytes NextFile = File;  // another Matroska file right behind
        NextFile.insert(NextFile.end(), EbmlHeader.begin(), EbmlHeader.end());
        EXPECT_EQ(FeedEverySplit("matroska", Followed(NextFile, 100, 0)),
                  StructureAnswer::EndsAt(File.size()));
    }

    Writer PastEnd;
    PastEnd.Raw(EbmlHeader).Be(0x18538067, 4).Be(0x0100000000000000ull | 20, 8);
    Element(PastEnd, 0x1F43B675, 100);
    Writer NoTracks;
    NoTracks.Raw(EbmlHeader).Be(0x18538067, 4).Raw(Unknown);
    Element(NoTracks, 0x1F43B675, 100).Fill(20);
    Writer Stranger;
    Stranger.Raw(EbmlHeader).Be(0x18538067, 4).Be(0x0100000000000000ull | 100, 8);
    Element(Stranger, 0x1549A966, 10);
    Element(Stranger, 0x4321, 10).Fill(100);
    ExpectAnswers("matroska",
                  {
                      {"element past the Segment", PastEnd.Out, Broken},
                      {"live Segment without Info or Tracks", NoTracks.Out, Broken},
                      {"unknown element in a Segment of known size", Stranger.Out, Broken},
                      {"no EBML header", Bytes(64, 0x42), Broken},
                      {"EBML header of 4 GiB",
                       Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x08, 0xFF, 0xFF, 0xFF, 0xF0}, Broken},
                      {"truncated", Bytes(Known.Out.begin(), Known.Out.end() - 1), Continues},
                  });
}
