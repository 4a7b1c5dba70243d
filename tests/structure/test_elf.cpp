// The ELF table walk over programs, objects and libraries made by the compiler here, and
// hand-made 32-bit big-endian files with sizes that cannot be.
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

struct Section {
    uint32_t Type;
    uint32_t Offset;
    uint32_t Size;
};

// A 32-bit big-endian ELF: header, one program header (segment at 52+32, SegmentSize bytes),
// data up to the section table at TableAt, then the section headers.
Bytes Elf32(uint32_t SegmentSize, uint32_t TableAt, std::initializer_list<Section> Sections,
            uint16_t SectionEntrySize = 40) {
    Writer W;
    W.Raw(
         "\x7F"
         "ELF")
        .U8(1)
        .U8(2)
        .U8(1)
        .Fill(9);
    W.Be(2, 2).Be(8, 2).Be(1, 4).Be(0, 4).Be(52, 4).Be(TableAt, 4).Be(0, 4);
    W.Be(52, 2).Be(32, 2).Be(1, 2).Be(SectionEntrySize, 2).Be(Sections.size(), 2).Be(0, 2);
    W.Be(1, 4).Be(84, 4).Fill(8).Be(SegmentSize, 4).Be(SegmentSize, 4).Fill(8);
    if (TableAt > W.Size()) W.Fill(TableAt - W.Size(), 0x66);
    for (const Section& S : Sections)
        W.Fill(4).Be(S.Type, 4).Fill(8).Be(S.Offset, 4).Be(S.Size, 4).Fill(16);
    return W.Out;
}

}  // namespace

TEST(ElfStructure, CompiledFilesEndAtTheirSize) {
    const auto Files = Of({"elf"});
    ASSERT_GE(Files.size(), 3u) << "cc makes the ELF samples";
    for (const auto& File : Files) ExpectEndsAtSize("elf", File);
}

TEST(ElfStructure, HandMadeBigEndianFiles) {
    const Bytes Plain = Elf32(100, 200, {{0, 0, 0}, {1, 84, 100}, {8, 184, 5000}});
    // A section's data behind the section table: the file ends with that section.
    const Bytes DataLast = Elf32(100, 200, {{0, 0, 0}, {1, 400, 60}});
    Bytes DataLastFed = DataLast;
    DataLastFed.resize(460, 0x77);
    ExpectAnswers(
        "elf",
        {
            {"NOBITS section counts nothing", Plain, StructureAnswer::EndsAt(Plain.size())},
            {"section data behind the table", DataLastFed, StructureAnswer::EndsAt(460)},
            {"section header entry of the wrong size", Elf32(100, 200, {{1, 84, 100}}, 44), Broken},
            {"section of 4 GiB", Elf32(100, 200, {{1, 0xFFFFFF00, 0xFFFF}}), Continues},
            {"section table inside the header", Elf32(100, 20, {{1, 84, 10}}), Broken},
            {"segment overlapping the section table", Elf32(100, 60, {{1, 84, 10}}), Broken},
            {"truncated", Bytes(Plain.begin(), Plain.end() - 1), Continues},
            {"not ELF", Bytes(100, 0x7F), Broken},
        });
}
