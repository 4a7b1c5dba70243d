// FLAC: "fLaC", metadata blocks (the first the STREAMINFO, each with its 24-bit length), then
// audio frames. A frame carries no length: frames are found by their headers (a sync code, the
// frame's or first sample's number, a CRC-8), and the file ends with the frame that holds the
// last of the STREAMINFO's total samples, whose end is where its CRC-16 over the whole frame
// comes out right.
//
// A header only counts when its number is the one due next, so a cut file never runs on into
// the frames of another. No next frame within the largest frame the STREAMINFO allows (or
// 1 MiB when it gives none) is a break; so is a stream that does not say its total samples
// (written to a pipe), whose end cannot be told. The end is checked: the sample count and the
// last frame's CRC agree.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint64_t DefaultFrameBound = 1 << 20;
constexpr size_t LongestHeader = 16;

uint8_t Crc8(uint8_t Crc, uint8_t Byte) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; ++Bit)
        Crc = static_cast<uint8_t>(Crc & 0x80 ? (Crc << 1) ^ 0x07 : Crc << 1);
    return Crc;
}
uint16_t Crc16(uint16_t Crc, uint8_t Byte) {
    Crc ^= static_cast<uint16_t>(Byte << 8);
    for (int Bit = 0; Bit < 8; ++Bit)
        Crc = static_cast<uint16_t>(Crc & 0x8000 ? (Crc << 1) ^ 0x8005 : Crc << 1);
    return Crc;
}

class FlacReader final : public FileStructureReader {
public:
    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        for (size_t I = 0; I < Size;) {
            // Metadata (a cover picture can be megabytes) and the audio between frame headers
            // are passed over whole, not byte by byte.
            if (Now == Step::SkipBlock) {
                const uint64_t Take = std::min<uint64_t>(ToSkip, Size - I);
                Fed += Take;
                I += Take;
                ToSkip -= Take;
                if (ToSkip == 0 && LastBlock)
                    StartFrames();
                else if (ToSkip == 0)
                    Begin(Step::BlockHeader);
                continue;
            }
            if (Now == Step::Search) {
                // Only bytes within the bound may be looked at; one past it is a break.
                const uint64_t Room =
                    SearchFrom + FrameBound - std::min(Fed, SearchFrom + FrameBound);
                const size_t Look = static_cast<size_t>(std::min<uint64_t>(Room, Size - I));
                const void* Sync = std::memchr(Data + I, 0xFF, Look);
                const size_t Passed =
                    Sync != nullptr
                        ? static_cast<size_t>(static_cast<const uint8_t*>(Sync) - (Data + I))
                        : Look;
                Fed += Passed;
                I += Passed;
                if (Sync == nullptr) {
                    if (I < Size) return StructureAnswer::Broken();
                    continue;
                }
            }
            const StructureAnswer Answer = Take(Data[I++]);
            if (Answer.State != StructureState::Continues) return Answer;
        }
        return StructureAnswer::Continue();
    }

    bool EndChecked() const override { return true; }

private:
    enum class Step { Magic, BlockHeader, StreamInfo, SkipBlock, Search, Header, LastFrame };

    StructureAnswer Take(uint8_t Byte) {
        const uint64_t At = Fed++;
        switch (Now) {
            case Step::Magic:
                if (Byte != "fLaC"[At]) return StructureAnswer::Broken();
                if (At == 3) Begin(Step::BlockHeader);
                return StructureAnswer::Continue();
            case Step::BlockHeader:
                Field[Have++] = Byte;
                if (Have < 4) return StructureAnswer::Continue();
                {
                    const uint8_t Type = Field[0] & 0x7F;
                    LastBlock = (Field[0] & 0x80) != 0;
                    ToSkip = Be32(Field.data()) & 0xFFFFFF;
                    if (Type == 127) return StructureAnswer::Broken();
                    if (!SeenInfo) {
                        if (Type != 0 || ToSkip != 34) return StructureAnswer::Broken();
                        Begin(Step::StreamInfo);
                        return StructureAnswer::Continue();
                    }
                }
                return AfterBlockHeader();
            case Step::StreamInfo:
                Field[Have++] = Byte;
                if (Have < 34) return StructureAnswer::Continue();
                ReadStreamInfo();
                if (TotalSamples == 0 || MaxBlock == 0) return StructureAnswer::Broken();
                SeenInfo = true;
                return LastBlock ? StartFrames() : (Begin(Step::BlockHeader), Continue());
            case Step::SkipBlock:
                if (--ToSkip > 0) return StructureAnswer::Continue();
                return LastBlock ? StartFrames() : (Begin(Step::BlockHeader), Continue());
            case Step::Search:
                return Search(Byte);
            case Step::Header:
                return HeaderByte(Byte);
            case Step::LastFrame:
                Crc = Crc16(Crc, Byte);
                if (At + 1 - FrameStart > FrameBound) return StructureAnswer::Broken();
                if (Crc == 0 && At + 1 - FrameStart >= MinFrame)
                    return StructureAnswer::EndsAt(At + 1);
                return StructureAnswer::Continue();
        }
        return StructureAnswer::Broken();
    }

    static StructureAnswer Continue() { return StructureAnswer::Continue(); }

    void Begin(Step Next) {
        Now = Next;
        Have = 0;
    }

    StructureAnswer AfterBlockHeader() {
        if (ToSkip == 0) return LastBlock ? StartFrames() : (Begin(Step::BlockHeader), Continue());
        Now = Step::SkipBlock;
        return Continue();
    }

    void ReadStreamInfo() {
        const uint8_t* S = Field.data();
        MaxBlock = Be16(S + 2);
        MinFrame = Be32(S + 3) & 0xFFFFFF;
        const uint64_t MaxFrame = Be32(S + 6) & 0xFFFFFF;
        FrameBound = MaxFrame > 0 ? MaxFrame : DefaultFrameBound;
        TotalSamples = uint64_t{S[13] & 0x0Fu} << 32 | Be32(S + 14);
    }

    StructureAnswer StartFrames() {
        SearchFrom = Fed;
        Begin(Step::Search);
        return Continue();
    }

    // Looking for the next frame's header: its sync code's first byte.
    StructureAnswer Search(uint8_t Byte) {
        if (Fed - SearchFrom > FrameBound) return StructureAnswer::Broken();
        if (Byte == 0xFF) {
            Begin(Step::Header);
            Field[Have++] = Byte;
        }
        return Continue();
    }

    // The bytes of a frame header; on a mismatch the search goes on from the byte after the
    // 0xFF, over the bytes held.
    StructureAnswer HeaderByte(uint8_t Byte) {
        Field[Have++] = Byte;
        const int Verdict = CheckHeader();
        if (Verdict == 0) return Continue();
        if (Verdict > 0) return FrameFound();
        std::array<uint8_t, LongestHeader> Held;
        const size_t Count = Have - 1;
        std::copy(Field.begin() + 1, Field.begin() + static_cast<long>(Have), Held.begin());
        Begin(Step::Search);
        for (size_t I = 0; I < Count; ++I) {
            const StructureAnswer Answer =
                Now == Step::Search ? Search(Held[I]) : HeaderByte(Held[I]);
            if (Answer.State != StructureState::Continues) return Answer;
        }
        return Continue();
    }

    // 0: more bytes needed; 1: a header due next; -1: not one.
    int CheckHeader() {
        const uint8_t* H = Field.data();
        // The blocking strategy is the first frame's, and stays.
        if (Have == 2)
            return (H[1] & 0xFE) == 0xF8 && (Frames == 0 || (H[1] & 1) == Variable) ? 0 : -1;
        if (Have == 3) return (H[2] >> 4) != 0 && (H[2] & 0x0F) != 0x0F ? 0 : -1;
        if (Have == 4) return (H[3] >> 4) < 11 && ((H[3] >> 1) & 7) != 3 && !(H[3] & 1) ? 0 : -1;
        // The coded number: its first byte says how many follow.
        const uint8_t Lead = H[4];
        const size_t NumberLength = Lead < 0x80                  ? 1
                                    : Lead < 0xC0                ? 0
                                    : Lead < 0xE0                ? 2
                                    : Lead < 0xF0                ? 3
                                    : Lead < 0xF8                ? 4
                                    : Lead < 0xFC                ? 5
                                    : Lead < 0xFE                ? 6
                                    : Lead == 0xFE && (H[1] & 1) ? 7
                                                                 : 0;
        if (NumberLength == 0) return -1;
        if (Have < 4 + NumberLength) return 0;
        if (Have > 5 && Have <= 4 + NumberLength && (H[Have - 1] & 0xC0) != 0x80) return -1;
        const uint8_t SizeCode = H[2] >> 4, RateCode = H[2] & 0x0F;
        const size_t Extra = (SizeCode == 6   ? 1
                              : SizeCode == 7 ? 2
                                              : 0) +
                             (RateCode == 12                     ? 1
                              : RateCode == 13 || RateCode == 14 ? 2
                                                                 : 0);
        const size_t Length = 4 + NumberLength + Extra + 1;
        if (Have < Length) return 0;
        uint8_t Check = 0;
        for (size_t I = 0; I + 1 < Length; ++I) Check = Crc8(Check, H[I]);
        if (Check != H[Length - 1]) return -1;

        uint64_t Number = NumberLength == 1 ? Lead : Lead & (0x3Fu >> (NumberLength - 1));
        for (size_t I = 1; I < NumberLength; ++I) Number = Number << 6 | (H[4 + I] & 0x3Fu);
        const uint8_t* E = H + 4 + NumberLength;
        uint64_t Block = SizeCode == 1   ? 192
                         : SizeCode <= 5 ? 576u << (SizeCode - 2)
                         : SizeCode == 6 ? E[0] + 1u
                         : SizeCode == 7 ? Be16(E) + 1u
                                         : 256u << (SizeCode - 8);
        if (Block > 65535 || (MaxBlock > 0 && Block > MaxBlock)) return -1;
        const uint64_t Due = (H[1] & 1) ? SamplesSoFar : Frames;
        if (Number != Due) return -1;
        Variable = (H[1] & 1) != 0;
        FrameBlock = Block;
        HeaderLength = Length;
        return 1;
    }

    StructureAnswer FrameFound() {
        FrameStart = Fed - HeaderLength;
        SamplesSoFar += FrameBlock;
        ++Frames;
        if (SamplesSoFar < TotalSamples) {
            SearchFrom = Fed;
            Begin(Step::Search);
            return Continue();
        }
        // The last frame: its CRC-16 runs over the header just read too.
        Crc = 0;
        for (size_t I = 0; I < HeaderLength; ++I) Crc = Crc16(Crc, Field[I]);
        Begin(Step::LastFrame);
        return Continue();
    }

    uint64_t Fed = 0;
    Step Now = Step::Magic;
    std::array<uint8_t, 34> Field{};
    size_t Have = 0;
    bool LastBlock = false;
    bool SeenInfo = false;
    uint64_t ToSkip = 0;

    // From the STREAMINFO.
    uint32_t MaxBlock = 0;
    uint64_t MinFrame = 0;
    uint64_t FrameBound = DefaultFrameBound;
    uint64_t TotalSamples = 0;
    bool Variable = false;  // frames numbered by their first sample, not by their count

    uint64_t SearchFrom = 0;
    uint64_t SamplesSoFar = 0;
    uint64_t Frames = 0;
    uint64_t FrameBlock = 0;
    size_t HeaderLength = 0;
    uint64_t FrameStart = 0;
    uint16_t Crc = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeFlacReader() {
    return std::make_unique<FlacReader>();
}
