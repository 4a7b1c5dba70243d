// The Windows program walk over programs by the MinGW-w64 compiler and hand-made PE32 and
// PE32+ files (the catalogue's hand-made sample is a header followed by noise).
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

// A section's size and position in the file; Pe writes both into the section header, and their sum
// can push out the end of the file.
struct PeSection {
    uint32_t RawSize;
    uint32_t RawOffset;
};

// The default is a PE32 with its header at 0x80 and two sections ending at 0x600 and 0x700, with
// no certificate table and no symbols. StringTableSize is written only when SymbolTable is not
// zero.
struct PeLayout {
    bool Wide = false;
    std::vector<PeSection> Sections = {{0x200, 0x400}, {0x100, 0x600}};
    uint32_t CertificateOffset = 0;
    uint32_t CertificateSize = 0;
    uint32_t SymbolTable = 0;
    uint32_t Symbols = 0;
    uint32_t StringTableSize = 4;
    uint32_t PeOffset = 0x80;
    const char* Signature = "PE\0\0";
};

// The headers, then filler up to the furthest byte the headers refer to, with the string
// table's size in place.
Bytes Pe(const PeLayout& L) {
    Writer W;
    // Two bytes of "MZ" and 0x3A filler bytes put the PE header's offset at 0x3C, the byte range
    // the Far case below patches.
    W.Raw("MZ").Fill(0x3A).Le(L.PeOffset, 4);
    W.Fill(L.PeOffset - W.Size());
    W.Raw(std::string_view(L.Signature, 4)).Le(L.Wide ? 0x8664 : 0x14C, 2).Le(L.Sections.size(), 2);
    // Time stamp, symbol table offset and count, then an optional header size that matches the 2 +
    // 238 or 2 + 222 bytes written next.
    W.Le(0, 4).Le(L.SymbolTable, 4).Le(L.Symbols, 4).Le(L.Wide ? 240 : 224, 2).Le(0x22, 2);
    const size_t Optional = W.Size();
    W.Le(L.Wide ? 0x20B : 0x10B, 2).Fill(L.Wide ? 238 : 222);
    W.PatchLe(Optional + 60, 0x400, 4);  // SizeOfHeaders
    // NumberOfRvaAndSizes sits 92 bytes into a PE32 optional header and 108 bytes into a PE32+
    // one. The certificate table is directory 4, so it lies after the 4-byte count and four 8-byte
    // entries.
    const size_t Count = Optional + (L.Wide ? 108 : 92);
    W.PatchLe(Count, 16, 4);
    W.PatchLe(Count + 4 + 8 * 4, L.CertificateOffset, 4);
    W.PatchLe(Count + 4 + 8 * 4 + 4, L.CertificateSize, 4);
    // The end starts at SizeOfHeaders, so with no section reaching further the file is 0x400 bytes
    // long.
    uint64_t End = 0x400;
    for (const PeSection& S : L.Sections) {
        W.Raw(std::string_view(".sect\0\0\0", 8))
            .Fill(8)
            .Le(S.RawSize, 4)
            .Le(S.RawOffset, 4)
            .Fill(16);
        End = std::max<uint64_t>(End, uint64_t{S.RawOffset} + S.RawSize);
    }
    End = std::max<uint64_t>(End, uint64_t{L.CertificateOffset} + L.CertificateSize);
    // Symbols are 18 bytes each, and the string table follows them. For example, 0x700 + 10 * 18
    // gives 0x7B4, and a table of 50 bytes ends at 0x7E6.
    const uint64_t Strings = uint64_t{L.SymbolTable} + uint64_t{L.Symbols} * 18;
    // At least 4 bytes, because the string table's own size field needs them even when it claims
    // 2.
    if (L.SymbolTable) End = std::max<uint64_t>(End, Strings + std::max(4u, L.StringTableSize));
    // An end of 1 MiB or more gets no filler, so the file stops after the headers.
    if (End < (1u << 20)) W.Fill(End - W.Size(), 0x90);
    if (L.SymbolTable && Strings + 4 <= W.Size()) W.PatchLe(Strings, L.StringTableSize, 4);
    return W.Out;
}

}  // namespace

TEST(PeStructure, NoiseBehindTheHeaderIsHandled) {
    for (const auto& File : HandmadeOf({"exe"})) ExpectNoiseHandled("pe", File);
}

// Programs and a library by the MinGW-w64 compiler: stripped, and with debug sections and the
// symbol and string tables behind the last section.
TEST(PeStructure, MinGwProgramsEndAtTheirSize) {
    const auto Files = Of({"exe"});
    if (Files.empty())
        GTEST_SKIP() << "the MinGW-w64 compiler (gcc-mingw-w64-x86-64) is not installed";
    for (const auto& File : Files) ExpectEndsAtSize("pe", File);
}

TEST(PeStructure, HandMadePrograms) {
    PeLayout Wide;
    Wide.Wide = true;
    PeLayout Signed;
    Signed.CertificateOffset = 0x700;
    Signed.CertificateSize = 0x300;
    PeLayout Symbols;
    Symbols.SymbolTable = 0x700;
    Symbols.Symbols = 10;
    Symbols.StringTableSize = 50;
    PeLayout Empty;
    Empty.Sections = {{0, 0}, {0x100, 0x400}};
    // Each well-formed layout must end exactly at its size, alone and with 0xCC bytes after it.
    for (const auto& [Name, Layout] : {std::pair{"PE32", PeLayout{}},
                                       {"PE32+", Wide},
                                       {"certificate table", Signed},
                                       {"COFF symbols and strings", Symbols},
                                       {"section without raw data", Empty}}) {
        SCOPED_TRACE(Name);
        const Bytes File = Pe(Layout);
        EXPECT_EQ(FeedEverySplit("pe", File), StructureAnswer::EndsAt(File.size()));
        EXPECT_EQ(FeedEverySplit("pe", Followed(File, 4096, 0xCC)),
                  StructureAnswer::EndsAt(File.size()));
    }
    PeLayout NotPe;
    NotPe.Signature = "NE\0\0";
    PeLayout FarHeader;
    FarHeader.PeOffset = 0x7FFFFFF0;
    PeLayout NoSections;
    NoSections.Sections = {};
    PeLayout HugeSection;
    HugeSection.Sections = {{0xFFFFFF00, 0xFFFFFF00}};
    PeLayout ShortStrings = Symbols;
    ShortStrings.StringTableSize = 2;
    const Bytes Whole = Pe(PeLayout{});
    ExpectAnswers("pe", {
                            {"no PE signature", Pe(NotPe), Broken},

                            {"no sections", Pe(NoSections), Broken},
                            {"section of 4 GiB", Pe(HugeSection), Continues},
                            {"string table shorter than its size field", Pe(ShortStrings), Broken},
                            {"truncated", Bytes(Whole.begin(), Whole.end() - 1), Continues},
                        });
    Bytes Far = Whole;
    // This raises the top byte of the offset at 0x3C, which turns 0x80 into 0x7F000080.
    Far[0x3C + 3] = 0x7F;  // the PE header 2 GiB away
    EXPECT_EQ(FeedEverySplit("pe", Far), Broken);
}
