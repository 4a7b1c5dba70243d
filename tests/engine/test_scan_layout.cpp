// Where files begin and end: headers at chosen sectors, chunk boundaries, taken names, Stop,
// a second scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "tests/engine/NameRace.h"
#include "tests/engine/ScanTestKit.h"

namespace {

// A file the scan should produce: its name and the run of Count sectors starting at First that it
// must hold.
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
    // An entry ending in '/' is made as a folder, and its name without the slash is still taken.
    std::vector<std::string> Existing;  // taken before the scan; a trailing '/' makes a folder
    std::vector<ExpectedFile> Files;
};

// Fixture like ScanEventsTest: the test catalogue and a fresh Dest for each case.
class ScanLayout : public testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override { UseTestCatalogue(); }
    TempFolder Dest;
};

TEST_P(ScanLayout, EachHeaderStartsAFileThatRunsToTheNextHeader) {
    const LayoutCase& Case = GetParam();
    const std::vector<uint8_t> Image = MakeImage(Case.Sectors, Case.Headers);
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    Rig.Settings.SectorsToRead = Case.SectorsToRead;
    ASSERT_TRUE(Rig.Attach(Image));
    // The folder is created before the run so that the Existing entries can be placed in it first.
    const std::string Folder = Dest / "out/";
    fs::create_directories(Folder);
    std::vector<std::string> ExpectedNames;
    for (const std::string& Name : Case.Existing) {
        if (Name.back() == '/') {
            fs::create_directory(Folder + Name);
            ExpectedNames.push_back(Name.substr(0, Name.size() - 1));
        } else {
            // Each pre-existing file holds three bytes; the check after the run that they still
            // hold three shows the scan never wrote over them.
            WriteWholeFile(Folder + Name, {'o', 'l', 'd'});
            ExpectedNames.push_back(Name);
        }
    }

    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    std::vector<std::string> ExpectedLog = {Rig.StartLine()};
    for (const ExpectedFile& File : Case.Files) {
        ExpectedLog.push_back("Recovering file: " + File.Name + "...");
        ExpectedNames.push_back(File.Name);
        EXPECT_EQ(ReadWholeFile(Folder + File.Name), SectorsOf(Image, File.First, File.Count))
            << File.Name;
    }
    ExpectedLog.push_back("Recovery finished.");
    EXPECT_EQ(Events.Log, ExpectedLog);
    std::sort(ExpectedNames.begin(), ExpectedNames.end());
    // The whole listing is compared, so any extra file the scan made, or any taken entry it
    // removed, fails the test.
    EXPECT_EQ(FolderEntries(Folder), ExpectedNames);
    for (const std::string& Name : Case.Existing) {
        if (Name.back() != '/') {
            EXPECT_EQ(ReadWholeFile(Folder + Name).size(), 3u) << Name;
        }
    }
    const auto Found = static_cast<int32_t>(Case.Files.size());
    EXPECT_EQ(Outcome.FilesFound, Found);
    EXPECT_EQ(Events.Last().FilesFound, Found);
    EXPECT_EQ(Outcome.Ending, ScanEnding::Finished);
    // No overwrite question is asked when a free name is found.
    EXPECT_TRUE(Events.Questions.empty());
    // One Progress after every chunk, each chunk SectorsToRead long (at least one sector).
    const uint64_t Chunk = static_cast<uint64_t>(std::max(Case.SectorsToRead, 1));
    std::vector<uint64_t> ChunkEnds;
    // Chunk ends, the last one clamped: 10 sectors in chunks of 4 give 4, 8 and 10, since 12 is
    // below 14 and is cut to 10.
    for (uint64_t End = Chunk; End < Case.Sectors + Chunk; End += Chunk)
        ChunkEnds.push_back(std::min(End, Case.Sectors));
    EXPECT_EQ(Events.Sectors(), ChunkEnds);
}

// Numbers run across all formats and each taken name pushes every later number up by one: with a1,
// b3 and a5 taken, three files become a2, b4 and a6. The 'C' header makes no file under the test
// catalogue.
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

// The b2.bbb header at sector 6 lies in chunk 4-7; the stop asked for there lets the chunk finish,
// so b2.bbb gets sectors 6 and 7, chunk 8-11 is never read, and Progress comes only at 4 and 8.
TEST_F(ScanFlow, StopInTheMiddleOfAChunkFinishesThatChunk) {
    const std::vector<uint8_t> Image = MakeImage(12, {{0, 'A'}, {6, 'B'}});
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    Rig.Settings.SectorsToRead = 4;
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingEvents Events;
    Events.OnLogLine = [&](const std::string& Line) {
        if (Line == "Recovering file: b2.bbb...") Rig.Stop.Request();
    };
    const ScanOutcome Outcome = Rig.Run(Events);

    const std::vector<std::string> ExpectedLog = {Rig.StartLine(), "Recovering file: a1.aaa...",
                                                  "Recovering file: b2.bbb...",
                                                  "Recovery cancelled."};
    EXPECT_EQ(Events.Log, ExpectedLog);
    // Sectors 4..7 form the chunk in which Stop came; nothing after it is read.
    EXPECT_EQ(ReadWholeFile(Rig.File("a1.aaa")), SectorsOf(Image, 0, 6));
    EXPECT_EQ(ReadWholeFile(Rig.File("b2.bbb")), SectorsOf(Image, 6, 2));
    EXPECT_EQ(Events.Sectors(), (std::vector<uint64_t>{4, 8}));
    EXPECT_EQ(Outcome.Ending, ScanEnding::Cancelled);
    EXPECT_EQ(Outcome.FilesFound, 2);
    EXPECT_FALSE(Outcome.SameDriveRefused);
}

// Nothing of a scan stays behind for the next one: counts, skipped names, a stop that the
// front end cleared.
TEST_F(ScanFlow, SecondScanKeepsTheLogAndNumbersFromOneAgain) {
    // First scan: a1.aaa already exists and the stop comes at the first Progress, so chunk 0-3
    // yields a2.aaa with sectors 1 to 3; the second scan, into a new folder, numbers from 1 again.
    const std::vector<uint8_t> Image = MakeImage(8, {{1, 'A'}, {5, 'A'}});
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 4;
    ASSERT_TRUE(Rig.Attach(Image));
    fs::create_directories(Dest / "first");
    WriteWholeFile(Dest / "first/a1.aaa", {'o', 'l', 'd'});
    RecordingEvents Events;
    Events.OnProgress = [&](const ScanProgress&) { Rig.Stop.Request(); };
    Rig.Settings.TargetFolder = Dest / "first";
    EXPECT_EQ(Rig.Run(Events).Ending, ScanEnding::Cancelled);

    // Both the handler and the stop must be cleared, or the second scan would also be cancelled.
    Events.OnProgress = nullptr;
    Rig.Stop.Clear();
    Rig.Settings.TargetFolder = Dest / "second";
    // The same Events object is reused, so Log and EndedCalls accumulate over both scans.
    const ScanOutcome Second = Rig.Run(Events);

    const std::vector<std::string> ExpectedLog = {
        Rig.StartLine(),     "Recovering file: a2.aaa...", "Recovery cancelled.",
        Rig.StartLine(),     "Recovering file: a1.aaa...", "Recovering file: a2.aaa...",
        "Recovery finished."};
    EXPECT_EQ(Events.Log, ExpectedLog);
    EXPECT_EQ(ReadWholeFile(Dest / "first/a2.aaa"), SectorsOf(Image, 1, 3));
    EXPECT_EQ(ReadWholeFile(Dest / "second/a1.aaa"), SectorsOf(Image, 1, 4));
    EXPECT_EQ(ReadWholeFile(Dest / "second/a2.aaa"), SectorsOf(Image, 5, 3));
    EXPECT_EQ(Second.Ending, ScanEnding::Finished);
    EXPECT_EQ(Second.FilesFound, 2);
    EXPECT_EQ(Events.EndedCalls, 2);
    EXPECT_EQ(Events.LastCall(), "Ended(Finished)");
}

// Creates empty files named a<First>.aaa ... a<Last>.aaa in Folder.
void TakeNames(const std::string& Folder, int First, int Last) {
    fs::create_directories(Folder);
    for (int n = First; n <= Last; ++n) {
        const std::string Name = Folder + "/a" + std::to_string(n) + ".aaa";
        // No bytes are written, so each name exists as an empty file; the tests below rely on
        // a21.aaa being empty.
        const int Fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(Fd, 0) << Name;
        close(Fd);
    }
}

// The default limit is the same in the constant and in a default-constructed ScanSettings.
TEST(NameSearch, GivesUpAfterOneHundredThousandTakenNamesUnlessTold) {
    EXPECT_EQ(DefaultNameSearchLimit, 100000);
    EXPECT_EQ(ScanSettings{}.NameSearchLimit, 100000);
}

// A limit of 20: the search tries 21 names in a row. With one name to spare it finds it.
TEST_F(ScanFlow, NameSearchFindsTheNameAfterLimitTakenOnes) {
    const std::vector<uint8_t> Image = MakeImage(3, {{0, 'A'}});
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    Rig.Settings.NameSearchLimit = 20;
    ASSERT_TRUE(Rig.Attach(Image));
    // Names 1 to 20 are taken; the 21st try, a21.aaa, is free and is used without asking.
    TakeNames(Dest / "out", 1, 20);
    RecordingEvents Events;
    Rig.Run(Events);

    EXPECT_TRUE(Events.Questions.empty());
    EXPECT_EQ(ReadWholeFile(Dest / "out/a21.aaa"), SectorsOf(Image, 0, 3));
    EXPECT_EQ(Events.LastLine(), "Recovery finished.");
}

// After Limit + 1 taken names in a row the search gives up and asks; No leaves the header
// without a file, Yes overwrites the last name tried.
TEST_F(ScanFlow, NameSearchGivesUpAfterLimitPlusOneTakenNamesAndAsks) {
    const std::vector<uint8_t> Image = MakeImage(6, {{0, 'A'}, {3, 'A'}});
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    Rig.Settings.NameSearchLimit = 20;
    ASSERT_TRUE(Rig.Attach(Image));
    // Names 1 to 21 are taken, so all 21 tries fail and the question names a21.aaa, the last one
    // tried.
    TakeNames(Dest / "out", 1, 21);

    RecordingEvents Events;
    Events.Answers = {false};
    const ScanOutcome Outcome = Rig.Run(Events);

    const std::string Last = Dest / "out/a21.aaa";
    ASSERT_EQ(Events.Questions.size(), 1u);
    EXPECT_EQ(Events.Questions[0],
              "File " + Last + " already exists. Are you shure you want to overwrite it?");
    // All 21 taken names count as skipped, so the second header gets number 2 + 21 = 23.
    const std::vector<std::string> ExpectedLog = {Rig.StartLine(), "Recovering file: a21.aaa...",
                                                  "Recovering file: a23.aaa...",
                                                  "Recovery finished."};
    EXPECT_EQ(Events.Log, ExpectedLog);
    EXPECT_EQ(Outcome.FilesFound, 2);  // the declined header still counts
    EXPECT_EQ(Outcome.Ending, ScanEnding::Finished);
    // Answering No leaves a21.aaa as it was, empty.
    EXPECT_TRUE(ReadWholeFile(Last).empty());
    EXPECT_EQ(ReadWholeFile(Dest / "out/a23.aaa"), SectorsOf(Image, 3, 3));
    // The 21 taken names plus a23.aaa.
    EXPECT_EQ(FolderEntries(Dest / "out").size(), 22u);

    // The next scan starts its search afresh; this time the answer is Yes.
    fs::remove(Dest / "out/a23.aaa");
    // a23.aaa is removed so that the second header can take that name again; Questions still holds
    // the first run's question, hence two.
    Events.Answers = {true};
    Rig.Run(Events);
    EXPECT_EQ(Events.Questions.size(), 2u);
    EXPECT_EQ(ReadWholeFile(Last), SectorsOf(Image, 0, 3));
    EXPECT_EQ(ReadWholeFile(Dest / "out/a23.aaa"), SectorsOf(Image, 3, 3));
}

// Another program makes a2.aaa and a3.aaa just after the scan found a2.aaa free: the scan's
// exclusive create refuses to take a2.aaa over, and the search goes on from there.
TEST_F(ScanFlow, NameTakenBetweenTheSearchAndTheCreateIsLeftAloneAndTheSearchGoesOn) {
    const std::vector<uint8_t> Image = MakeImage(6, {{0, 'A'}, {2, 'A'}, {4, 'B'}});
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    const std::string Folder = Dest / "out/";
    // When the scan checks a2.aaa, the callback creates a2.aaa and a3.aaa before the scan's
    // exclusive create of a2.aaa.
    NameRace Race("a2.aaa", [&] {
        WriteWholeFile(Folder + "a2.aaa", {'t', 'w', 'o'});
        WriteWholeFile(Folder + "a3.aaa", {'t', 'h', 'r', 'e', 'e'});
    });
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    // Without the race having happened, this test would prove nothing.
    EXPECT_TRUE(Race.Happened());
    const std::vector<std::string> ExpectedLog = {
        Rig.StartLine(), "Recovering file: a1.aaa...", "Recovering file: a4.aaa...",
        "Recovering file: b5.bbb...", "Recovery finished."};
    EXPECT_EQ(Events.Log, ExpectedLog);
    EXPECT_TRUE(Events.Questions.empty());
    EXPECT_EQ(ReadWholeFile(Folder + "a2.aaa"), (std::vector<uint8_t>{'t', 'w', 'o'}));
    EXPECT_EQ(ReadWholeFile(Folder + "a3.aaa"), (std::vector<uint8_t>{'t', 'h', 'r', 'e', 'e'}));
    EXPECT_EQ(ReadWholeFile(Folder + "a1.aaa"), SectorsOf(Image, 0, 2));
    EXPECT_EQ(ReadWholeFile(Folder + "a4.aaa"), SectorsOf(Image, 2, 2));
    EXPECT_EQ(ReadWholeFile(Folder + "b5.bbb"), SectorsOf(Image, 4, 2));
    EXPECT_EQ(Outcome.FilesFound, 3);
}

}  // namespace
