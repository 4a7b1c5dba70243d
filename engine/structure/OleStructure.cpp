// OLE2 compound file (Office 97-2003 documents, MSI, MSG, ...): a header, then sectors of
// 512 or 4096 bytes. The file allocation table (FAT) says which sectors are used; the file
// ends after the highest used one. The FAT's own sectors are listed in the header (the first
// 109) and in a chain of DIFAT sectors. Both are read as they stream by: the reader keeps the
// numbers of the FAT and DIFAT sectors still to come (bounded), and answers Broken for one it
// has already passed (it does not keep the file) and for a DIFAT chain longer than the header
// says, so a chain that loops ends.
#include <algorithm>
#include <functional>
#include <cstring>
#include <vector>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint8_t Magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t FreeSector = 0xFFFFFFFF, EndOfChain = 0xFFFFFFFE, LastRegular = 0xFFFFFFFA;
// FAT sectors waited for at once: 65536 sectors of FAT describe a file of at least 4 GiB.
constexpr size_t MostPending = 65536;

class OleReader final : public FileStructureReader {
public:
    OleReader() { Field.Expect(512); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        while (P < End) {
            if (SectorSize == 0) {
                if (!Field.Fill(P, End)) break;
                if (!ReadHeader()) return StructureAnswer::Broken();
                Position = 512;
                continue;
            }
            // Skip to the next sector that must be read, or to the end once all were read.
            const uint64_t Next = Done ? Length : NextOffset();
            if (Position < Next) {
                uint64_t Gap = Next - Position;
                SkipBytes(P, End, Gap);
                Position = Next - Gap;
                continue;
            }
            if (Done) break;
            if (!Reading) {
                Field.Expect(SectorSize);
                Reading = true;
            }
            if (!Field.Fill(P, End)) break;
            Reading = false;
            const uint32_t Sector = static_cast<uint32_t>(Position / SectorSize - 1);
            Position += SectorSize;
            if (!ReadSector(Sector)) return StructureAnswer::Broken();
            if (Pending.empty() && NextDifat == FreeSector) {
                if (!HasUsed) return StructureAnswer::Broken();
                Length = (uint64_t{HighestUsed} + 2) * SectorSize;
                Done = true;
            }
        }
        if (Done && Position >= Length) return StructureAnswer::EndsAt(Length);
        return StructureAnswer::Continue();
    }

private:
    // A FAT sector still to come: where it is, and which part of the table it holds.
    struct PendingFat {
        uint32_t Sector;
        uint32_t Index;
        bool operator>(const PendingFat& Other) const { return Sector > Other.Sector; }
    };

    // Offset of the next sector to read: the lowest pending FAT sector or the next DIFAT one.
    uint64_t NextOffset() const {
        uint32_t Next = NextDifat;
        if (!Pending.empty()) Next = std::min(Next, Pending.front().Sector);
        return (uint64_t{Next} + 1) * SectorSize;
    }

    bool ReadHeader() {
        const uint8_t* H = Field.Data();
        if (std::memcmp(H, Magic, 8) != 0 || Le16(H + 28) != 0xFFFE) return false;
        const uint16_t Major = Le16(H + 26), Shift = Le16(H + 30);
        if (!((Major == 3 && Shift == 9) || (Major == 4 && Shift == 12))) return false;
        if (Le16(H + 32) != 6) return false;  // mini sectors of 64 bytes
        SectorSize = uint32_t{1} << Shift;
        FatSectors = Le32(H + 44);
        NextDifat = Le32(H + 68);
        DifatSectors = Le32(H + 72);
        if (FatSectors == 0 || FatSectors > MostPending) return false;
        if (DifatSectors == 0) {
            if (NextDifat != EndOfChain && NextDifat != FreeSector) return false;
            NextDifat = FreeSector;
        } else if (NextDifat > LastRegular) {
            return false;
        }
        Position = 512;
        for (int I = 0; I < 109; ++I)
            if (!AddFat(Le32(H + 76 + 4 * I))) return false;
        return DifatSectors > 0 || Listed == FatSectors;
    }

    // Notes the next FAT sector number listed by the header or a DIFAT sector.
    bool AddFat(uint32_t Sector) {
        if (Sector == FreeSector) return true;
        if (Sector > LastRegular || Listed == FatSectors) return false;
        // A sector already passed cannot be read any more.
        if ((uint64_t{Sector} + 1) * SectorSize < Position) return false;
        Pending.push_back({Sector, Listed++});
        std::push_heap(Pending.begin(), Pending.end(), std::greater<>());
        return true;
    }

    bool ReadSector(uint32_t Sector) {
        const uint8_t* S = Field.Data();
        const uint32_t Entries = SectorSize / 4;
        if (Sector == NextDifat) {
            // The last entry links to the next DIFAT sector; the chain must go forwards.
            for (uint32_t I = 0; I + 1 < Entries; ++I)
                if (!AddFat(Le32(S + 4 * I))) return false;
            const uint32_t Next = Le32(S + 4 * (Entries - 1));
            if (++DifatRead == DifatSectors) {
                if (Next != EndOfChain && Next != FreeSector) return false;
                if (Listed != FatSectors) return false;
                NextDifat = FreeSector;
            } else {
                if (Next > LastRegular || Next <= Sector) return false;
                NextDifat = Next;
            }
        }
        while (!Pending.empty() && Pending.front().Sector == Sector) {
            const uint32_t Index = Pending.front().Index;
            std::pop_heap(Pending.begin(), Pending.end(), std::greater<>());
            Pending.pop_back();
            for (uint32_t I = Entries; I-- > 0;) {
                if (Le32(S + 4 * I) == FreeSector) continue;
                const uint64_t Used = uint64_t{Index} * Entries + I;
                if (Used > LastRegular) return false;
                if (!HasUsed || Used > HighestUsed) HighestUsed = static_cast<uint32_t>(Used);
                HasUsed = true;
                break;
            }
        }
        return true;
    }

    FieldGather<4096> Field;
    std::vector<PendingFat> Pending;  // a heap, the lowest sector in front
    uint32_t SectorSize = 0;          // 0 until the header was read
    uint32_t FatSectors = 0, DifatSectors = 0, Listed = 0, DifatRead = 0;
    uint32_t NextDifat = FreeSector;
    uint32_t HighestUsed = 0;
    bool HasUsed = false;
    bool Reading = false;   // a sector is being gathered
    bool Done = false;      // every FAT sector was read: Length is known
    uint64_t Position = 0;  // offset of the next byte of the file
    uint64_t Length = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeOleReader() { return std::make_unique<OleReader>(); }
