// TIFF and the camera RAW formats built on it (CR2, NEF, DNG, ARW, PEF, and ORF and RW2 with
// magic numbers of their own), classic and BigTIFF. The file ends at the furthest byte that
// anything in it refers to: its directories (the chain of next-directory offsets, SubIFDs,
// the Exif, GPS and interoperability directories), every tag's value stored out of line, the
// strips and tiles (offsets paired with byte counts) and an embedded JPEG thumbnail.
//
// Streaming: what must be read (a directory, an array of offsets or byte counts) is kept in a
// short list sorted by offset and read when the walk reaches it; data blocks are only counted
// into the extent. A reference back into bytes already passed (a loop back to a directory
// read before, or bytes not kept) cannot be read any more and answers Broken, so a looping
// chain ends the walk. The file ends once nothing is left to read and the extent has been fed.
// Other data is given up on at the next directory or array read, where the last one read put
// it (a claim; files of at most 16 TiB).
#include <algorithm>
#include <vector>

#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureReaders.h"

namespace {

using record::Load16;
using record::Load32;
using record::Load64;

constexpr size_t MostPending = 256;
constexpr size_t MostEntries = 4096;  // entries of one directory
constexpr size_t MostPairs = 64;
constexpr size_t MostKeptValues = 1u << 16;  // strip values kept to pair, over all pairs
constexpr uint64_t LargestFile = 1ull << 44;

enum Tag : uint16_t {
    StripOffsets = 273,
    StripByteCounts = 279,
    TileOffsets = 324,
    TileByteCounts = 325,
    SubIfds = 330,
    JpegOffset = 513,
    JpegLength = 514,
    ExifIfd = 34665,
    GpsIfd = 34853,
    InteropIfd = 40965,
};

// Bytes of one value of a TIFF field type; 0 for a type this reader does not know.
uint32_t TypeSize(uint16_t Type) {
    switch (Type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:
            return 8;
        default:
            return 0;
    }
}
// Types that hold offsets and counts: SHORT, LONG, IFD, LONG8, IFD8.
bool UnsignedType(uint16_t Type) {
    return Type == 3 || Type == 4 || Type == 13 || Type == 16 || Type == 18;
}

enum class Kind : uint8_t { Directory, Offsets, Counts, Directories };

struct Pending {
    uint64_t Offset = 0;
    uint64_t Count = 0;  // values of an array
    Kind What = Kind::Directory;
    uint16_t Type = 0;
    uint16_t Pair = 0;
};

// The offsets and byte counts of one directory's strips or tiles: the array read first is kept
// (up to a bound) to pair with the second, value by value.
struct Pair {
    bool HasCounts = false;  // a pair without byte counts counts only the offsets
    int ArraysLeft = 0;
    int ArraysStarted = 0;
    std::vector<uint64_t> First;
    uint64_t FirstMax = 0;
    uint64_t FirstSeen = 0;
};

// One tag of a directory as read from its entry.
struct Field {
    bool Present = false;
    uint16_t Type = 0;
    uint64_t Count = 0;
    bool Inline = false;
    uint64_t Offset = 0;    // out of line
    uint8_t Value[8] = {};  // inline
};

class TiffReader final : public FileStructureReader {
public:
    TiffReader() { Walk.Gather(8); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        Fed += Size;
        size_t Pos = 0;
        while (const uint8_t* Record = Walk.Next(Data, Size, Pos)) {
            ReadUpTo = Walk.Position();
            if (!Take(Record)) return StructureAnswer::Broken();
        }
        if (Step == Expect::Done && Fed >= Extent) return StructureAnswer::EndsAt(Extent);
        return StructureAnswer::Continue();
    }

    // Checked when the furthest byte is one the walk read (a table, a directory at the
    // end), not one only counted from an offset and a size read earlier: a cut file's
    // early fields still claim its old length.
    bool EndChecked() const override { return ReadUpTo == Extent; }
    // The next record to read, or the furthest byte counted so far (an array's or a strip's end),
    // whichever lies further.
    uint64_t Claimed() const override { return std::max(Walk.NextAt(), Extent); }

private:
    enum class Expect { Header, BigHeader, EntryCount, Entry, NextDirectory, Value, Done };

    bool Take(const uint8_t* R) {
        switch (Step) {
            case Expect::Header:
                return ReadHeader(R);
            case Expect::BigHeader:
                return FirstDirectory(Load64(R, Big));
            case Expect::EntryCount: {
                Entries = Wide ? Load64(R, Big) : Load16(R, Big);
                if (Entries == 0 || Entries > MostEntries) return false;
                const uint64_t Bytes = (Wide ? 8 + 20 * Entries + 8 : 2 + 12 * Entries + 4);
                if (!Extend(Item.Offset, Bytes)) return false;
                Entry = 0;
                Fields.fill(Field{});
                Step = Expect::Entry;
                Walk.Gather(Wide ? 20 : 12);
                return true;
            }
            case Expect::Entry:
                if (!ReadEntry(R)) return false;
                if (++Entry < Entries) {
                    Walk.Gather(Wide ? 20 : 12);
                    return true;
                }
                if (!EndDirectory()) return false;
                Step = Expect::NextDirectory;
                Walk.Gather(Wide ? 8 : 4);
                return true;
            case Expect::NextDirectory:
                return AddDirectory(Wide ? Load64(R, Big) : Load32(R, Big)) && NextItem();
            case Expect::Value: {
                const uint64_t Value = ReadValue(R, Item.Type);
                if (!TakeValue(Value)) return false;
                if (++Entry < Item.Count) {
                    Walk.Gather(TypeSize(Item.Type));
                    return true;
                }
                if (Item.What == Kind::Offsets || Item.What == Kind::Counts)
                    --Pairs[Item.Pair].ArraysLeft;
                return NextItem();
            }
            case Expect::Done:
                return true;
        }
        return false;
    }

    bool ReadHeader(const uint8_t* R) {
        if (R[0] == 'I' && R[1] == 'I')
            Big = false;
        else if (R[0] == 'M' && R[1] == 'M')
            Big = true;
        else
            return false;
        const uint16_t Magic = Load16(R + 2, Big);
        // 42 is TIFF, 43 BigTIFF; Olympus writes "RO" and "RS", Panasonic 0x55.
        if (Magic == 43) {
            Wide = true;
            if (Load16(R + 4, Big) != 8 || Load16(R + 6, Big) != 0) return false;
            Step = Expect::BigHeader;
            Walk.Gather(8);
            return true;
        }
        if (Magic != 42 && Magic != 0x4F52 && Magic != 0x5352 && Magic != 0x55) return false;
        return FirstDirectory(Load32(R + 4, Big));
    }

    bool FirstDirectory(uint64_t Offset) {
        return Offset != 0 && AddDirectory(Offset) && NextItem();
    }

    uint64_t ReadValue(const uint8_t* P, uint16_t Type) const {
        switch (TypeSize(Type)) {
            case 2:
                return Load16(P, Big);
            case 4:
                return Load32(P, Big);
            default:
                return Load64(P, Big);
        }
    }

    bool ReadEntry(const uint8_t* E) {
        const uint16_t Tag = Load16(E, Big);
        const uint16_t Type = Load16(E + 2, Big);
        const uint64_t Count = Wide ? Load64(E + 4, Big) : Load32(E + 4, Big);
        const uint8_t* ValueField = E + (Wide ? 12 : 8);
        const uint32_t Size = TypeSize(Type);
        if (Size == 0) return true;  // a type of a later revision: skipped, as readers do
        if (Count > LargestFile) return false;
        const uint64_t Bytes = Count * Size;
        const bool Inline = Bytes <= (Wide ? 8u : 4u);
        const uint64_t Offset = Wide ? Load64(ValueField, Big) : Load32(ValueField, Big);
        if (!Inline && !Extend(Offset, Bytes)) return false;

        Field* F = nullptr;
        switch (Tag) {
            case StripOffsets:
                F = &Fields[0];
                break;
            case StripByteCounts:
                F = &Fields[1];
                break;
            case TileOffsets:
                F = &Fields[2];
                break;
            case TileByteCounts:
                F = &Fields[3];
                break;
            case JpegOffset:
                F = &Fields[4];
                break;
            case JpegLength:
                F = &Fields[5];
                break;
            case SubIfds:
                if (!UnsignedType(Type) || Size == 2) return true;
                if (!Inline) return AddArray(Offset, Count, Kind::Directories, Type, 0);
                for (uint64_t I = 0; I < Count; ++I)
                    if (!AddDirectory(ReadValue(ValueField + I * Size, Type))) return false;
                return true;
            case ExifIfd:
            case GpsIfd:
            case InteropIfd:
                if (!UnsignedType(Type) || Size == 2 || Count != 1) return true;
                return AddDirectory(ReadValue(ValueField, Type));
            default:
                return true;
        }
        if (!UnsignedType(Type) || Count == 0) return true;
        F->Present = true;
        F->Type = Type;
        F->Count = Count;
        F->Inline = Inline;
        F->Offset = Offset;
        std::memcpy(F->Value, ValueField, Wide ? 8 : 4);
        return true;
    }

    // Pairs the data blocks of the directory just read.
    bool EndDirectory() {
        const Field& Jpeg = Fields[4];
        const Field& JpegBytes = Fields[5];
        if (Jpeg.Present && JpegBytes.Present && Jpeg.Inline && JpegBytes.Inline &&
            !Extend(ReadValue(Jpeg.Value, Jpeg.Type), ReadValue(JpegBytes.Value, JpegBytes.Type)))
            return false;
        return PairBlocks(Fields[0], Fields[1]) && PairBlocks(Fields[2], Fields[3]);
    }

    bool PairBlocks(const Field& Offsets, const Field& Counts) {
        if (!Offsets.Present) return true;
        // A pair lives until both its arrays are read; its slot is then taken again.
        size_t Free = 0;
        while (Free < Pairs.size() && Pairs[Free].ArraysLeft > 0) ++Free;
        if (Free == Pairs.size()) {
            if (Pairs.size() >= MostPairs) return false;
            Pairs.emplace_back();
        }
        const uint16_t Index = static_cast<uint16_t>(Free);
        Pair& P = Pairs[Free];
        KeptValues -= P.First.size();
        P = Pair{};
        P.HasCounts = Counts.Present;
        // Inline arrays are taken now, the first of them kept; the others wait in the queue.
        for (const Field* F : {&Offsets, &Counts}) {
            if (!F->Present) continue;
            const Kind What = F == &Offsets ? Kind::Offsets : Kind::Counts;
            ++P.ArraysLeft;
            if (!F->Inline) {
                if (!AddArray(F->Offset, F->Count, What, F->Type, Index)) return false;
                continue;
            }
            const Pending Directory = Item;
            Item = {0, F->Count, What, F->Type, Index};
            for (uint64_t I = 0; I < F->Count; ++I) {
                Entry = I;
                if (!TakeValue(ReadValue(F->Value + I * TypeSize(F->Type), F->Type))) return false;
            }
            Item = Directory;
            --Pairs[Index].ArraysLeft;
        }
        return true;
    }

    // One value (number Entry) of the array Item.
    bool TakeValue(uint64_t Value) {
        if (Item.What == Kind::Directories) return AddDirectory(Value);
        Pair& P = Pairs[Item.Pair];
        const bool IsOffset = Item.What == Kind::Offsets;
        if (!P.HasCounts) return Extend(Value, 0);
        if (Entry == 0) ReadingFirst = P.ArraysStarted++ == 0;
        if (ReadingFirst) {
            // The first array of the pair: keep it for the second.
            P.FirstMax = std::max(P.FirstMax, Value);
            ++P.FirstSeen;
            if (P.First.size() == Entry && KeptValues < MostKeptValues) {
                P.First.push_back(Value);
                ++KeptValues;
            }
            return true;
        }
        // The second: pair by index; past what was kept, with the largest (an overestimate).
        const uint64_t Partner = Entry < P.First.size() ? P.First[Entry] : P.FirstMax;
        if (Entry >= P.FirstSeen) return true;  // more values than the first array had
        return Extend(IsOffset ? Value : Partner, IsOffset ? Partner : Value);
    }

    bool AddDirectory(uint64_t Offset) {
        if (Offset == 0) return true;
        if (Offset < Walk.NextAt() || Offset > LargestFile) return false;
        for (size_t I = 0; I < PendingCount; ++I)
            if (Queue[I].Offset == Offset && Queue[I].What == Kind::Directory) return true;
        return AddPending({Offset, 0, Kind::Directory, 0, 0});
    }

    bool AddArray(uint64_t Offset, uint64_t Count, Kind What, uint16_t Type, uint16_t Pair) {
        return AddPending({Offset, Count, What, Type, Pair});
    }

    bool AddPending(const Pending& P) {
        if (PendingCount == MostPending) return false;
        size_t At = PendingCount;
        while (At > 0 && Queue[At - 1].Offset > P.Offset) {
            Queue[At] = Queue[At - 1];
            --At;
        }
        Queue[At] = P;
        ++PendingCount;
        return true;
    }

    // Goes to the nearest thing still to read, or is done.
    bool NextItem() {
        if (PendingCount > 0) {
            Item = Queue[0];
            std::copy(Queue.begin() + 1, Queue.begin() + static_cast<long>(PendingCount),
                      Queue.begin());
            --PendingCount;
            // Behind the walk: a loop back to a directory read before, or bytes not kept.
            if (Item.Offset < Walk.NextAt()) return false;
            Walk.SkipTo(Item.Offset);
            Entry = 0;
            if (Item.What == Kind::Directory) {
                Step = Expect::EntryCount;
                Walk.Gather(Wide ? 8 : 2);
            } else {
                Step = Expect::Value;
                Walk.Gather(TypeSize(Item.Type));
            }
            return true;
        }
        Step = Expect::Done;
        return true;
    }

    bool Extend(uint64_t Offset, uint64_t Bytes) {
        if (Offset > LargestFile || Bytes > LargestFile - Offset) return false;
        Extent = std::max(Extent, Offset + Bytes);
        return true;
    }

    record::RecordGatherer<20> Walk;
    Expect Step = Expect::Header;
    bool Big = false;
    bool Wide = false;
    uint64_t Fed = 0;
    uint64_t ReadUpTo = 0;  // the end of the last record the walk read
    uint64_t Extent = 8;

    std::array<Pending, MostPending> Queue{};
    size_t PendingCount = 0;
    Pending Item;  // the thing being read
    uint64_t Entry = 0;
    uint64_t Entries = 0;
    bool ReadingFirst = false;  // Item is the first array of its pair
    std::array<Field, 6> Fields{};
    std::vector<Pair> Pairs;
    size_t KeptValues = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeTiffReader() {
    return std::make_unique<TiffReader>();
}
