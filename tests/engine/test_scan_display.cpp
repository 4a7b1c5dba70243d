// What the front end is told: the events in order, the progress figures, a drive with nothing
// to scan, a last sector held in part, an exception inside the loop, and chunks cut to the
// buffer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/engine/ScanTestKit.h"

namespace {

// Fixture for every test in this file: each test scans with the test catalogue into a fresh
// temporary folder Dest, and the parameterized suites below derive from it to get the same setup.
class ScanEventsTest : public testing::Test {
protected:
    // Called before each test so that the names asserted below, such as a1.aaa for an 'A' header,
    // come from the test catalogue.
    void SetUp() override { UseTestCatalogue(); }
    TempFolder Dest;
};

TEST_F(ScanEventsTest, EventsComeInOrderAndProgressRoundsHalvesToEven) {
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    // One sector per chunk turns the eight sectors into eight chunks and so eight Progress events.
    Rig.Settings.SectorsToRead = 1;
    ASSERT_TRUE(Rig.Attach(MakeImage(8, {})));
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    // Calls records Started, Log and Ended but not Progress, which goes to Figures; with no header
    // the log holds only the start line and the closing line.
    EXPECT_EQ(Events.Calls,
              (std::vector<std::string>{"Started(8)", "Log(" + Rig.StartLine() + ")",
                                        "Log(Recovery finished.)", "Ended(Finished)"}));
    // The folder is set without a trailing slash, but the scan reports it with one.
    EXPECT_EQ(Events.StartedFolder, Dest / "out/");
    EXPECT_EQ(Events.StartFigures.CurrentSector, 0u);
    EXPECT_EQ(Events.StartFigures.Percent, 0);
    // One Progress per chunk: 12.5 -> 12, 37.5 -> 38, 62.5 -> 62, 87.5 -> 88.
    std::vector<int> Percents;
    for (const ScanProgress& Now : Events.Figures) {
        Percents.push_back(Now.Percent);
        EXPECT_EQ(Now.TotalSectors, 8u);
        EXPECT_EQ(Now.FilesFound, 0);
        EXPECT_EQ(Now.ReadErrors, 0);
    }
    EXPECT_EQ(Percents, (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100}));
    // Sectors() gives each Progress's CurrentSector, the number of sectors handled so far, which
    // is the end of each one-sector chunk here.
    EXPECT_EQ(Events.Sectors(), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    EXPECT_EQ(Outcome.Ending, ScanEnding::Finished);
    EXPECT_EQ(Outcome.TargetFolder, Dest / "out/");
    EXPECT_EQ(Outcome.FilesFound, 0);
    EXPECT_EQ(Outcome.UnreadableSectors, 0u);
    EXPECT_TRUE(Outcome.Reason.empty());
    EXPECT_EQ(Events.EndedCalls, 1);
    EXPECT_EQ(Events.Ending.Ending, Outcome.Ending);
    EXPECT_EQ(Events.Ending.TargetFolder, Outcome.TargetFolder);
    // A finished scan creates the target folder even when it finds nothing, and leaves it empty.
    EXPECT_TRUE(fs::is_directory(Dest / "out"));
    EXPECT_TRUE(FolderEntries(Dest / "out").empty());
}

// A stop requested before Run still yields Started and the start line, but no chunk is read: no
// Progress, and no a1.aaa although sector 0 holds a header.
TEST_F(ScanEventsTest, StopRequestedBeforeTheStartReadsNothing) {
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(MakeImage(8, {{0, 'A'}})));
    Rig.Stop.Request();
    RecordingEvents Events;
    Rig.Run(Events);

    EXPECT_EQ(Events.Calls,
              (std::vector<std::string>{"Started(8)", "Log(" + Rig.StartLine() + ")",
                                        "Log(Recovery cancelled.)", "Ended(Cancelled)"}));
    EXPECT_TRUE(Events.Figures.empty());
    EXPECT_TRUE(FolderEntries(Dest / "out").empty());
}

// Each case leaves the scan with nothing to do: an empty image, or a 4096-byte image with no
// detector attached.
struct NothingCase {
    const char* Label;
    size_t ImageBytes;
    bool WithDetector;
};

class NothingToScan : public ScanEventsTest, public testing::WithParamInterface<NothingCase> {};

TEST_P(NothingToScan, OnlyEndedComesAndNothingIsMade) {
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    Rig.WithDetector = GetParam().WithDetector;
    ASSERT_TRUE(Rig.Attach(std::vector<uint8_t>(GetParam().ImageBytes, 'A')));
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    EXPECT_EQ(Events.Calls, (std::vector<std::string>{"Ended(NotStarted)"}));
    EXPECT_TRUE(Events.Figures.empty());
    EXPECT_EQ(Outcome.Ending, ScanEnding::NotStarted);
    // The target folder is not even created when the scan never starts, unlike the empty Finished
    // scan above.
    EXPECT_FALSE(fs::exists(Dest / "out"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NothingToScan,
                         testing::Values(NothingCase{"EmptyImage", 0, true},
                                         NothingCase{"NoDetector", 4096, false}),
                         [](const testing::TestParamInfo<NothingCase>& Info) {
                             return std::string(Info.param.Label);
                         });

struct PartCase {
    const char* Label;
    size_t ImageBytes;
    uint64_t HeaderSector;
    uint64_t Sectors;  // what the scan counts
};

class LastSectorInPart : public ScanEventsTest, public testing::WithParamInterface<PartCase> {};

// An image whose size is not a whole number of sectors: its last part is a sector of its own,
// scanned with zeros after its bytes.
TEST_P(LastSectorInPart, IsScannedWithTheRestAsZeros) {
    const PartCase& Case = GetParam();
    // MakeImage builds whole sectors with the header, then resize cuts the image to ImageBytes:
    // for HeaderInThePart, two sectors (1024 bytes) become 1000 bytes.
    std::vector<uint8_t> Image = MakeImage(Case.Sectors, {{Case.HeaderSector, 'A'}});
    Image.resize(Case.ImageBytes);
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    ASSERT_FALSE(Events.Calls.empty());
    // The sector count rounds the size up: 511 bytes count as 1 sector, 1000 as 2, 2049 as 5.
    EXPECT_EQ(Events.Calls.front(), "Started(" + std::to_string(Case.Sectors) + ")");
    // The file runs from the header to the cut end and is padded with zeros to a whole sector: for
    // 1000 bytes with the header at 1 that is bytes 512 to 999 plus 24 zeros, 512 bytes in all.
    std::vector<uint8_t> Expected(
        Image.begin() + static_cast<std::ptrdiff_t>(Case.HeaderSector * 512), Image.end());
    Expected.resize((Case.Sectors - Case.HeaderSector) * 512, 0);
    EXPECT_EQ(ReadWholeFile(Rig.File("a1.aaa")), Expected);
    // The part-sector counts as a full sector in the figures, so the last Progress reaches Sectors
    // and 100 percent.
    EXPECT_EQ(Events.Last().CurrentSector, Case.Sectors);
    EXPECT_EQ(Events.Last().Percent, 100);
    EXPECT_EQ(Outcome.Ending, ScanEnding::Finished);
    EXPECT_EQ(Outcome.UnreadableSectors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LastSectorInPart,
                         testing::Values(PartCase{"LessThanOneSector", 511, 0, 1},
                                         PartCase{"HeaderInThePart", 1000, 1, 2},
                                         PartCase{"OneByteOver", 2049, 0, 5}),
                         [](const testing::TestParamInfo<PartCase>& Info) {
                             return std::string(Info.param.Label);
                         });

// Describes where the front end throws and what the scan must have logged and written by then.
struct ThrowCase {
    const char* Label;
    std::string AtLine;             // throw when this line is logged; empty: at a Progress
    uint64_t AtSector;              // with a Progress: the CurrentSector it shows
    bool StandardException;         // a std::runtime_error, or else an int
    std::vector<std::string> Tail;  // the log lines after the start line
    uint64_t FirstFileSectors;      // what a1.aaa holds
    std::string Reason;
};

class ThrowingFrontEnd : public ScanEventsTest, public testing::WithParamInterface<ThrowCase> {};

// Sectors 0..5, a header at 0 and at 3, chunks of two sectors. A front end that throws ends the
// scan as a fatal error; the sectors processed before stay in their file, and Ended still comes.
TEST_P(ThrowingFrontEnd, EndsTheScanAsFatalAndKeepsWhatWasWritten) {
    const ThrowCase& Case = GetParam();
    const std::vector<uint8_t> Image = MakeImage(6, {{0, 'A'}, {3, 'B'}});
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    // Chunks are 0-1, 2-3 and 4-5, so a throw at the Progress for sector 2 leaves a1.aaa with two
    // sectors, and a throw at the b2.bbb line, logged while chunk 2-3 is handled, leaves it with
    // sectors 0 to 2.
    Rig.Settings.SectorsToRead = 2;
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingEvents Events;
    // A std::runtime_error puts its message into the Reason and the Error line; an int gives the
    // Reason "an unexpected error".
    auto Throw = [&] {
        if (Case.StandardException) throw std::runtime_error("display went away");
        throw 42;
    };
    // An empty AtLine means throw from Progress when CurrentSector equals AtSector; otherwise
    // throw when that exact log line arrives.
    if (Case.AtLine.empty()) {
        Events.OnProgress = [&](const ScanProgress& Now) {
            if (Now.CurrentSector == Case.AtSector) Throw();
        };
    } else {
        Events.OnLogLine = [&](const std::string& Line) {
            if (Line == Case.AtLine) Throw();
        };
    }
    const ScanOutcome Outcome = Rig.Run(Events);

    std::vector<std::string> ExpectedLog = {Rig.StartLine()};
    ExpectedLog.insert(ExpectedLog.end(), Case.Tail.begin(), Case.Tail.end());
    // For AtTheLastLine no Error line follows the finish line, yet the scan still ends Fatal with
    // the Reason "an unexpected error", although the thrown error carried a message.
    EXPECT_EQ(Events.Log, ExpectedLog);
    EXPECT_EQ(ReadWholeFile(Dest / "out/a1.aaa"), SectorsOf(Image, 0, Case.FirstFileSectors));
    EXPECT_EQ(Outcome.Ending, ScanEnding::Fatal);
    EXPECT_EQ(Outcome.Reason, Case.Reason);
    // Whatever was thrown, Ended comes exactly once and is the last call.
    EXPECT_EQ(Events.LastCall(), "Ended(Fatal)");
    EXPECT_EQ(Events.EndedCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Points, ThrowingFrontEnd,
    testing::Values(ThrowCase{"AtTheFirstProgress",
                              "",
                              2,
                              true,
                              {"Recovering file: a1.aaa...", "Error: display went away",
                               "Recovery encountered an fatal error."},
                              2,
                              "display went away"},
                    ThrowCase{"AtALogLineInsideAChunk",
                              "Recovering file: b2.bbb...",
                              0,
                              true,
                              {"Recovering file: a1.aaa...", "Recovering file: b2.bbb...",
                               "Error: display went away", "Recovery encountered an fatal error."},
                              3,
                              "display went away"},
                    ThrowCase{"SomethingThatIsNoException",
                              "",
                              4,
                              false,
                              {"Recovering file: a1.aaa...", "Recovering file: b2.bbb...",
                               "Error: An unexpected error ended the scan.",
                               "Recovery encountered an fatal error."},
                              3,
                              "an unexpected error"},
                    // The end steps themselves: the scan is over, but it did not end well.
                    ThrowCase{"AtTheLastLine",
                              "Recovery finished.",
                              0,
                              true,
                              {"Recovering file: a1.aaa...", "Recovering file: b2.bbb...",
                               "Recovery finished."},
                              3,
                              "an unexpected error"}),
    [](const testing::TestParamInfo<ThrowCase>& Info) { return std::string(Info.param.Label); });

// Each case gives a sector size, an image size and a requested SectorsToRead, with the chunk size
// the scan should actually use.
struct CapCase {
    const char* Label;
    uint32_t SectorSize;
    uint64_t Sectors;
    int32_t SectorsToRead;
    uint64_t ChunkSectors;  // what one chunk holds
};

class ChunkCap : public ScanEventsTest, public testing::WithParamInterface<CapCase> {};

// Stop at the first Progress: exactly the first chunk is processed, which shows its size.
TEST_P(ChunkCap, ChunkIsCutToTheBuffer) {
    const CapCase& Case = GetParam();
    ScanRig Rig;
    Rig.SectorSize = Case.SectorSize;
    Rig.Settings.SectorsToRead = Case.SectorsToRead;
    Rig.Settings.TargetFolder = Dest / "out";
    const std::vector<uint8_t> Image = MakeImage(Case.Sectors, {{0, 'A'}}, Case.SectorSize);
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingEvents Events;
    // Requesting a stop at the first Progress leaves exactly one chunk processed, so the single
    // Sectors value is the chunk size.
    Events.OnProgress = [&](const ScanProgress&) { Rig.Stop.Request(); };
    const ScanOutcome Outcome = Rig.Run(Events);

    EXPECT_EQ(Events.Sectors(), std::vector<uint64_t>{Case.ChunkSectors});
    EXPECT_EQ(ReadWholeFile(Rig.File("a1.aaa")),
              SectorsOf(Image, 0, Case.ChunkSectors, Case.SectorSize));
    EXPECT_EQ(Events.LastLine(), "Recovery cancelled.");
    EXPECT_EQ(Outcome.Ending, ScanEnding::Cancelled);
    EXPECT_FALSE(Outcome.SameDriveRefused);
}

// Every capped case holds the same bytes per chunk: 2560 × 4096, 5120 × 2048, 20480 × 512 and 160
// × 65536 each make 10,485,760; FitsWhole asks for 200 × 512 bytes, under that, and keeps all 200.
INSTANTIATE_TEST_SUITE_P(
    Caps, ChunkCap,
    testing::Values(CapCase{"DefaultOf4096ByteSectors", 4096, 3000, 5000, 2560},
                    CapCase{"DialogMaximumOf2048ByteSectors", 2048, 6000, 10000, 5120},
                    CapCase{"HugeSettingOf512ByteSectors", 512, 21000, 1000000, 20480},
                    CapCase{"LargestSectors", 65536, 200, 5000, 160},
                    CapCase{"FitsWhole", 512, 300, 200, 200}),
    [](const testing::TestParamInfo<CapCase>& Info) { return std::string(Info.param.Label); });

}  // namespace
