// The Ogg, MP3 and MPEG program stream readers over files written by sox, opusenc and lame
// (chained Ogg, bare MP3 without tags, ID3v1 and ID3v2 tags, MPEG 2.5) and program streams
// written from the published layout, and over damaged or look-alike data.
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
    return Frame;
}

TEST(MediaStreamStructures, ToolFilesEndAtTheirSize) {
    const struct {
        const char* Structure;
        std::initializer_list<std::string_view> Extensions;
        bool LooksAhead;
    } Families[] = {
        {"ogg", {"ogg", "opus"}, true}, {"mp3", {"mp3"}, true}, {"mpegps", {"mpg"}, false}};
    for (const auto& Family : Families) {
        const auto Samples = ToolSamples(Family.Extensions);
        if (Samples.empty()) GTEST_SKIP() << "no samples for " << Family.Structure;
        for (const auto& Sample : Samples) {
            // A program stream without its end code ends where packs stop: it looks ahead.
            const bool LooksAhead =
                Family.LooksAhead || Sample.filename().string().find("noend") != std::string::npos;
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

TEST(MediaStreamStructures, DamagedOggAndProgramStreamsAreBroken) {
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
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Structure) + ": " + Case.Name);
        EXPECT_EQ(FeedEverySplit(Case.Structure, Case.Data), Case.Expected);
    }
}

}  // namespace
