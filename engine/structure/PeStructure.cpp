// Windows programs (PE): the MZ header points to the PE header, whose section table gives
// each section's bytes in the file. The file ends at the furthest of the headers, the
// sections' raw data, the certificate table (data directory 4, the one entry that is a file
// offset) and an old-style COFF symbol table with its string table. Data appended behind all
// of these (an installer's payload, an overlay) is referred to by nothing and is not counted.
#include <algorithm>

#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureReaders.h"

namespace {

using record::Le16;
using record::Le32;

constexpr uint32_t LargestDosHeaderGap = 1u << 20;  // where e_lfanew may point
constexpr uint16_t MostSections = 96;               // the loader's own limit
constexpr size_t OptionalKept = 240;                // a PE32+ header with 16 directories
constexpr size_t CertificateDirectory = 4;

class PeReader final : public FileStructureReader {
public:
    PeReader() { Walk.Gather(64); }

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
    uint64_t Claimed() const override { return Walk.NextAt(); }

private:
    enum class Expect { DosHeader, PeHeader, Optional, Section, StringTable, Done };

    bool Take(const uint8_t* R) {
        switch (Step) {
            case Expect::DosHeader: {
                const uint32_t PeOffset = Le32(R + 0x3C);
                if (R[0] != 'M' || R[1] != 'Z' || PeOffset < 64 || PeOffset > LargestDosHeaderGap)
                    return false;
                Walk.SkipTo(PeOffset);
                Walk.Gather(24);
                Step = Expect::PeHeader;
                return true;
            }
            case Expect::PeHeader: {
                if (std::memcmp(R, "PE\0\0", 4) != 0) return false;
                const uint8_t* Coff = R + 4;
                Sections = Le16(Coff + 2);
                SymbolTable = Le32(Coff + 8);
                Symbols = Le32(Coff + 12);
                const uint16_t OptionalSize = Le16(Coff + 16);
                if (Sections == 0 || Sections > MostSections) return false;
                SectionTable = Walk.Position() + OptionalSize;
                if (OptionalSize == 0) return StartSections();
                Step = Expect::Optional;
                Walk.Gather(std::min<size_t>(OptionalSize, OptionalKept));
                KeptOptional = std::min<size_t>(OptionalSize, OptionalKept);
                return true;
            }
            case Expect::Optional:
                return ReadOptional(R) && StartSections();
            case Expect::Section: {
                const uint32_t RawSize = Le32(R + 16);
                const uint32_t RawOffset = Le32(R + 20);
                if (RawSize > 0 && RawOffset > 0) Extend(uint64_t{RawOffset} + RawSize);
                if (++Section < Sections) {
                    Walk.Gather(40);
                    return true;
                }
                return StartStringTable();
            }
            case Expect::StringTable: {
                const uint32_t Bytes = Le32(R);
                if (Bytes < 4) return false;
                Extend(Walk.Position() - 4 + Bytes);
                Step = Expect::Done;
                return true;
            }
            case Expect::Done:
                return true;
        }
        return false;
    }

    bool ReadOptional(const uint8_t* R) {
        if (KeptOptional < 2) return false;
        const uint16_t Magic = Le16(R);
        if (Magic != 0x10B && Magic != 0x20B && Magic != 0x107) return false;
        if (KeptOptional >= 64) Extend(Le32(R + 60));    // SizeOfHeaders
        const size_t Count = Magic == 0x20B ? 108 : 92;  // NumberOfRvaAndSizes
        const size_t Directories = Count + 4;
        if (KeptOptional < Directories + 8 * (CertificateDirectory + 1)) return true;
        if (Le32(R + Count) <= CertificateDirectory) return true;
        const uint8_t* Certificate = R + Directories + 8 * CertificateDirectory;
        const uint32_t Offset = Le32(Certificate);
        const uint32_t Bytes = Le32(Certificate + 4);
        if (Offset > 0 && Bytes > 0) Extend(uint64_t{Offset} + Bytes);
        return true;
    }

    bool StartSections() {
        if (SectionTable < Walk.NextAt()) return false;
        Walk.SkipTo(SectionTable);
        Extend(SectionTable + 40u * Sections);
        Section = 0;
        Step = Expect::Section;
        Walk.Gather(40);
        return true;
    }

    // The COFF symbol table (18 bytes a symbol) is followed by a string table that starts with
    // its own size.
    bool StartStringTable() {
        if (SymbolTable == 0 || Symbols == 0) {
            Step = Expect::Done;
            return true;
        }
        const uint64_t Strings = uint64_t{SymbolTable} + uint64_t{Symbols} * 18;
        if (Strings < Walk.NextAt()) return false;
        Extend(Strings + 4);
        Walk.SkipTo(Strings);
        Walk.Gather(4);
        Step = Expect::StringTable;
        return true;
    }

    void Extend(uint64_t End) { Extent = std::max(Extent, End); }

    record::RecordGatherer<OptionalKept> Walk;
    Expect Step = Expect::DosHeader;
    uint16_t Sections = 0;
    uint16_t Section = 0;
    uint32_t SymbolTable = 0;
    uint32_t Symbols = 0;
    uint64_t SectionTable = 0;
    size_t KeptOptional = 0;
    uint64_t ReadUpTo = 0;  // the end of the last record the walk read
    uint64_t Extent = 0;
    uint64_t Fed = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakePeReader() {
    return std::make_unique<PeReader>();
}
