// The ISO media box walk over real HEIF and AVIF pictures, ffmpeg's MP4, QuickTime, M4A and
// 3GP files, and hand-made MP4 and QuickTime layouts. These files have no trailer: their end
// shows only by what follows them.
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

Writer& Box(Writer& W, std::string_view Type, size_t Payload) {
    W.Be(8 + Payload, 4).Raw(Type).Fill(Payload, 0x21);
    return W;
}
Writer& Ftyp(Writer& W) {
    W.Be(20, 4).Raw("ftypisom").Be(0x200, 4).Raw("isom");
    return W;
}

}  // namespace

TEST(IsoMediaStructure, RealPicturesEndAtTheirSize) {
    const auto Files = Of({"heic", "avif"});
    if (Files.empty()) GTEST_SKIP() << "ImageMagick here writes neither HEIC nor AVIF";
    for (const auto& File : Files) ExpectEndsAtSize("isobmff", File, true);
}

// ffmpeg's MP4 with its index behind the media, in front of it (faststart) and in fragments,
// its QuickTime, M4A and 3GP files. None has a trailer: each ends where other bytes follow.
TEST(IsoMediaStructure, FfmpegFilesEndAtTheirSize) {
    const auto Files = Of({"mp4", "mov", "m4a", "3gp"});
    if (Files.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    for (const auto& File : Files) ExpectEndsAtSize("isobmff", File, true);
}

TEST(IsoMediaStructure, HandMadeLayoutsFollowedByOtherBytes) {
    Writer Mp4;
    Box(Box(Box(Ftyp(Mp4), "moov", 100), "free", 0), "mdat", 3000);
    Writer Large;  // an mdat with a 64-bit size
    Box(Ftyp(Large), "moov", 50).Be(1, 4).Raw("mdat").Be(16 + 1000, 8).Fill(1000, 0x22);
    Writer QuickTime;  // older QuickTime: no ftyp, moov at the end
    Box(Box(Box(QuickTime, "wide", 0), "mdat", 500), "moov", 60);
    Writer Next = Mp4;  // the next file's ftyp follows right away
    Ftyp(Next);
    for (const auto& [Name, File] :
         {std::pair{"mp4", Mp4.Out}, {"largesize", Large.Out}, {"quicktime", QuickTime.Out}}) {
        SCOPED_TRACE(Name);
        EXPECT_EQ(FeedEverySplit("isobmff", File), Continues);
        for (uint8_t Filler : {0x00, 0xFF})
            EXPECT_EQ(FeedEverySplit("isobmff", Followed(File, 4096, Filler)),
                      StructureAnswer::EndsAt(File.size()));
    }
    EXPECT_EQ(FeedEverySplit("isobmff", Followed(Next.Out, 100, 0)),
              StructureAnswer::EndsAt(Mp4.Size()));
}

TEST(IsoMediaStructure, HandMadeBadBoxes) {
    Writer ToTheEnd;
    Box(Ftyp(ToTheEnd), "moov", 10).Be(0, 4).Raw("mdat").Fill(100);
    Writer NoIndex;
    Box(Ftyp(NoIndex), "mdat", 100).Fill(16);
    Writer Tiny;
    Ftyp(Tiny).Be(4, 4).Raw("moov").Fill(16);
    Writer Huge;
    Box(Ftyp(Huge), "moov", 10).Be(1, 4).Raw("mdat").Be(1ull << 40, 8).Fill(100);
    Writer Absurd;
    Box(Ftyp(Absurd), "moov", 10).Be(1, 4).Raw("mdat").Be(~0ull, 8).Fill(100);
    Writer Stranger;
    Box(Box(Stranger, "abcd", 10), "moov", 10);
    ExpectAnswers("isobmff", {
                                 {"box to the end of the file", ToTheEnd.Out, Broken},
                                 {"no moov or meta", NoIndex.Out, Broken},
                                 {"box smaller than its header", Tiny.Out, Broken},
                                 {"mdat of 1 TiB", Huge.Out, Continues},
                                 {"64-bit size of 2^64-1", Absurd.Out, Broken},
                                 {"unknown first box", Stranger.Out, Broken},
                             });
}
