// ELF (32 and 64 bits, either byte order): the file ends at the furthest of the header, the
// program header table, the section header table, every section's bytes (NOBITS sections
// take none) and every segment's bytes in the file. The two tables are read as the walk
// reaches them, in the order they lie; the bytes they point to are only counted. Other data
// is given up on at the next table entry read, where the header put the table: sections and
// segments are aligned to 0 or a power of two and lie within 256 TiB.
#include <algorithm>

#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureReaders.h"

namespace {

using record::Load16;
using record::Load32;
using record::Load64;

constexpr uint64_t LargestFile = 1ull << 48;
// Past 0xFF00 sections the count moves into section 0's size; more than this is no program.
constexpr uint64_t MostSections = 1u << 24;
constexpr uint32_t NoBits = 8;

struct Table {
    uint64_t Offset = 0;
    uint64_t Count = 0;
    uint32_t EntrySize = 0;
    bool Sections = false;
};

class ElfReader final : public FileStructureReader {
public:
    ElfReader() { Walk.Gather(16); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        Fed += Size;
        size_t Pos = 0;
        while (const uint8_t* Record = Walk.Next(Data, Size, Pos)) {
            ReadUpTo = Walk.Position();
            bool Good;
            switch (Step) {
                case Expect::Ident:
                    Good = ReadIdent(Record);
                    break;
                case Expect::Header:
                    Good = ReadHeader(Record);
                    break;
                case Expect::Entry:
                    Good = ReadEntry(Record);
                    break;
                default:
                    Good = false;
                    break;
            }
            if (!Good) return StructureAnswer::Broken();
        }
        if (Step == Expect::Done && Fed >= Extent) return StructureAnswer::EndsAt(Extent);
        return StructureAnswer::Continue();
    }

    // Checked when the furthest byte is one the walk read (a table, a directory at the
    // end), not one only counted from an offset and a size read earlier: a cut file's
    // early fields still claim its old length.
    bool EndChecked() const override { return ReadUpTo == Extent; }
    // The next record to read, or the furthest byte counted so far (a section's or a segment's
    // end), whichever lies further.
    uint64_t Claimed() const override { return std::max(Walk.NextAt(), Extent); }

private:
    enum class Expect { Ident, Header, Entry, Done };

    bool ReadIdent(const uint8_t* Ident) {
        if (std::memcmp(Ident,
                        "\x7F"
                        "ELF",
                        4) != 0)
            return false;
        if (Ident[4] != 1 && Ident[4] != 2) return false;
        if (Ident[5] != 1 && Ident[5] != 2) return false;
        if (Ident[6] != 1) return false;
        Wide = Ident[4] == 2;
        Big = Ident[5] == 2;
        Step = Expect::Header;
        Walk.Gather(Wide ? 64 - 16 : 52 - 16);
        return true;
    }

    // The rest of the file header, from offset 16.
    bool ReadHeader(const uint8_t* Rest) {
        // The offsets below are those of the whole header, which starts 16 bytes before Rest.
        const auto Header = [Rest](size_t Offset) { return Rest + (Offset - 16); };
        if (Load32(Header(20), Big) != 1) return false;
        const uint64_t ProgramOffset = Wide ? Load64(Header(32), Big) : Load32(Header(28), Big);
        const uint64_t SectionOffset = Wide ? Load64(Header(40), Big) : Load32(Header(32), Big);
        const uint8_t* Sizes = Header(Wide ? 52 : 40);
        const uint16_t HeaderSize = Load16(Sizes, Big);
        Tables[0] = {ProgramOffset, Load16(Sizes + 4, Big), Load16(Sizes + 2, Big), false};
        Tables[1] = {SectionOffset, Load16(Sizes + 8, Big), Load16(Sizes + 6, Big), true};
        if (HeaderSize != (Wide ? 64 : 52)) return false;
        Extent = HeaderSize;
        TableCount = 0;
        for (const Table& T : Tables) {
            if (T.Offset == 0) continue;  // no such table
            if (T.EntrySize != (T.Sections ? (Wide ? 64u : 40u) : (Wide ? 56u : 32u))) return false;
            // A section count of 0 with a table means the count is in section 0's size.
            const uint64_t Count = T.Count == 0 && T.Sections ? 1 : T.Count;
            if (T.Offset < HeaderSize || !Extend(T.Offset, Count * T.EntrySize)) return false;
            if (Count > 0) Pending[TableCount++] = T;
        }
        if (TableCount == 2 && Pending[1].Offset < Pending[0].Offset)
            std::swap(Pending[0], Pending[1]);
        Current = 0;
        return StartTable();
    }

    bool StartTable() {
        if (Current == TableCount) {
            Step = Expect::Done;
            return true;
        }
        Table& T = Pending[Current];
        if (T.Offset < Walk.NextAt()) return false;  // the tables overlap
        Walk.SkipTo(T.Offset);
        Walk.Gather(T.EntrySize);
        Step = Expect::Entry;
        Entry = 0;
        ImplicitCount = T.Sections && T.Count == 0;
        if (ImplicitCount) T.Count = 1;
        return true;
    }

    bool ReadEntry(const uint8_t* E) {
        Table& T = Pending[Current];
        // Sections and segments are aligned to 0 (none) or a power of two: other data read as
        // a table fails this in its first entries.
        const uint64_t Align = T.Sections ? (Wide ? Load64(E + 48, Big) : Load32(E + 32, Big))
                                          : (Wide ? Load64(E + 48, Big) : Load32(E + 28, Big));
        if ((Align & (Align - 1)) != 0) return false;
        if (T.Sections) {
            const uint32_t Type = Load32(E + 4, Big);
            const uint64_t Offset = Wide ? Load64(E + 24, Big) : Load32(E + 16, Big);
            const uint64_t Bytes = Wide ? Load64(E + 32, Big) : Load32(E + 20, Big);
            if (Entry == 0 && ImplicitCount) {
                if (Bytes < 0xFF00 || Bytes > MostSections) return false;
                T.Count = Bytes;
                if (!Extend(T.Offset, T.Count * T.EntrySize)) return false;
            } else if (Type != 0 && Type != NoBits && !Extend(Offset, Bytes)) {
                return false;
            }
        } else {
            const uint64_t Offset = Wide ? Load64(E + 8, Big) : Load32(E + 4, Big);
            const uint64_t Bytes = Wide ? Load64(E + 32, Big) : Load32(E + 16, Big);
            if (!Extend(Offset, Bytes)) return false;
        }
        if (++Entry < T.Count) {
            Walk.Gather(T.EntrySize);
            return true;
        }
        ++Current;
        return StartTable();
    }

    // Counts Bytes at Offset into the file's extent; false past any file's size.
    bool Extend(uint64_t Offset, uint64_t Bytes) {
        if (Offset > LargestFile || Bytes > LargestFile - Offset) return false;
        Extent = std::max(Extent, Offset + Bytes);
        return true;
    }

    record::RecordGatherer<64> Walk;
    Expect Step = Expect::Ident;
    bool Wide = false;
    bool Big = false;
    Table Tables[2];
    Table Pending[2];
    size_t TableCount = 0;
    size_t Current = 0;
    uint64_t Entry = 0;
    bool ImplicitCount = false;
    uint64_t ReadUpTo = 0;  // the end of the last record the walk read
    uint64_t Extent = 0;
    uint64_t Fed = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeElfReader() {
    return std::make_unique<ElfReader>();
}
