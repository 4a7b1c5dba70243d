// Where files begin and end: headers at chosen sectors, chunk boundaries, taken names, Stop,
// a second scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/engine/ScanTestKit.h"

namespace {

struct ExpectedFile {
    std::string Name;
    uint64_t First;
    uint64_t Count;
};

struct LayoutCase {
    const char* Label;
    uint64_t Sectors;
    std::map<uint64_t, char> Headers;
    int32_t SectorsToRead;
    std::vector<std::string> Existing;  // taken before the scan; a trailing '/' makes a folder
    std::vector<ExpectedFile> Files;
};

class ScanLayout : public testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override { UseTestCatalogue(); }
    TempFolder Dest;
};

TEST_P(ScanLayout, EachHeaderStartsAFileThatRunsToTheNextHeader) {
    const LayoutCase& Case = GetParam();
    const std::vector<uint8_t> Image = MakeImage(Case.Sectors, Case.Headers);
    ScanRig Rig;
    Rig.Destination = Dest / "out";
    Rig.SectorsToRead = Case.SectorsToRead;
    ASSERT_TRUE(Rig.Attach(Image));
    fs::create_directories(Rig.Destination);
    std::vector<std::string> ExpectedNames;
    for (const std::string& Name : Case.Existing) {
        if (Name.back() == '/') {
            fs::create_directory(Rig.Destination + "/" + Name);
            ExpectedNames.push_back(Name.substr(0, Name.size() - 1));
        } else {
            WriteWholeFile(Rig.Destination + "/" + Name, {'o', 'l', 'd'});
            ExpectedNames.push_back(Name);
        }
    }

    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    std::vector<std::string> ExpectedLog = {std::string("Recovery started. Current disk ") +
                                            Rig.State.FDriveLetter + ":\\"};
    for (const ExpectedFile& File : Case.Files) {
        ExpectedLog.push_back("Recovering file: " + File.Name + "...");
        ExpectedNames.push_back(File.Name);
        EXPECT_EQ(ReadWholeFile(Rig.Destination + File.Name),
                  SectorsOf(Image, File.First, File.Count))
            << File.Name;
    }
    ExpectedLog.push_back("Recovery finished.");
    EXPECT_EQ(Display.Log, ExpectedLog);
    std::sort(ExpectedNames.begin(), ExpectedNames.end());
    EXPECT_EQ(FolderEntries(Rig.Destination), ExpectedNames);
    for (const std::string& Name : Case.Existing) {
        if (Name.back() != '/') {
            EXPECT_EQ(ReadWholeFile(Rig.Destination + Name).size(), 3u) << Name;
        }
    }
    EXPECT_EQ(Rig.State.FFilesFound, static_cast<int32_t>(Case.Files.size()));
    EXPECT_EQ(Display.FilesFoundShown, Rig.State.FFilesFound);
    EXPECT_TRUE(Display.Questions.empty());
    // Every sector was shown once, in order.
    ASSERT_EQ(Display.Sectors.size(), Case.Sectors + 1);  // and the "0" of the end steps
    for (uint64_t s = 0; s < Case.Sectors; ++s) EXPECT_EQ(Display.Sectors[s], s);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ScanLayout,
    testing::Values(
        LayoutCase{"NoHeaderAndASkippedFormat", 6, {{2, 'C'}}, 5000, {}, {}},
        LayoutCase{"HeaderInSectorZero", 6, {{0, 'A'}}, 5000, {}, {{"a1.aaa", 0, 6}}},
        LayoutCase{"AdjacentHeaders",
                   8,
                   {{2, 'A'}, {3, 'B'}},
                   5000,
                   {},
                   {{"a1.aaa", 2, 1}, {"b2.bbb", 3, 5}}},
        LayoutCase{"HeaderInLastSector",
                   10,
                   {{0, 'B'}, {9, 'A'}},
                   4,
                   {},
                   {{"b1.bbb", 0, 9}, {"a2.aaa", 9, 1}}},
        LayoutCase{"FilesAcrossChunksOf4And4And2",
                   10,
                   {{1, 'A'}, {4, 'B'}, {8, 'A'}},
                   4,
                   {},
                   {{"a1.aaa", 1, 3}, {"b2.bbb", 4, 4}, {"a3.aaa", 8, 2}}},
        LayoutCase{"SectorsToReadZeroReadsOneSectorAtATime",
                   5,
                   {{0, 'A'}, {3, 'A'}},
                   0,
                   {},
                   {{"a1.aaa", 0, 3}, {"a2.aaa", 3, 2}}},
        LayoutCase{"NegativeSectorsToRead", 3, {{1, 'B'}}, -7, {}, {{"b1.bbb", 1, 2}}},
        LayoutCase{"TakenNameMovesEveryLaterNumber",
                   6,
                   {{0, 'A'}, {3, 'A'}},
                   5000,
                   {"a1.aaa"},
                   {{"a2.aaa", 0, 3}, {"a3.aaa", 3, 3}}},
        LayoutCase{"SkipCountCarriesOver",
                   6,
                   {{0, 'A'}, {3, 'B'}, {4, 'A'}},
                   2,
                   {"a1.aaa", "b3.bbb", "a5.aaa"},
                   {{"a2.aaa", 0, 3}, {"b4.bbb", 3, 1}, {"a6.aaa", 4, 2}}},
        LayoutCase{"FolderTakesTheName", 4, {{0, 'A'}}, 5000, {"a1.aaa/"}, {{"a2.aaa", 0, 4}}}),
    [](const testing::TestParamInfo<LayoutCase>& Info) { return std::string(Info.param.Label); });

class ScanFlow : public testing::Test {
protected:
    void SetUp() override { UseTestCatalogue(); }
    TempFolder Dest;
};

TEST_F(ScanFlow, StopInTheMiddleOfAChunkFinishesThatChunk) {
    const std::vector<uint8_t> Image = MakeImage(12, {{0, 'A'}, {6, 'B'}});
    ScanRig Rig;
    Rig.Destination = Dest / "out";
    Rig.SectorsToRead = 4;
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingDisplay Display(Rig.State);
    Display.OnPump = [&] {
        if (Display.LastSector() == 5) Rig.State.FStopRequested = true;
    };
    Rig.Run(Display);

    const std::vector<std::string> ExpectedLog = {
        std::string("Recovery started. Current disk ") + Rig.State.FDriveLetter + ":\\",
        "Recovering file: a1.aaa...", "Recovering file: b2.bbb...", "Recovery cancelled."};
    EXPECT_EQ(Display.Log, ExpectedLog);
    // Sectors 4..7 form the chunk in which Stop came; nothing after it is read.
    EXPECT_EQ(ReadWholeFile(Rig.Destination + "a1.aaa"), SectorsOf(Image, 0, 6));
    EXPECT_EQ(ReadWholeFile(Rig.Destination + "b2.bbb"), SectorsOf(Image, 6, 2));
    EXPECT_EQ(Display.Sectors, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_FALSE(Rig.State.FScanning);
    EXPECT_TRUE(Rig.State.FScanDone);
}

TEST_F(ScanFlow, SecondScanKeepsTheLogAndNumbersFromOneAgain) {
    const std::vector<uint8_t> Image = MakeImage(4, {{1, 'A'}});
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingDisplay Display(Rig.State);
    Rig.Destination = Dest / "first";
    Rig.Run(Display);
    Rig.State.FStopRequested = true;  // left over from the first scan: a new scan clears it
    Rig.Destination = Dest / "second";
    Rig.Run(Display);

    const std::string Start =
        std::string("Recovery started. Current disk ") + Rig.State.FDriveLetter + ":\\";
    const std::vector<std::string> ExpectedLog = {
        Start, "Recovering file: a1.aaa...", "Recovery finished.",
        Start, "Recovering file: a1.aaa...", "Recovery finished."};
    EXPECT_EQ(Display.Log, ExpectedLog);
    EXPECT_EQ(ReadWholeFile(Dest / "second/a1.aaa"), SectorsOf(Image, 1, 3));
    EXPECT_EQ(Rig.State.FFilesFound, 1);
    EXPECT_TRUE(Rig.State.FScanDone);
}

// Creates Count empty files named a<First>.aaa ... in Folder.
void TakeNames(const std::string& Folder, int First, int Count) {
    for (int n = First; n < First + Count; ++n) {
        const std::string Name = Folder + "/a" + std::to_string(n) + ".aaa";
        const int Fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(Fd, 0) << Name;
        close(Fd);
    }
}

// After 100001 taken names in a row the search gives up and asks; No leaves the header
// without a file, Yes overwrites the last name tried.
TEST_F(ScanFlow, NameSearchGivesUpAfter100001TakenNamesAndAsks) {
    const std::vector<uint8_t> Image = MakeImage(6, {{0, 'A'}, {3, 'A'}});
    ScanRig Rig;
    Rig.Destination = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    fs::create_directories(Rig.Destination);
    TakeNames(Rig.Destination, 1, 100001);

    RecordingDisplay Display(Rig.State);
    Display.Answers = {false};
    Rig.Run(Display);

    const std::string Last = Rig.Destination + "a100001.aaa";
    ASSERT_EQ(Display.Questions.size(), 1u);
    EXPECT_EQ(Display.Questions[0],
              "File " + Last + " already exists. Are you shure you want to overwrite it?");
    const std::vector<std::string> ExpectedLog = {
        std::string("Recovery started. Current disk ") + Rig.State.FDriveLetter + ":\\",
        "Recovering file: a100001.aaa...", "Recovering file: a100003.aaa...", "Recovery finished."};
    EXPECT_EQ(Display.Log, ExpectedLog);
    EXPECT_EQ(Rig.State.FFilesFound, 2);  // the declined header still counts
    EXPECT_TRUE(ReadWholeFile(Last).empty());
    EXPECT_EQ(ReadWholeFile(Rig.Destination + "a100003.aaa"), SectorsOf(Image, 3, 3));
    EXPECT_EQ(FolderEntries(Rig.Destination).size(), 100002u);

    // The next scan starts its search afresh; this time the answer is Yes.
    fs::remove(Rig.Destination + "a100003.aaa");
    Display.Answers = {true};
    Rig.Run(Display);
    EXPECT_EQ(Display.Questions.size(), 2u);
    EXPECT_EQ(ReadWholeFile(Last), SectorsOf(Image, 0, 3));
    EXPECT_EQ(ReadWholeFile(Rig.Destination + "a100003.aaa"), SectorsOf(Image, 3, 3));
}

}  // namespace
