// OLE2 compound file (Office 97-2003 documents, MSI, MSG, ...): a header, then sectors of
// 512 or 4096 bytes. The file allocation table (FAT) says which sectors are used; the file
// ends after the highest used one. The FAT's own sectors are listed in the header (the first
// 109) and in a chain of DIFAT sectors. Both are read as they stream by: the reader keeps the
// numbers of the FAT sectors still to come (bounded), and for the last Window sectors that
// went by, the last entry each would mark used were it a FAT sector, since a DIFAT sector
// usually follows the FAT sectors it lists. A FAT sector listed after it left that window, a
// DIFAT chain that goes backwards or runs longer than the header says (so a loop ends) are
// Broken: the reader does not keep the file.
//
// Other data is given up on at the next FAT sector read, where the header or a DIFAT sector
// listed it (the file claims to reach past it): each entry must be free, end a chain, mark a
// FAT or DIFAT sector, or name a sector the table covers.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint8_t Magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t FreeSector = 0xFFFFFFFF, EndOfChain = 0xFFFFFFFE, FatMark = 0xFFFFFFFD,
                   DifatMark = 0xFFFFFFFC, LastRegular = 0xFFFFFFFA;
// FAT sectors waited for at once: 65536 sectors of FAT describe a file of at least 4 GiB.
constexpr size_t MostPending = 65536;
// Sectors remembered after they went by, for a FAT sector listed late (writers put the DIFAT
// sectors after the FAT sectors they list): 32 MiB of 512-byte sectors.
constexpr size_t Window = 65536;
constexpr uint16_t NoneUsed = 0xFFFF;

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
                Field.Expect(0);
                continue;
            }
            if (Done || Position < SectorSize) {
                // The rest of a 4096-byte header sector, or the sectors after the last FAT one.
                const uint64_t Next = Done ? Length : SectorSize;
                uint64_t Gap = Next - Position;
                SkipBytes(P, End, Gap);
                Position = Next - Gap;
                if (Done) break;
                continue;
            }
            // Every sector is looked at: a FAT sector may be listed only after it went by.
            const uint8_t* Sector = nullptr;
            if (Field.Size() == 0 && static_cast<size_t>(End - P) >= SectorSize) {
                Sector = P;
                P += SectorSize;
            } else {
                if (Field.Size() == 0) Field.Expect(SectorSize);
                if (!Field.Fill(P, End)) break;
                Sector = Field.Data();
                Field.Expect(0);
            }
            const uint32_t Number = static_cast<uint32_t>(Position / SectorSize - 1);
            Position += SectorSize;
            if (!ReadSector(Number, Sector)) return StructureAnswer::Broken();
            if (Pending.empty() && NextDifat == FreeSector) {
                if (!HasUsed) return StructureAnswer::Broken();
                Length = (uint64_t{HighestUsed} + 2) * SectorSize;
                if (Length < Position) return StructureAnswer::Broken();
                Done = true;
            }
        }
        if (Done && Position >= Length) return StructureAnswer::EndsAt(Length);
        return StructureAnswer::Continue();
    }

    // The file holds at least the header and every FAT and DIFAT sector the header counts,
    // and reaches past the furthest FAT or DIFAT sector listed so far; once every FAT sector
    // was read, its length.
    uint64_t Claimed() const override {
        if (Done) return Length;
        uint64_t Furthest = std::max(Position, Counted);
        if (!Pending.empty())
            Furthest = std::max(Furthest, (uint64_t{FurthestListed} + 2) * SectorSize);
        if (NextDifat != FreeSector)
            Furthest = std::max(Furthest, (uint64_t{NextDifat} + 2) * SectorSize);
        return Furthest;
    }

private:
    // A FAT sector still to come: where it is, and which part of the table it holds.
    struct PendingFat {
        uint32_t Sector;
        uint32_t Index;
        bool operator>(const PendingFat& Other) const { return Sector > Other.Sector; }
    };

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
        Counted = (uint64_t{FatSectors} + DifatSectors + 1) * SectorSize;
        Summaries.assign(std::min<size_t>(Window, FatSectors * (SectorSize / 4u)), NoneUsed);
        for (int I = 0; I < 109; ++I)
            if (!AddFat(Le32(H + 76 + 4 * I))) return false;
        return DifatSectors > 0 || Listed == FatSectors;
    }

    // Notes the next FAT sector number listed by the header or a DIFAT sector.
    bool AddFat(uint32_t Sector) {
        if (Sector == FreeSector) return true;
        if (Sector > LastRegular || Listed == FatSectors) return false;
        const uint32_t Index = Listed++;
        if ((uint64_t{Sector} + 1) * SectorSize < Position) {
            // Already passed: what it said is known only while it is in the window.
            const uint64_t Passed = Position / SectorSize - 1;
            if (Passed - Sector > Summaries.size()) return false;
            NoteUsed(Index, Summaries[Sector % Summaries.size()]);
            return true;
        }
        FurthestListed = std::max(FurthestListed, Sector);
        Pending.push_back({Sector, Index});
        std::push_heap(Pending.begin(), Pending.end(), std::greater<>());
        return true;
    }

    // The entries of one FAT sector (the Index-th) up to the last used one, LastUsed.
    bool NoteUsed(uint32_t Index, uint16_t LastUsed) {
        if (LastUsed == NoneUsed) return true;
        const uint64_t Used = uint64_t{Index} * (SectorSize / 4) + LastUsed;
        if (Used > LastRegular) return false;
        if (!HasUsed || Used > HighestUsed) HighestUsed = static_cast<uint32_t>(Used);
        HasUsed = true;
        return true;
    }

    bool ReadSector(uint32_t Sector, const uint8_t* S) {
        const uint32_t Entries = SectorSize / 4;
        // The last entry that is not free, were this a FAT sector; usually the very last.
        uint16_t LastUsed = NoneUsed;
        for (uint32_t I = Entries; I-- > 0;) {
            if (Le32(S + 4 * I) != FreeSector) {
                LastUsed = static_cast<uint16_t>(I);
                break;
            }
        }
        if (!Summaries.empty()) Summaries[Sector % Summaries.size()] = LastUsed;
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
        if (!Pending.empty() && Pending.front().Sector == Sector && !FatEntriesHold(S))
            return false;
        while (!Pending.empty() && Pending.front().Sector == Sector) {
            const uint32_t Index = Pending.front().Index;
            std::pop_heap(Pending.begin(), Pending.end(), std::greater<>());
            Pending.pop_back();
            if (!NoteUsed(Index, LastUsed)) return false;
        }
        return true;
    }

    // A FAT sector's entries: each is free, ends a chain, marks a FAT or DIFAT sector, or
    // names a sector the table covers, and no two name the same sector (a sector follows
    // one other in a chain at most). Other data read as a FAT sector, zeros included, fails
    // this at once.
    bool FatEntriesHold(const uint8_t* S) {
        const uint64_t Covered = uint64_t{FatSectors} * (SectorSize / 4);
        Named.clear();
        for (uint32_t I = 0; I < SectorSize / 4; ++I) {
            const uint32_t Entry = Le32(S + 4 * I);
            if (Entry < Covered) {
                Named.push_back(Entry);
            } else if (Entry != FreeSector && Entry != EndOfChain && Entry != FatMark &&
                       Entry != DifatMark) {
                return false;
            }
        }
        std::sort(Named.begin(), Named.end());
        return std::adjacent_find(Named.begin(), Named.end()) == Named.end();
    }

    std::vector<uint32_t> Named;  // the sectors a FAT sector names, to find one named twice
    FieldGather<4096> Field;
    // For the last Window sectors, the last entry that is not free (NoneUsed when all are).
    std::vector<uint16_t> Summaries;
    std::vector<PendingFat> Pending;  // a heap, the lowest sector in front
    uint32_t SectorSize = 0;          // 0 until the header was read
    uint32_t FatSectors = 0, DifatSectors = 0, Listed = 0, DifatRead = 0;
    uint32_t NextDifat = FreeSector;
    uint32_t HighestUsed = 0;
    uint32_t FurthestListed = 0;  // the furthest FAT sector listed and not yet read
    uint64_t Counted = 0;         // header, FAT and DIFAT sectors, as the header counts them
    bool HasUsed = false;
    bool Done = false;      // every FAT sector was read: Length is known
    uint64_t Position = 0;  // offset of the next byte of the file
    uint64_t Length = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeOleReader() {
    return std::make_unique<OleReader>();
}
