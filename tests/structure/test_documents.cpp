// The PDF, OLE2 compound file and SQLite readers over files written by Ghostscript, gsf,
// sqlite3 and python (incremental updates, linearized files, DIFAT chains, large databases)
// and over damaged ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/structure/StructureTestKit.h"
#include "tests/structure/ToolSamples.h"

namespace {

Bytes Text(const std::string& Text) {
    return Bytes(Text.begin(), Text.end());
}

// GTEST_SKIP returns from the whole test, so a family with no samples also skips every family
// listed after it.
TEST(DocumentStructures, ToolFilesEndAtTheirSize) {
    const struct {
        const char* Structure;
        const char* Extension;
        bool LooksAhead;
    } Families[] = {{"pdf", "pdf", true}, {"ole", "doc", false}, {"sqlite", "sqlite", false}};
    for (const auto& Family : Families) {
        const auto Samples = ToolSamples({Family.Extension});
        if (Samples.empty()) GTEST_SKIP() << "no ." << Family.Extension << " samples";
        for (const auto& Sample : Samples)
            ExpectEndsAtOwnSize(Family.Structure, Sample, Family.LooksAhead);
    }
}

TEST(DocumentStructures, PdfEndsAfterTheLastUpdateBeforeOtherData) {
    const Bytes Update = Text("%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\r\n");
    // The stream's Length of 9 covers exactly "%%EOF\nxx\n" (5 + 1 + 2 + 1 bytes), so the inner
    // %%EOF lies inside stream data. Neither that %%EOF nor the first one, which a second update
    // follows, may end the file: the expected end is the last %%EOF.
    const Bytes TwoUpdates = Text(
        "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n2 0 obj\n<< /Length 9 >>\nstream\n%%EOF\nxx\n"
        "endstream\nendobj\n%%EOF\n");
    const struct {
        const char* Name;
        Bytes Data;
        StructureAnswer Expected;
    } Cases[] = {
        {"a CR LF after %%EOF", Followed(Update, 64, 0), StructureAnswer::EndsAt(Update.size())},
        {"another PDF right after",
         [&] {
             // A second PDF header right after the first file's %%EOF ends that file there, at the
             // size of one copy.
             Bytes Two = Update;
             Two.insert(Two.end(), Update.begin(), Update.end());
             return Two;
         }(),
         StructureAnswer::EndsAt(Update.size())},
        {"an update, and %%EOF inside a stream", Followed(TwoUpdates, 64, 0xFF),
         StructureAnswer::EndsAt(TwoUpdates.size())},
        {"spaces only after %%EOF", Followed(Update, 200, ' '),
         StructureAnswer::EndsAt(Update.size())},
        {"no %%EOF at all", Followed(Text("%PDF-1.4\n"), 4096, 0), StructureAnswer::Continue()},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The whole answer is compared, so a case with the right state but a different length also
        // fails.
        EXPECT_EQ(FeedEverySplit("pdf", Case.Data), Case.Expected);
    }
}

// A version 3 compound file header with the given FAT sectors and DIFAT start and count.
Bytes OleHeader(uint32_t FatSectors, uint32_t FirstDifat, uint32_t DifatSectors) {
    // A header of 512 bytes whose DIFAT slots are all free unless a caller overwrites them. The
    // remaining fields in the first 76 bytes are zero.
    Bytes H(512, 0);
    const uint8_t Magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(H.data(), Magic, 8);
    auto Put16 = [&](size_t At, uint16_t V) { H[At] = V & 0xFF, H[At + 1] = V >> 8; };
    auto Put32 = [&](size_t At, uint32_t V) {
        for (int I = 0; I < 4; ++I) H[At + I] = static_cast<uint8_t>(V >> (8 * I));
    };
    // Major version 3 with a sector shift of 9 gives 512-byte sectors; the mini sector shift of 6
    // gives 64-byte mini sectors.
    Put16(24, 0x3E), Put16(26, 3), Put16(28, 0xFFFE), Put16(30, 9), Put16(32, 6);
    Put32(44, FatSectors), Put32(68, FirstDifat), Put32(72, DifatSectors);
    // Each of the 109 DIFAT slots in the header is set to 0xFFFFFFFF, the free marker, so the
    // header names no FAT sector of its own.
    for (int I = 0; I < 109; ++I) Put32(76 + 4 * I, 0xFFFFFFFF);
    return H;
}

TEST(DocumentStructures, DamagedCompoundFilesAndDatabasesAreBrokenOrWait) {
    // Slot 0 becomes sector 0, the first 512 bytes after the header. The 0xFF bytes that follow it
    // read as FAT entries that are all free.
    Bytes FreeFat = OleHeader(1, 0xFFFFFFFE, 0);  // FAT sector 0
    FreeFat[76] = 0, FreeFat[77] = FreeFat[78] = FreeFat[79] = 0;
    // There are 110 FAT sectors: slots 0 to 108 name sectors 1 to 109 (only the low byte is set,
    // so I + 1 fits). The 110th must come from DIFAT sector 0, appended after the header, whose
    // next link points back to sector 0.
    Bytes DifatLoop = OleHeader(110, 0, 2);  // a DIFAT sector that points back to itself
    for (int I = 0; I < 109; ++I) DifatLoop[76 + 4 * I] = static_cast<uint8_t>(I + 1);
    for (int I = 0; I < 109; ++I)
        DifatLoop[77 + 4 * I] = DifatLoop[78 + 4 * I] = DifatLoop[79 + 4 * I] = 0;
    // All 127 entries of this DIFAT sector are free. Its last 4 bytes hold the link to the next
    // DIFAT sector.
    Bytes Difat(512, 0xFF);
    Difat[508] = Difat[509] = Difat[510] = Difat[511] = 0;  // next DIFAT sector: 0, itself
    DifatLoop.insert(DifatLoop.end(), Difat.begin(), Difat.end());
    Bytes Sqlite = Text("SQLite format 3");
    Sqlite.resize(100, 0);
    // The page size is big-endian at 16-17 (0x1000 = 4096). The versions and payload fractions are
    // set to 1, 1, 64 and 32.
    Sqlite[16] = 0x10, Sqlite[18] = Sqlite[19] = 1, Sqlite[21] = 64, Sqlite[22] = Sqlite[23] = 32;
    // Only the low bytes are written: change counter 5, page count 3, version-valid-for 4. Because
    // 4 is not 5, the page count of 3 is stale, and the reader must answer Broken rather than
    // trust it.
    Sqlite[27] = 5, Sqlite[31] = 3, Sqlite[95] = 4;  // change counter 5, valid-for 4
    // The OLE count 0xFFFFFFF0 names about four billion FAT sectors, far more than the data that
    // follows.
    const struct {
        const char* Structure;
        const char* Name;
        Bytes Data;
        StructureState Expected;
    } Cases[] = {
        {"ole", "a header that lists no FAT sector", Followed(OleHeader(1, 0xFFFFFFFE, 0), 2048, 0),
         StructureState::Broken},
        {"ole", "a FAT of 4 GiB of sectors",
         Followed(OleHeader(0xFFFFFFF0, 0xFFFFFFFE, 0), 2048, 0), StructureState::Broken},
        {"ole", "a DIFAT chain that loops", Followed(DifatLoop, 60000, 0xFF),
         StructureState::Broken},
        {"ole", "a FAT of nothing but free sectors", Followed(FreeFat, 512, 0xFF),
         StructureState::Broken},
        {"sqlite", "a page count not kept current", Followed(Sqlite, 8192, 0),
         StructureState::Broken},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Structure) + ": " + Case.Name);
        // Only the state is compared here, not the length.
        EXPECT_EQ(FeedEverySplit(Case.Structure, Case.Data).State, Case.Expected);
    }
}

}  // namespace
