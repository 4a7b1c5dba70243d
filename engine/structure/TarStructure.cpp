// tar: 512-byte headers, each with a checksum, followed by the member's data rounded up to
// 512 bytes, and two zero blocks at the end. Sizes are octal or base-256 (GNU, for members of
// 8 GiB and more); a pax extended header's "size=" record overrides the next member's size;
// old GNU sparse members may have extension blocks. The tar program pads the archive with
// zeros to a whole record of 10240 bytes (20 blocks). The end chosen: the record boundary after
// the two zero blocks when the padding up to it is all zeros; when non-zero bytes come first
// (an archive written with a smaller record), the start of the first block that holds them.
// Other data is given up on at the next header's checksum: the rest of the member's data,
// whose size it claims, and 512 bytes.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint64_t Block = 512, Record = 10240;
// Longest pax extended header read for a "size=" record; longer ones are not believed.
constexpr uint64_t LongestPax = 64 * 1024;

bool AllZero(const uint8_t* P, size_t Size) {
    for (size_t I = 0; I < Size; ++I)
        if (P[I] != 0) return false;
    return true;
}

// An octal field (spaces or NULs around the digits), or GNU's base-256 form.
bool ReadNumber(const uint8_t* F, size_t Size, uint64_t& Value) {
    Value = 0;
    if (F[0] & 0x80) {
        if (F[0] != 0x80) return false;  // negative, or wider than 64 bits
        for (size_t I = 1; I < Size; ++I) {
            if (Value >> 56) return false;
            Value = (Value << 8) | F[I];
        }
        return true;
    }
    size_t I = 0;
    while (I < Size && F[I] == ' ') ++I;
    bool Digits = false;
    for (; I < Size && F[I] >= '0' && F[I] <= '7'; ++I) {
        if (Value >> 61) return false;
        Value = (Value << 3) | static_cast<uint64_t>(F[I] - '0');
        Digits = true;
    }
    for (; I < Size; ++I)
        if (F[I] != ' ' && F[I] != 0) return false;
    return Digits;
}

bool ChecksumHolds(const uint8_t* H) {
    uint64_t Stored = 0;
    if (!ReadNumber(H + 148, 8, Stored)) return false;
    uint64_t Unsigned = 0;
    int64_t Signed = 0;  // some old writers summed signed chars
    for (size_t I = 0; I < Block; ++I) {
        const uint8_t B = (I >= 148 && I < 156) ? ' ' : H[I];
        Unsigned += B;
        Signed += static_cast<int8_t>(B);
    }
    return Stored == Unsigned || static_cast<int64_t>(Stored) == Signed;
}

// The "size=" value of a pax extended header's records, when there is one.
bool PaxSize(const std::vector<uint8_t>& Pax, uint64_t& Size) {
    bool Found = false;
    size_t At = 0;
    while (At < Pax.size()) {
        uint64_t Length = 0;
        size_t I = At;
        while (I < Pax.size() && Pax[I] >= '0' && Pax[I] <= '9' && Length < LongestPax)
            Length = Length * 10 + static_cast<uint64_t>(Pax[I++] - '0');
        if (Length == 0 || Length > Pax.size() - At) break;
        const std::string_view Record(reinterpret_cast<const char*>(Pax.data() + At),
                                      static_cast<size_t>(Length));
        if (Record.size() > 0 && Record.back() == '\n') {
            const size_t Space = Record.find(' ');
            if (Space != std::string_view::npos && Record.substr(Space + 1, 5) == "size=") {
                uint64_t Value = 0;
                bool Digits = false;
                for (size_t K = Space + 6; K + 1 < Record.size(); ++K) {
                    if (Record[K] < '0' || Record[K] > '9' || Value > UINT64_MAX / 10 - 9)
                        return false;
                    Value = Value * 10 + static_cast<uint64_t>(Record[K] - '0');
                    Digits = true;
                }
                if (!Digits) return false;
                Size = Value;
                Found = true;
            }
        }
        At += static_cast<size_t>(Length);
    }
    return Found;
}

class TarReader final : public FileStructureReader {
public:
    TarReader() { Field.Expect(Block); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const StructureAnswer Answer = Walk(Data, Size);
        Position += Size;
        return Answer;
    }

    // A member's data, rounded up to whole blocks (a size field of up to 8 GiB in octal, far
    // more in base-256): the archive reaches at least past it.
    uint64_t Claimed() const override {
        if (At == Step::Data) return record::AddCapped(Position, Skip);
        if (At == Step::Pax)
            return record::AddCapped(Position, record::AddCapped(Skip, PaxPadding));
        return Position;
    }

private:
    enum class Step { Header, Data, Pax, SparseExtension, Padding };

    StructureAnswer Walk(const uint8_t* Data, size_t Size) {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        while (P < End) {
            switch (At) {
                case Step::Header: {
                    if (!Field.Fill(P, End)) break;
                    const StructureAnswer Answer =
                        ReadHeader(Position + static_cast<uint64_t>(P - Data));
                    if (Answer.State != StructureState::Continues) return Answer;
                    break;
                }
                case Step::Data:
                    SkipBytes(P, End, Skip);
                    if (Skip == 0) NextHeader();
                    break;
                case Step::Pax: {
                    const uint64_t Take = std::min<uint64_t>(Skip, static_cast<uint64_t>(End - P));
                    Pax.insert(Pax.end(), P, P + Take);
                    P += Take;
                    Skip -= Take;
                    if (Skip > 0) break;
                    uint64_t Size = 0;
                    if (PaxSize(Pax, Size)) PendingSize = Size;
                    Pax.clear();
                    Skip = PaxPadding;
                    At = Step::Data;
                    break;
                }
                case Step::SparseExtension:
                    if (!Field.Fill(P, End)) break;
                    if (Field.Data()[504] == 0) {
                        At = Step::Data;  // the member's data follows the last extension block
                    } else {
                        Field.Expect(Block);
                    }
                    break;
                case Step::Padding: {
                    // Zeros up to the record boundary, looked at block by block.
                    if (!Field.Fill(P, End)) break;
                    const uint64_t BlockEnd = Position + static_cast<uint64_t>(P - Data);
                    if (!AllZero(Field.Data(), Block))
                        return StructureAnswer::EndsAt(BlockEnd - Block);
                    if (BlockEnd % Record == 0) return StructureAnswer::EndsAt(BlockEnd);
                    Field.Expect(Block);
                    break;
                }
            }
        }
        return StructureAnswer::Continue();
    }

    void NextHeader() {
        Field.Expect(Block);
        At = Step::Header;
    }

    // Reads the header block that ends at HeaderEnd.
    StructureAnswer ReadHeader(uint64_t HeaderEnd) {
        const uint8_t* H = Field.Data();
        if (AllZero(H, Block)) {
            if (++ZeroBlocks < 2) {
                Field.Expect(Block);
                return StructureAnswer::Continue();
            }
            if (HeaderEnd % Record == 0) return StructureAnswer::EndsAt(HeaderEnd);
            Field.Expect(Block);
            At = Step::Padding;
            return StructureAnswer::Continue();
        }
        // A single zero block followed by more members is not an archive's end.
        if (ZeroBlocks > 0 || !ChecksumHolds(H)) return StructureAnswer::Broken();
        uint64_t Size = 0;
        if (!ReadNumber(H + 124, 12, Size)) return StructureAnswer::Broken();
        const uint8_t Type = H[156];
        if (PendingSize && Type != 'x' && Type != 'g') {
            Size = *PendingSize;
            PendingSize.reset();
        }
        // Links, devices, folders and fifos carry no data whatever their size field says.
        if (Type >= '1' && Type <= '6') Size = 0;
        if (Size > UINT64_MAX - 2 * Block) return StructureAnswer::Broken();
        const uint64_t Rounded = (Size + Block - 1) / Block * Block;
        Skip = Rounded;
        if (Type == 'x') {
            if (Size > LongestPax) return StructureAnswer::Broken();
            Skip = Size;
            PaxPadding = Rounded - Size;
            At = Step::Pax;
        } else if (Type == 'S' && H[482] != 0) {
            Field.Expect(Block);
            At = Step::SparseExtension;
        } else {
            At = Step::Data;
        }
        if (At == Step::Data && Skip == 0) NextHeader();
        return StructureAnswer::Continue();
    }

    Step At = Step::Header;
    FieldGather<Block> Field;
    std::vector<uint8_t> Pax;
    std::optional<uint64_t> PendingSize;  // from a pax header, for the next member
    uint64_t Skip = 0;
    uint64_t PaxPadding = 0;
    int ZeroBlocks = 0;
    uint64_t Position = 0;  // bytes fed before the current piece
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeTarReader() {
    return std::make_unique<TarReader>();
}
