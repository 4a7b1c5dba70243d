// bzip2: "BZh" and a level digit, then blocks that each open with a 48-bit magic and a stream
// that closes with another 48-bit magic, a 32-bit CRC and padding to a byte. Neither magic is
// byte-aligned, so both are found by a bit-level search: a 64-bit register of the last bytes,
// a table lookup per byte to pass only bytes that can sit inside a magic, and a check of the
// eight bit alignments for those. A stream must show a block magic at least every few
// megabytes (a block never compresses to more), so other data soon answers Broken. Another
// stream right after the padding continues the file.
#include <array>
#include <cstring>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint64_t BlockMagic = 0x314159265359, EndMagic = 0x177245385090;
constexpr uint64_t Mask48 = (uint64_t{1} << 48) - 1;
// A block holds at most 900 000 bytes; even data that does not compress at all stays well
// below this once compressed.
constexpr uint64_t LongestBlock = 4 * 1024 * 1024;

// Bit 0: the byte can be the third-last byte of a block magic ending at some bit alignment;
// bit 1: the same for the end-of-stream magic. The byte two before the current one lies fully
// inside a 48-bit magic at every alignment, so it is the one looked up.
constexpr std::array<uint8_t, 256> MakeCandidates() {
    std::array<uint8_t, 256> Table{};
    for (int Shift = 0; Shift < 8; ++Shift) {
        Table[((BlockMagic << Shift) >> 16) & 0xFF] |= 1;
        Table[((EndMagic << Shift) >> 16) & 0xFF] |= 2;
    }
    return Table;
}
constexpr std::array<uint8_t, 256> Candidates = MakeCandidates();

class Bzip2Reader final : public FileStructureReader {
public:
    Bzip2Reader() { Field.Expect(10); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const StructureAnswer Answer = Walk(Data, Size);
        Position += Size;
        return Answer;
    }

private:
    enum class Step { Header, Bits, Crc, Next };

    StructureAnswer Walk(const uint8_t* Data, size_t Size) {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        while (P < End) {
            switch (At) {
                case Step::Header:
                case Step::Next:
                    if (!Field.Fill(P, End)) break;
                    {
                        // The header, then a block magic or (for an empty stream) the end magic,
                        // byte-aligned right after it.
                        const uint8_t* H = Field.Data();
                        uint64_t First = 0;
                        for (int I = 4; I < 10; ++I) First = (First << 8) | H[I];
                        if (!IsHeader(H) || (First != BlockMagic && First != EndMagic)) {
                            if (At == Step::Next) return StructureAnswer::EndsAt(StreamEnd);
                            return StructureAnswer::Broken();
                        }
                        StreamStart = Position + static_cast<uint64_t>(P - Data) - 6;
                        LastMagic = StreamStart + 6;
                        Register = First;
                        if (First == EndMagic) {
                            Skip = 4;
                            At = Step::Crc;
                        } else {
                            At = Step::Bits;
                        }
                        break;
                    }
                case Step::Bits: {
                    const StructureAnswer Answer = Search(P, End, Data);
                    if (Answer.State != StructureState::Continues) return Answer;
                    break;
                }
                case Step::Crc:
                    // The CRC's bits and the padding: whole bytes from the magic's end.
                    SkipBytes(P, End, Skip);
                    if (Skip > 0) break;
                    StreamEnd = Position + static_cast<uint64_t>(P - Data);
                    Field.Expect(10);
                    At = Step::Next;
                    break;
            }
        }
        return StructureAnswer::Continue();
    }

    static bool IsHeader(const uint8_t* H) {
        return H[0] == 'B' && H[1] == 'Z' && H[2] == 'h' && H[3] >= '1' && H[3] <= '9';
    }

    // The block limit is checked at the byte that passes it, not at the end of the piece, so
    // that the answer does not depend on how the bytes were split.
    StructureAnswer Search(const uint8_t*& P, const uint8_t* End, const uint8_t* Data) {
        uint64_t R = Register;
        while (P < End) {
            // Bytes that may still be taken before a block magic must have been seen.
            const uint64_t Here0 = Position + static_cast<uint64_t>(P - Data);
            const uint64_t Allowed = LastMagic + LongestBlock + 1 - Here0;
            const uint8_t* Stop = static_cast<uint64_t>(End - P) > Allowed ? P + Allowed : End;
            bool Found = false;
            while (P < Stop && !Found) {
                R = (R << 8) | *P++;
                const uint8_t Kind = Candidates[(R >> 16) & 0xFF];
                if (Kind == 0) continue;
                const uint64_t Here = Position + static_cast<uint64_t>(P - Data);  // bytes so far
                const uint64_t InStream = (Here - StreamStart) * 8;  // bits of this stream seen
                for (int Shift = 0; Shift < 8; ++Shift) {
                    if (InStream < 48u + static_cast<unsigned>(Shift)) break;
                    const uint64_t Candidate = (R >> Shift) & Mask48;
                    if (Candidate == BlockMagic) {
                        LastMagic = Here;
                        Found = true;
                    } else if (Candidate == EndMagic) {
                        // 32 CRC bits follow the magic's last bit, then padding to a byte.
                        Skip = (32u - static_cast<unsigned>(Shift) + 7) / 8;
                        Register = R;
                        At = Step::Crc;
                        return StructureAnswer::Continue();
                    }
                }
            }
            if (Found) continue;
            const uint64_t Here = Position + static_cast<uint64_t>(P - Data);
            if (Here - LastMagic > LongestBlock) {
                Register = R;
                return StructureAnswer::Broken();
            }
        }
        Register = R;
        return StructureAnswer::Continue();
    }

    Step At = Step::Header;
    FieldGather<10> Field;
    uint64_t Register = 0;  // the last eight bytes of the stream, newest lowest
    uint64_t Skip = 0;
    uint64_t Position = 0;     // bytes fed before the current piece
    uint64_t StreamStart = 0;  // first byte after the current stream's "BZh" and level digit
    uint64_t LastMagic = 0;    // where the last magic ended
    uint64_t StreamEnd = 0;    // end of the last complete stream
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeBzip2Reader() {
    return std::make_unique<Bzip2Reader>();
}
