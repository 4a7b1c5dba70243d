// MP3 (MPEG audio, layers I to III of MPEG 1, 2 and 2.5): an optional ID3v2 tag, then a
// chain of frames, each starting where the previous one ended and sharing its version, layer
// and sampling rate, then optional APEv2 and ID3v1 tags. The file ends where the next bytes
// are neither such a frame nor a tag. The same reader takes bare MP3 files, whose header is
// only a frame sync: a chain of fewer than MinimumFrames frames is Broken, so a sync pattern
// met inside other data does not become an MP3. Free-format streams (no bitrate in the
// header, so no frame length) are Broken.
#include <cstring>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint64_t MinimumFrames = 8;

// Bitrates in kbit/s by [MPEG 1 or not][layer I, II, III][index].
constexpr uint16_t Bitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
// Sampling rates in Hz by [version bits 00 = 2.5, 10 = 2, 11 = 1][index].
constexpr uint32_t SampleRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// The length of the frame whose header is H, or 0 when H is no frame header. Key receives the
// bits every frame of one stream shares (version, layer, sampling rate).
uint32_t FrameLength(const uint8_t* H, uint32_t& Key) {
    if (H[0] != 0xFF || (H[1] & 0xE0) != 0xE0) return 0;
    const unsigned Version = (H[1] >> 3) & 3, LayerBits = (H[1] >> 1) & 3;
    const unsigned BitrateIndex = H[2] >> 4, RateIndex = (H[2] >> 2) & 3, Padding = (H[2] >> 1) & 1;
    if (Version == 1 || LayerBits == 0 || BitrateIndex == 0 || BitrateIndex == 15 ||
        RateIndex == 3 || (H[3] & 3) == 2)
        return 0;
    const unsigned Layer = 4 - LayerBits;  // 1, 2 or 3
    const uint32_t Bitrate = Bitrates[Version == 3 ? 0 : 1][Layer - 1][BitrateIndex] * 1000u;
    const uint32_t Rate = SampleRates[Version][RateIndex];
    Key = (static_cast<uint32_t>(H[1]) << 8 | (H[2] & 0x0C)) & 0x1E0C;
    if (Layer == 1) return (12 * Bitrate / Rate + Padding) * 4;
    if (Layer == 3 && Version != 3) return 72 * Bitrate / Rate + Padding;
    return 144 * Bitrate / Rate + Padding;
}

class Mp3Reader final : public FileStructureReader {
public:
    Mp3Reader() { Field.Expect(3); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        while (P < End) {
            switch (At) {
                case Step::Start:
                    if (!Field.Fill(P, End)) break;
                    if (std::memcmp(Field.Data(), "ID3", 3) == 0) {
                        Field.Extend(10);
                        At = Step::Tag;
                    } else {
                        Field.Extend(4);  // no tag: these bytes open the first frame
                        At = Step::Unit;
                    }
                    break;
                case Step::Tag: {
                    if (!Field.Fill(P, End)) break;
                    const uint8_t* H = Field.Data();
                    if (H[3] < 2 || H[3] > 4 || H[4] == 0xFF) return StructureAnswer::Broken();
                    uint64_t TagSize = 0;
                    for (int I = 6; I < 10; ++I) {
                        if (H[I] & 0x80) return StructureAnswer::Broken();
                        TagSize = (TagSize << 7) | H[I];
                    }
                    if (H[3] == 4 && (H[5] & 0x10)) TagSize += 10;  // a footer follows
                    Skip = TagSize;
                    UnitStart = 10 + TagSize;
                    At = Step::Skip;
                    break;
                }
                case Step::Skip:
                    SkipBytes(P, End, Skip);
                    if (Skip > 0) break;
                    if (Final) return Finish();
                    Field.Expect(4);
                    At = Step::Unit;
                    break;
                case Step::Unit: {
                    if (!Field.Fill(P, End)) break;
                    const StructureAnswer Answer = ReadUnit();
                    if (Answer.State != StructureState::Continues) return Answer;
                    break;
                }
                case Step::Ape: {
                    if (!Field.Fill(P, End)) break;
                    // An APEv2 tag with its header: 32 bytes, then items and footer of TagSize.
                    const uint8_t* H = Field.Data();
                    const uint32_t TagSize = Le32(H + 12);
                    const bool IsHeader = (Le32(H + 20) & (1u << 29)) != 0;
                    if (std::memcmp(H, "APETAGEX", 8) != 0 || !IsHeader || TagSize < 32 ||
                        TagSize > (1u << 24))
                        return Finish();
                    Skip = TagSize;
                    UnitStart += 32 + TagSize;
                    Audio = false;
                    At = Step::Skip;
                    break;
                }
            }
        }
        return StructureAnswer::Continue();
    }

private:
    enum class Step { Start, Tag, Skip, Unit, Ape };

    // The four bytes in Field, at UnitStart, open a frame, a tag or something else.
    StructureAnswer ReadUnit() {
        const uint8_t* H = Field.Data();
        uint32_t Key = 0;
        const uint32_t Length = Audio ? FrameLength(H, Key) : 0;
        if (Length >= 4 && (Frames == 0 || Key == StreamKey)) {
            if (Frames++ == 0) StreamKey = Key;
            Skip = Length - 4;
            UnitStart += Length;
            At = Step::Skip;
            return StructureAnswer::Continue();
        }
        if (Audio && std::memcmp(H, "APET", 4) == 0) {
            Field.Extend(32);
            At = Step::Ape;
            return StructureAnswer::Continue();
        }
        if (std::memcmp(H, "TAG", 3) == 0) {
            // ID3v1: 128 bytes, after which nothing of the file follows.
            Skip = 128 - 4;
            UnitStart += 128;
            Final = true;
            At = Step::Skip;
            return StructureAnswer::Continue();
        }
        return Finish();
    }

    StructureAnswer Finish() const {
        if (Frames < MinimumFrames) return StructureAnswer::Broken();
        return StructureAnswer::EndsAt(UnitStart);
    }

    Step At = Step::Start;
    FieldGather<32> Field;
    uint64_t Skip = 0;
    uint64_t Frames = 0;
    uint32_t StreamKey = 0;  // version, layer and sampling rate of the first frame
    uint64_t UnitStart = 0;  // where the next frame or tag begins
    bool Audio = true;       // frames may still come (no APE tag seen yet)
    bool Final = false;      // an ID3v1 tag is being skipped: the file ends after it
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeMp3Reader() {
    return std::make_unique<Mp3Reader>();
}
