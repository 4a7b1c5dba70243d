// The Ogg, MP3 and MPEG program stream readers over files written by sox, opusenc, lame and
// ffmpeg (chained Ogg, Ogg with video, bare MP3 without tags, ID3v1 and ID3v2 tags, MPEG 2.5,
// ffmpeg's MPEG-1 system streams, VOB and DVD streams) and program streams written from the
// published layout, and over damaged or look-alike data.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/structure/StructureTestKit.h"
#include "tests/structure/ToolSamples.h"

namespace {

Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes All;
    for (const Bytes& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}
Bytes Repeat(const Bytes& Part, int Count) {
    Bytes All;
    for (int I = 0; I < Count; ++I) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}
// One MPEG-1 layer III frame of 128 kbit/s at 44.1 kHz: 417 bytes.
Bytes Mp3Frame() {
    Bytes Frame(417, 0x55);
    Frame[0] = 0xFF, Frame[1] = 0xFB, Frame[2] = 0x90, Frame[3] = 0x64;
    Frame[4] = 0, Frame[5] = 0;  // main_data_begin 0: the audio data starts in this frame
    return Frame;
}

TEST(MediaStreamStructures, ToolFilesEndAtTheirSize) {
    const struct {
        const char* Structure;
        std::initializer_list<std::string_view> Extensions;
        bool LooksAhead;
    } Families[] = {{"ogg", {"ogg", "opus"}, true},
                    {"mp3", {"mp3"}, true},
                    {"mpegps", {"mpg"}, false},
                    {"flac", {"flac"}, false}};
    for (const auto& Family : Families) {
        const auto Samples = ToolSamples(Family.Extensions);
        if (Samples.empty()) GTEST_SKIP() << "no samples for " << Family.Structure;
        for (const auto& Sample : Samples) {
            // A program stream without its end code (ffmpeg writes none) ends where packs
            // stop: it looks ahead.
            const Bytes File = ReadWholeFile(Sample);
            const Bytes EndCode = {0x00, 0x00, 0x01, 0xB9};
            const bool LooksAhead =
                Family.LooksAhead ||
                (File.size() >= 4 && !std::equal(EndCode.begin(), EndCode.end(), File.end() - 4));
            ExpectEndsAtOwnSize(Family.Structure, Sample, LooksAhead);
        }
    }
}

TEST(MediaStreamStructures, Mp3ChainsAndLookAlikes) {
    std::mt19937 Random(5);
    Bytes Noise(200000);
    for (uint8_t& Byte : Noise) Byte = static_cast<uint8_t>(Random());
    Noise[0] = 0xFF, Noise[1] = 0xFB, Noise[2] = 0x90, Noise[3] = 0x64;  // one sync at the start
    Bytes Tag(128, ' ');
    Tag[0] = 'T', Tag[1] = 'A', Tag[2] = 'G';
    Bytes OtherRate = Mp3Frame();
    OtherRate[2] = 0x94;  // 48 kHz: not the same stream
    const struct {
        const char* Name;
        Bytes Data;
        StructureAnswer Expected;
    } Cases[] = {
        {"ten frames", Followed(Repeat(Mp3Frame(), 10), 64, 0), StructureAnswer::EndsAt(4170)},
        {"ten frames and an ID3v1 tag", Concat({Repeat(Mp3Frame(), 10), Tag, Bytes(64, 0xFF)}),
         StructureAnswer::EndsAt(4298)},
        {"ten frames, then a frame of another rate", Concat({Repeat(Mp3Frame(), 10), OtherRate}),
         StructureAnswer::EndsAt(4170)},
        {"three frames", Followed(Repeat(Mp3Frame(), 3), 64, 0), StructureAnswer::Broken()},
        {"a first frame whose audio data would lie before it",
         [] {
             Bytes Frames = Followed(Repeat(Mp3Frame(), 10), 64, 0);
             Frames[4] = 0x12;
             return Frames;
         }(),
         StructureAnswer::Broken()},
        {"a frame sync in random data", Noise, StructureAnswer::Broken()},
        {"an ID3v2 tag with a size that is not syncsafe",
         Concat({{'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0}, Bytes(64, 0)}),
         StructureAnswer::Broken()},
        {"free format", Followed({0xFF, 0xFB, 0x00, 0x64}, 1000, 0), StructureAnswer::Broken()},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(FeedEverySplit("mp3", Case.Data), Case.Expected);
    }
}

TEST(MediaStreamStructures, DamagedOggAndProgramStreamsAreBrokenOrEndEarly) {
    // An Ogg page: capture pattern, version, type, granule, serial, sequence, CRC, segments.
    auto Page = [](uint8_t Type, uint8_t Serial, uint8_t Body) {
        Bytes P = {'O', 'g', 'g', 'S', 0, Type, 0, 0, 0, 0, 0, 0, 0, 0, Serial, 0, 0, 0};
        P.resize(26, 0);
        P.push_back(1);
        P.push_back(Body);
        P.resize(P.size() + Body, 0x42);
        return P;
    };
    const Bytes Pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    // An MPEG-2 pack header whose system clock reads Clock (90 kHz ticks), and a packet.
    auto PackAt = [](uint64_t Clock) {
        return Bytes{0,
                     0,
                     1,
                     0xBA,
                     static_cast<uint8_t>(0x44 | ((Clock >> 27) & 0x38) | ((Clock >> 28) & 0x03)),
                     static_cast<uint8_t>(Clock >> 20),
                     static_cast<uint8_t>(((Clock >> 12) & 0xF8) | 0x04 | ((Clock >> 13) & 0x03)),
                     static_cast<uint8_t>(Clock >> 5),
                     static_cast<uint8_t>(((Clock << 3) & 0xF8) | 0x04),
                     1,
                     1,
                     0x89,
                     0xC3,
                     0xF8};
    };
    const Bytes Packet = {0, 0, 1, 0xE0, 0, 2, 7, 7};
    const Bytes Mpeg1Pack = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0x1B, 0x83};
    const struct {
        const char* Structure;
        const char* Name;
        Bytes Data;
        StructureAnswer Expected;
    } Cases[] = {
        {"ogg", "one stream, begun and ended",
         Followed(Concat({Page(2, 1, 10), Page(4, 1, 10)}), 64, 0), StructureAnswer::EndsAt(76)},
        {"ogg", "a page of a stream that never began", Concat({Page(2, 1, 10), Page(0, 9, 10)}),
         StructureAnswer::Broken()},
        {"ogg", "a version other than 0", Concat({{'O', 'g', 'g', 'S', 1}, Bytes(40, 0)}),
         StructureAnswer::Broken()},
        {"ogg", "a page whose successor is not a page", Concat({Page(2, 1, 10), Bytes(64, 0)}),
         StructureAnswer::Broken()},
        {"mpegps", "a pack and a packet, then the end code",
         Concat({Pack, {0, 0, 1, 0xE0, 0, 2, 7, 7}, {0, 0, 1, 0xB9}, Bytes(64, 0xFF)}),
         StructureAnswer::EndsAt(26)},
        {"mpegps", "a pack header with its marker bits wrong",
         Concat({{0, 0, 1, 0xBA, 0x40}, Bytes(64, 0)}), StructureAnswer::Broken()},
        {"mpegps", "a pack and nothing of a packet after it", Followed(Pack, 64, 0),
         StructureAnswer::Broken()},
        // A stream cut at a pack's end, then the next recording: its clock starts again.
        {"mpegps", "a pack whose clock goes back",
         Concat({PackAt(90000),
                 Packet,
                 PackAt(1u << 31),
                 Packet,
                 PackAt(45000),
                 Packet,
                 PackAt(48000),
                 Packet,
                 {0, 0, 1, 0xB9}}),
         StructureAnswer::EndsAt(44)},
        {"mpegps", "packs whose clock stands still, then the end code",
         Concat({PackAt(90000), Packet, PackAt(90000), Packet, {0, 0, 1, 0xB9}, Bytes(8, 0)}),
         StructureAnswer::EndsAt(48)},
        {"mpegps", "an MPEG-1 pack after MPEG-2 packs",
         Concat({PackAt(90000), Packet, Mpeg1Pack, Packet, {0, 0, 1, 0xB9}}),
         StructureAnswer::EndsAt(22)},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Structure) + ": " + Case.Name);
        EXPECT_EQ(FeedEverySplit(Case.Structure, Case.Data), Case.Expected);
    }
}

// A FLAC frame carries no length: the file ends with the frame holding the last sample, where
// that frame's CRC-16 comes out right. A cut file never runs on into the frames of another.
TEST(MediaStreamStructures, FlacEndsOnlyWithItsLastSample) {
    const auto Samples = ToolSamples({"flac"});
    if (Samples.empty()) GTEST_SKIP() << "no FLAC samples";
    for (const auto& Sample : Samples) {
        SCOPED_TRACE(Sample.filename().string());
        const Bytes File = ReadWholeFile(Sample);
        Bytes Half(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(File.size() / 2));
        Bytes LastByteWrong = File;
        LastByteWrong.back() ^= 0x01;
        // The STREAMINFO begins at byte 8; its total of samples is in its bytes 13 to 17.
        Bytes NoTotal = File;
        NoTotal[8 + 13] &= 0xF0;
        for (size_t At = 8 + 14; At < 8 + 18; ++At) NoTotal[At] = 0;
        const struct {
            const char* Name;
            Bytes Data;
            StructureAnswer Expected;
        } Cases[] = {
            {"cut in half, then the whole file again", Concat({Half, File, Bytes(4096, 0)}),
             StructureAnswer::Broken()},
            {"the last frame's CRC wrong", Followed(LastByteWrong, 1 << 20, 0),
             StructureAnswer::Broken()},
            {"no total of samples", Followed(NoTotal, 1 << 20, 0), StructureAnswer::Broken()},
        };
        for (const auto& Case : Cases) {
            SCOPED_TRACE(Case.Name);
            EXPECT_EQ(FeedInPieces("flac", Case.Data, 512), Case.Expected);
        }
    }
}

}  // namespace
