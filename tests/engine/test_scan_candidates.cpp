// Files cut at their end next to damaged files: a header met inside a file whose structure has
// not ended is kept as a candidate, and becomes a file of its own unless the file ends with a
// checked end beyond it. Small PNG and GIF layouts stand for damaged and intact files, 'A'
// headers for a format without a structure.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/FileTypes.h"
#include "tests/engine/ScanTestKit.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t Sector = 512;

void AddFormat(const char* Title, const char* Prefix, const char* Extension, const char* Script,
               const char* FileEnd) {
    auto Format = std::make_unique<TFormat>();
    Format->Title = Title;
    Format->Order = DataStorage->Formats.Count() + 1;
    Format->FilePrefix = Prefix;
    Format->FileExtension = Extension;
    Format->Search = true;
    Format->ScanBytes = Script;
    Format->FileEnd = FileEnd;
    DataStorage->Formats.Add(std::move(Format));
}

void Be32(Bytes& Out, uint32_t Value) {
    for (int Shift = 24; Shift >= 0; Shift -= 8)
        Out.push_back(static_cast<uint8_t>(Value >> Shift));
}

// A PNG: signature, IHDR, a private chunk of Data (claiming Claimed bytes when given), IEND.
Bytes Png(const Bytes& Data, uint32_t Claimed = 0) {
    Bytes Out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Be32(Out, 13);
    Out.insert(Out.end(), {'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    Be32(Out, 0x12345678);  // CRC: the reader follows lengths, not sums
    Be32(Out, Claimed != 0 ? Claimed : static_cast<uint32_t>(Data.size()));
    Out.insert(Out.end(), {'p', 'r', 'V', 't'});
    Out.insert(Out.end(), Data.begin(), Data.end());
    Be32(Out, 0x12345678);
    Be32(Out, 0);
    Out.insert(Out.end(), {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return Out;
}

// A GIF of one picture of 100 x 100 pixels whose LZW data is Data (in sub-blocks of 255),
// ended by its trailer.
Bytes Gif(const Bytes& Data) {
    Bytes Out = {'G', 'I', 'F', '8', '9', 'a', 100, 0, 100, 0, 0, 0, 0};
    Out.insert(Out.end(), {0x2C, 0, 0, 0, 0, 100, 0, 100, 0, 0, 2});
    for (size_t At = 0; At < Data.size(); At += 255) {
        const size_t Size = std::min<size_t>(255, Data.size() - At);
        Out.push_back(static_cast<uint8_t>(Size));
        Out.insert(Out.end(), Data.begin() + static_cast<std::ptrdiff_t>(At),
                   Data.begin() + static_cast<std::ptrdiff_t>(At + Size));
    }
    Out.push_back(0);
    Out.push_back(0x3B);
    return Out;
}

// Filler bytes that no header matches and no chunk header reads as letters.
Bytes Filler(size_t Size) {
    Bytes Out(Size);
    for (size_t i = 0; i < Size; ++i) Out[i] = static_cast<uint8_t>(0x80 + (i * 7) % 61);
    return Out;
}

// Data with "AAA" at Offset.
Bytes WithHeaderAt(Bytes Data, size_t Offset) {
    std::memcpy(Data.data() + Offset, "AAA", 3);
    return Data;
}

struct Placed {
    uint64_t Sector;
    Bytes Content;  // written from the sector's start; later pieces overwrite earlier ones
};

struct Expected {
    const char* Name;
    uint64_t Sector;  // where it starts
    uint64_t Length;  // bytes
    FileEnding Ending;
};

struct CandidateCase {
    const char* Label;
    uint64_t Sectors;
    std::vector<Placed> Pieces;
    std::vector<Expected> Files;  // in the order the outcome lists them
    // Bytes written for candidates beyond the files' own: copied out of the enclosing file,
    // or held by it past its end and given up.
    uint64_t CandidateBytes;
    uint64_t UndecidedLimit = DefaultUndecidedLimit;
    // Names already in the destination; the scan asks before each, and the answer is No.
    std::vector<std::string> Declined = {};
};

const char* EndingText(FileEnding Ending) {
    switch (Ending) {
        case FileEnding::CheckedEnd:
            return "CheckedEnd";
        case FileEnding::UncheckedEnd:
            return "UncheckedEnd";
        case FileEnding::NextHeader:
            return "NextHeader";
        case FileEnding::Broken:
            return "Broken";
        case FileEnding::EndOfDrive:
            return "EndOfDrive";
        case FileEnding::Bound:
            return "Bound";
    }
    return "?";
}

std::string Describe(const std::string& Name, uint64_t Offset, uint64_t Length, FileEnding Ending) {
    return Name + " at " + std::to_string(Offset) + " +" + std::to_string(Length) + " " +
           EndingText(Ending);
}

const Bytes IntactPng = Png(Filler(600));  // 2 sectors
const size_t IntactPngSize = IntactPng.size();
// A PNG cut after its first sector: its private chunk claims Claimed bytes, so its reader
// passes over what follows and then finds no chunk header.
Bytes DamagedPng(uint32_t Claimed = 3000) {
    Bytes Whole = Png(Filler(600), Claimed);
    Whole.resize(Sector);
    return Whole;
}

const CandidateCase Cases[] = {
    {"BrokenFileGivesBackEveryHeaderItPassedOver",
     16,
     {{1, DamagedPng()}, {2, {'A', 'A', 'A'}}, {4, IntactPng}, {7, {'A', 'A', 'A'}}},
     {{"a2.aaa", 2, 2 * Sector, FileEnding::NextHeader},
      {"png3.png", 4, IntactPngSize, FileEnding::CheckedEnd},
      {"png1.png", 1, Sector, FileEnding::Broken},
      {"a4.aaa", 7, 9 * Sector, FileEnding::EndOfDrive}},
     // Cut back at sector 2 when sector 6 broke it: sectors 2 to 6 went to files again or
     // were given up (sector 6, between the PNG's end and the next header).
     5 * Sector},
    {"DamagedFileInsideADamagedFile",
     20,
     {{1, DamagedPng()}, {3, DamagedPng()}, {5, {'A', 'A', 'A'}}, {8, IntactPng}},
     {{"png1.png", 1, 2 * Sector, FileEnding::Broken},
      {"a3.aaa", 5, 3 * Sector, FileEnding::NextHeader},
      {"png2.png", 3, 2 * Sector, FileEnding::Broken},
      {"png4.png", 8, IntactPngSize, FileEnding::CheckedEnd}},
     // Sectors 3 to 6 copied when the first broke, 5 to 8 when the second did.
     8 * Sector},
    // The first file breaks while the second, also damaged, still goes on: the second keeps
    // the header after it and breaks there in turn.
    {"DamagedFileGoesOnWithTheHeadersAfterIt",
     16,
     {{1, DamagedPng()}, {2, {'A', 'A', 'A'}}, {3, DamagedPng()}, {6, {'A', 'A', 'A'}}},
     {{"a2.aaa", 2, Sector, FileEnding::NextHeader},
      {"png1.png", 1, Sector, FileEnding::Broken},
      {"png3.png", 3, 3 * Sector, FileEnding::Broken},
      {"a4.aaa", 6, 10 * Sector, FileEnding::EndOfDrive}},
     8 * Sector},
    // The chunk's data and CRC end 4 bytes before the drive's end: the next chunk's header
    // never comes.
    {"UndecidedAtTheEndOfTheDriveIsCutBackAtItsFirstHeader",
     9,
     {{1, DamagedPng(8 * Sector - 41 - 4 - 4)}, {3, IntactPng}},
     {{"png2.png", 3, IntactPngSize, FileEnding::CheckedEnd},
      {"png1.png", 1, 2 * Sector, FileEnding::EndOfDrive}},
     // The second PNG copied, the rest of sectors 3 to 8 given up.
     6 * Sector},
    // A claim 4 bytes longer than the drive: broken at its header, so it runs to the next one.
    {"ClaimPastTheEndOfTheDriveBreaksAtOnce",
     9,
     {{1, DamagedPng(8 * Sector - 41 - 4 + 4)}, {3, IntactPng}},
     {{"png1.png", 1, 2 * Sector, FileEnding::Broken},
      {"png2.png", 3, IntactPngSize, FileEnding::CheckedEnd}},
     0},
    {"UndecidedForLongerThanTheBoundIsCutBack",
     16,
     {{1, DamagedPng()}, {2, {'A', 'A', 'A'}}, {5, IntactPng}},
     {{"a2.aaa", 2, 3 * Sector, FileEnding::NextHeader},
      {"png1.png", 1, Sector, FileEnding::Bound},
      {"png3.png", 5, IntactPngSize, FileEnding::CheckedEnd}},
     4 * Sector,
     3 * Sector},
    {"CheckedEndTakesInTheHeadersInside",
     12,
     {{1, Png(WithHeaderAt(WithHeaderAt(Filler(2000), Sector - 41), 3 * Sector - 41))},
      {7, IntactPng}},
     {{"png1.png", 1, Png(Filler(2000)).size(), FileEnding::CheckedEnd},
      {"png2.png", 7, IntactPngSize, FileEnding::CheckedEnd}},
     0},
    // A whole PNG overwrote the middle of another one in place: the outer one's lengths still
    // agree, and the inner one is a file on its own too.
    {"WholeFileInsideACheckedOneIsAlsoAFileOfItsOwn",
     12,
     {{1, Png(Filler(2000))}, {3, IntactPng}},
     {{"png2.png", 3, IntactPngSize, FileEnding::CheckedEnd},
      {"png1.png", 1, Png(Filler(2000)).size(), FileEnding::CheckedEnd}},
     IntactPngSize},
    {"UncheckedEndKeepsTheHeadersInsideAsFiles",
     12,
     // Data byte 996 lies at the file's byte 1024: 24 bytes before the data, and a length
     // byte before each 255.
     {{1, Gif(WithHeaderAt(Filler(1500), 996))}, {6, IntactPng}},
     {{"gif1.gif", 1, Gif(Filler(1500)).size(), FileEnding::UncheckedEnd},
      {"a2.aaa", 3, 3 * Sector, FileEnding::NextHeader},
      {"png3.png", 6, IntactPngSize, FileEnding::CheckedEnd}},
     Sector},
    // The user keeps the file already named png3.png: as with the header-to-header rule, the
    // header that damaged file passed over still starts a file (the declined name's number
    // is skipped, so a5).
    {"DeclinedNameLeavesTheHeadersAfterItAsFiles",
     16,
     {{1, DamagedPng()}, {2, {'A', 'A', 'A'}}, {3, DamagedPng()}, {6, {'A', 'A', 'A'}}},
     {{"a2.aaa", 2, Sector, FileEnding::NextHeader},
      {"png1.png", 1, Sector, FileEnding::Broken},
      {"a5.aaa", 6, 10 * Sector, FileEnding::EndOfDrive}},
     // Sector 2 and sector 6 copied, sectors 3 to 5 given up.
     5 * Sector,
     DefaultUndecidedLimit,
     {"png3.png"}},
};

class ScanCandidates : public testing::TestWithParam<CandidateCase> {
protected:
    void SetUp() override {
        UseTestCatalogue();
        AddFormat("PNG", "png", "png", "0=#$89,1=#$50,2=#$4E,3=#$47", "png");
        AddFormat("GIF", "gif", "gif", "0=#$47,1=#$49,2=#$46,3=#$38", "gif");
    }
    TempFolder Dest;
};

TEST_P(ScanCandidates, EveryFileIsARunOfTheSourceEndedAsItsStructureTells) {
    const CandidateCase& Case = GetParam();
    Bytes Image = MakeImage(Case.Sectors, {});
    for (const Placed& Piece : Case.Pieces)
        std::copy(Piece.Content.begin(), Piece.Content.end(),
                  Image.begin() + static_cast<std::ptrdiff_t>(Piece.Sector * Sector));
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    Rig.Settings.CutAtEnd = true;
    Rig.Settings.SectorsToRead = 3;  // decisions fall across chunks too
    Rig.Settings.UndecidedLimit = Case.UndecidedLimit;
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingEvents Events;
    const Bytes Kept = {'k', 'e', 'p', 't'};
    if (!Case.Declined.empty()) {
        Rig.Settings.NameSearchLimit = 0;  // a taken name is asked about at once
        fs::create_directories(Dest / "out");
        for (const std::string& Name : Case.Declined) {
            WriteWholeFile(Dest / ("out/" + Name), Kept);
            Events.Answers.push_back(false);
        }
    }
    const ScanOutcome Outcome = Rig.Run(Events);
    ASSERT_EQ(Outcome.Ending, ScanEnding::Finished) << testing::PrintToString(Events.Log);
    EXPECT_EQ(Events.Questions.size(), Case.Declined.size());
    EXPECT_EQ(Outcome.CandidateBytes, Case.CandidateBytes);

    std::vector<std::string> Got, Want, Names;
    for (const RecoveredFile& File : Outcome.Files) {
        Got.push_back(Describe(File.Name, File.SourceOffset, File.Length, File.Ending));
        Names.push_back(File.Name);
        // Each file holds exactly its run of the source.
        const Bytes Run(
            Image.begin() + static_cast<std::ptrdiff_t>(File.SourceOffset),
            Image.begin() + static_cast<std::ptrdiff_t>(File.SourceOffset + File.Length));
        EXPECT_EQ(ReadWholeFile(Rig.File(File.Name)), Run) << File.Name;
    }
    for (const Expected& File : Case.Files)
        Want.push_back(Describe(File.Name, File.Sector * Sector, File.Length, File.Ending));
    EXPECT_EQ(Got, Want);
    for (const std::string& Name : Case.Declined) {
        EXPECT_EQ(ReadWholeFile(Dest / ("out/" + Name)), Kept) << Name;
        Names.push_back(Name);
    }
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(FolderEntries(Dest / "out"), Names);
    // A declined header still counts as found.
    EXPECT_EQ(Outcome.FilesFound, static_cast<int32_t>(Case.Files.size() + Case.Declined.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanCandidates, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<CandidateCase>& Info) {
                             return std::string(Info.param.Label);
                         });

}  // namespace
