// xz: a stream header, blocks, an index and a stream footer. The blocks need not say how long
// they are, so the footer is searched for: "YZ" ending a 4-byte aligned place, its CRC32 over
// the backward size and flags right (zlib's crc32), its flags equal to the header's, and the
// index it points back to inside the stream. Only the first block header is checked (its own
// CRC), so data that merely starts like xz is Broken at once. After the footer, stream padding
// (zeros, a multiple of four) followed by another stream header continues the file, unless
// the padding reaches a sector's start (where the next file on a disk would begin); anything
// else ends it right after the footer, so zeros that follow the file are not taken as padding.
#include <zlib.h>

#include <cstring>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint8_t StreamMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
constexpr size_t HeaderSize = 12, FooterSize = 12;
// Zero bytes looked at after a footer for the padding before a next stream.
constexpr uint64_t LongestPadding = 256;
// Files on a disk begin at the start of a sector (512 bytes or a multiple).
constexpr uint64_t SectorAlignment = 512;

class XzReader final : public FileStructureReader {
public:
    XzReader() { Field.Expect(HeaderSize); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const StructureAnswer Answer = Walk(Data, Size);
        // The last bytes seen, for a footer that straddles two pieces.
        if (Size >= FooterSize) {
            std::memcpy(Tail, Data + Size - FooterSize, FooterSize);
        } else {
            std::memmove(Tail, Tail + Size, FooterSize - Size);
            std::memcpy(Tail + FooterSize - Size, Data, Size);
        }
        Position += Size;
        return Answer;
    }

private:
    enum class Step { Header, FirstBlock, Search, Padding, NextHeader };

    StructureAnswer Walk(const uint8_t* Data, size_t Size) {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        while (P < End) {
            switch (At) {
                case Step::Header:
                case Step::NextHeader:
                    if (!Field.Fill(P, End)) break;
                    if (!ReadHeader()) {
                        if (At == Step::NextHeader) return StructureAnswer::EndsAt(StreamEnd);
                        return StructureAnswer::Broken();
                    }
                    Field.Expect(1);
                    At = Step::FirstBlock;
                    break;
                case Step::FirstBlock:
                    if (!Field.Fill(P, End)) break;
                    if (Field.Size() == 1) {
                        if (Field.Data()[0] == 0) {  // no blocks: the index comes at once
                            At = Step::Search;
                            break;
                        }
                        Field.Extend((Field.Data()[0] + 1u) * 4);
                        break;
                    }
                    if (crc32(0, Field.Data(), static_cast<uInt>(Field.Size() - 4)) !=
                        Le32(Field.Data() + Field.Size() - 4))
                        return StructureAnswer::Broken();
                    At = Step::Search;
                    break;
                case Step::Search: {
                    const void* Z = std::memchr(P, 'Z', static_cast<size_t>(End - P));
                    if (!Z) {
                        P = End;
                        break;
                    }
                    P = static_cast<const uint8_t*>(Z) + 1;
                    const uint64_t FooterEnd = Position + static_cast<uint64_t>(P - Data);
                    if (IsFooter(Data, static_cast<size_t>(P - Data), FooterEnd)) {
                        StreamEnd = FooterEnd;
                        Zeros = 0;
                        At = Step::Padding;
                    }
                    break;
                }
                case Step::Padding:
                    while (P < End && *P == 0 && Zeros < LongestPadding) {
                        ++P;
                        ++Zeros;
                    }
                    if (Zeros == LongestPadding) return StructureAnswer::EndsAt(StreamEnd);
                    if (P == End) break;
                    if (Zeros % 4 != 0) return StructureAnswer::EndsAt(StreamEnd);
                    StreamStart = Position + static_cast<uint64_t>(P - Data);
                    // Zeros up to a sector's start, then a stream: on a disk that is the slack
                    // of this file's last sector and the next file, not padding.
                    if (Zeros > 0 && StreamStart % SectorAlignment == 0)
                        return StructureAnswer::EndsAt(StreamEnd);
                    Field.Expect(HeaderSize);
                    At = Step::NextHeader;
                    break;
            }
        }
        return StructureAnswer::Continue();
    }

    bool ReadHeader() {
        const uint8_t* H = Field.Data();
        if (std::memcmp(H, StreamMagic, 6) != 0) return false;
        if (H[6] != 0 || H[7] > 0x0F) return false;
        if (crc32(0, H + 6, 2) != Le32(H + 8)) return false;
        std::memcpy(Flags, H + 6, 2);
        return true;
    }

    // Whether the 12 bytes before Count bytes of Data (reaching back into Tail) are a footer
    // of the current stream that ends at FooterEnd.
    bool IsFooter(const uint8_t* Data, size_t Count, uint64_t FooterEnd) const {
        if (FooterEnd - StreamStart < HeaderSize + 8 + FooterSize) return false;
        if ((FooterEnd - StreamStart) % 4 != 0) return false;
        uint8_t F[FooterSize];
        if (Count >= FooterSize) {
            std::memcpy(F, Data + Count - FooterSize, FooterSize);
        } else {
            std::memcpy(F, Tail + Count, FooterSize - Count);
            std::memcpy(F + FooterSize - Count, Data, Count);
        }
        if (F[10] != 'Y' || F[11] != 'Z' || std::memcmp(F + 8, Flags, 2) != 0) return false;
        if (crc32(0, F + 4, 6) != Le32(F)) return false;
        const uint64_t IndexSize = (static_cast<uint64_t>(Le32(F + 4)) + 1) * 4;
        return IndexSize <= FooterEnd - StreamStart - HeaderSize - FooterSize;
    }

    Step At = Step::Header;
    FieldGather<1024> Field;
    uint8_t Flags[2] = {};
    uint8_t Tail[FooterSize] = {};
    uint64_t Position = 0;     // bytes fed before the current piece
    uint64_t StreamStart = 0;  // where the current stream began
    uint64_t StreamEnd = 0;    // end of the last complete stream
    uint64_t Zeros = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeXzReader() {
    return std::make_unique<XzReader>();
}
