// xz: a stream header, blocks, an index and a stream footer. The blocks need not say how long
// they are, so they are walked: each block header (its own CRC checked), then the LZMA2 chunks
// of its data (a control byte, sizes, at most 64 KiB of packed bytes each), the zero padding
// and the check. Other data fails a chunk's control byte, a block's first chunk (which resets
// the dictionary) or the padding: the reader answers Broken within one chunk, 64 KiB and a
// few bytes, of where the stream stopped being xz. A block whose last filter is not LZMA2
// (no writer makes one) is not walked. The index must count the blocks walked; from there
// the footer is searched for, within the index's longest size: "YZ"
// ending a 4-byte aligned place, its CRC32 over the backward size and flags right (zlib's
// crc32), its flags equal to the header's, and the index it points back to inside the
// stream. After the footer, stream padding
// (zeros, a multiple of four) followed by another stream header continues the file, unless
// the padding reaches a sector's start (where the next file on a disk would begin); anything
// else ends it right after the footer, so zeros that follow the file are not taken as padding.
#include <zlib.h>

#include <algorithm>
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
constexpr uint64_t Lzma2Filter = 0x21;
// Bytes of a block's check, by the check type in the stream flags.
constexpr uint8_t CheckBytes[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};

// A variable-length integer of a block header (7 bits a byte, low first) at H[At, Size).
bool ReadVarint(const uint8_t* H, size_t Size, size_t& At, uint64_t& Value) {
    Value = 0;
    for (unsigned Shift = 0; At < Size && Shift < 63; Shift += 7) {
        const uint8_t B = H[At++];
        Value |= uint64_t{B & 0x7Fu} << Shift;
        if ((B & 0x80) == 0) return true;
    }
    return false;
}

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
    enum class Step {
        Header,
        BlockHeader,
        Control,
        ChunkSizes,
        ChunkData,
        BlockPadding,
        Check,
        IndexCount,
        Search,
        Padding,
        NextHeader
    };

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
                    At = Step::BlockHeader;
                    break;
                case Step::BlockHeader:
                    if (!Field.Fill(P, End)) break;
                    if (Field.Size() == 1) {
                        if (Field.Data()[0] == 0) {  // the index: its footer is searched for
                            IndexStart = Position + static_cast<uint64_t>(P - Data) - 1;
                            IndexCount = 0;
                            CountShift = 0;
                            At = AllWalked ? Step::IndexCount : Step::Search;
                            break;
                        }
                        Field.Extend((Field.Data()[0] + 1u) * 4);
                        break;
                    }
                    if (!ReadBlockHeader()) return StructureAnswer::Broken();
                    break;
                case Step::Control: {
                    const uint8_t C = *P++;
                    if (C == 0) {  // the block's data ends
                        At = Step::BlockPadding;
                        break;
                    }
                    // The first chunk resets the dictionary; the first LZMA chunk sets the
                    // properties. 0x03 to 0x7F are no control bytes.
                    if ((C > 2 && C < 0x80) || (FirstChunk && C != 1 && C < 0xE0) ||
                        (!PropertiesSet && C >= 0x80 && C < 0xC0))
                        return StructureAnswer::Broken();
                    FirstChunk = false;
                    Control = C;
                    Field.Expect(C < 0x80 ? 2 : (C >= 0xC0 ? 5 : 4));
                    At = Step::ChunkSizes;
                    break;
                }
                case Step::ChunkSizes: {
                    if (!Field.Fill(P, End)) break;
                    const uint8_t* S = Field.Data();
                    if (Control < 0x80) {
                        Skip = Be16(S) + 1u;  // an uncompressed chunk
                    } else {
                        Skip = Be16(S + 2) + 1u;
                        if (Control >= 0xC0) {
                            if (S[4] > 224) return StructureAnswer::Broken();
                            PropertiesSet = true;
                        }
                    }
                    At = Step::ChunkData;
                    break;
                }
                case Step::ChunkData:
                    SkipBytes(P, End, Skip);
                    if (Skip == 0) At = Step::Control;
                    break;
                case Step::BlockPadding:
                    while (P < End &&
                           (Position + static_cast<uint64_t>(P - Data) - StreamStart) % 4 != 0) {
                        if (*P++ != 0) return StructureAnswer::Broken();
                    }
                    if ((Position + static_cast<uint64_t>(P - Data) - StreamStart) % 4 != 0) break;
                    Skip = CheckBytes[Flags[1] & 0x0F];
                    At = Step::Check;
                    break;
                case Step::Check:
                    SkipBytes(P, End, Skip);
                    if (Skip > 0) break;
                    Field.Expect(1);
                    At = Step::BlockHeader;
                    break;
                case Step::IndexCount: {
                    // The index lists every block: as many as were walked.
                    const uint8_t B = *P++;
                    IndexCount |= uint64_t{B & 0x7Fu} << CountShift;
                    if (B & 0x80) {
                        CountShift += 7;
                        if (CountShift > 56) return StructureAnswer::Broken();
                        break;
                    }
                    if (IndexCount != BlocksWalked) return StructureAnswer::Broken();
                    // Its records (two numbers of at most 9 bytes each a block), padding and
                    // CRC, then the footer: the footer's end lies within this.
                    SearchLimit = IndexStart + 1 + 9 + 18 * BlocksWalked + 3 + 4 + FooterSize;
                    At = Step::Search;
                    break;
                }
                case Step::Search: {
                    size_t Span = static_cast<size_t>(End - P);
                    if (SearchLimit != 0) {
                        const uint64_t Here = Position + static_cast<uint64_t>(P - Data);
                        if (Here >= SearchLimit) return StructureAnswer::Broken();
                        Span = static_cast<size_t>(std::min<uint64_t>(Span, SearchLimit - Here));
                    }
                    const void* Z = std::memchr(P, 'Z', Span);
                    if (!Z) {
                        P += Span;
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

    // A block header: its CRC, reserved bits clear, and the filters; the data of a block whose
    // last filter is LZMA2 is walked chunk by chunk, other data is passed over to the footer.
    bool ReadBlockHeader() {
        const uint8_t* H = Field.Data();
        const size_t Size = Field.Size();
        if (crc32(0, H, static_cast<uInt>(Size - 4)) != Le32(H + Size - 4)) return false;
        const uint8_t BlockFlags = H[1];
        if (BlockFlags & 0x3C) return false;
        size_t Offset = 2;
        uint64_t Value = 0;
        if ((BlockFlags & 0x40) && !ReadVarint(H, Size - 4, Offset, Value)) return false;
        if ((BlockFlags & 0x80) && !ReadVarint(H, Size - 4, Offset, Value)) return false;
        uint64_t Filter = 0;
        for (unsigned I = 0; I <= (BlockFlags & 3u); ++I) {
            uint64_t PropertiesSize = 0;
            if (!ReadVarint(H, Size - 4, Offset, Filter) ||
                !ReadVarint(H, Size - 4, Offset, PropertiesSize) ||
                PropertiesSize > Size - 4 - Offset)
                return false;
            Offset += static_cast<size_t>(PropertiesSize);
        }
        for (; Offset < Size - 4; ++Offset)
            if (H[Offset] != 0) return false;
        if (Filter != Lzma2Filter) {
            AllWalked = false;
            At = Step::Search;
            return true;
        }
        ++BlocksWalked;
        FirstChunk = true;
        PropertiesSet = false;
        At = Step::Control;
        return true;
    }

    bool ReadHeader() {
        const uint8_t* H = Field.Data();
        if (std::memcmp(H, StreamMagic, 6) != 0) return false;
        if (H[6] != 0 || H[7] > 0x0F) return false;
        if (crc32(0, H + 6, 2) != Le32(H + 8)) return false;
        std::memcpy(Flags, H + 6, 2);
        BlocksWalked = 0;
        AllWalked = true;
        SearchLimit = 0;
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
    uint64_t Skip = 0;  // bytes of a chunk or a check still to pass over
    uint8_t Control = 0;
    bool FirstChunk = false, PropertiesSet = false;
    // The blocks of this stream walked to their end, and whether every block was.
    uint64_t BlocksWalked = 0;
    bool AllWalked = true;
    uint64_t IndexStart = 0, IndexCount = 0;
    unsigned CountShift = 0;
    uint64_t SearchLimit = 0;  // where the footer must have ended (0: no limit known)
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeXzReader() {
    return std::make_unique<XzReader>();
}
