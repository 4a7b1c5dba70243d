// Sources that fail, through the failing-disk helper of the drive tests and through a real
// image cut short during the scan: unreadable sectors narrowed down and retried, zeros in the
// output, the read-error figures, and a source that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "tests/engine/ScanTestKit.h"
#include "tests/support/FakeSource.h"

namespace {

class ReadFaultsTest : public testing::Test {
protected:
    void SetUp() override { UseTestCatalogue(); }
    TempFolder Dest;
};

struct FaultCase {
    const char* Label;
    std::vector<uint64_t> Bad;  // ascending
    int32_t RetryCount;
    std::vector<SectorRange> Ranges;
    std::vector<std::string> FilesWithBad;
};

// Sectors 0..11 with headers at 0 and 10 (a1.aaa holds 0..9, b2.bbb 10..11), chunks of four
// sectors: 0-3, 4-7, 8-11. Every case runs twice: a failing read that delivers nothing, and one
// that delivers the sectors before the bad one, as a real disk may.
class ReadFaults : public ReadFaultsTest,
                   public testing::WithParamInterface<std::tuple<FaultCase, bool>> {};

TEST_P(ReadFaults, UnreadableSectorsAreNarrowedDownAndStandAsZeros) {
    const auto& [Case, UpToTheBad] = GetParam();
    const uint64_t Sectors = 12;
    const std::vector<uint8_t> Image = MakeImage(Sectors, {{0, 'A'}, {10, 'B'}});
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 4;
    Rig.Settings.RetryCount = Case.RetryCount;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    FakeSource Disk(Rig.OpenSource(), {Case.Bad.begin(), Case.Bad.end()});
    Disk.DeliverUpToTheBadSector(UpToTheBad);
    Rig.From = &Disk;
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    const std::vector<uint8_t> Expected = Zeroed(Image, Case.Bad);
    EXPECT_EQ(ReadWholeFile(Rig.File("a1.aaa")), SectorsOf(Expected, 0, 10));
    EXPECT_EQ(ReadWholeFile(Rig.File("b2.bbb")), SectorsOf(Expected, 10, 2));
    EXPECT_EQ(Events.LastLine(), "Recovery finished.");
    EXPECT_EQ(Outcome.Ending, ScanEnding::Finished);

    // Each readable sector reaches the scan once; each bad one is tried 1 + RetryCount times
    // on its own (at least once).
    const int Attempts = 1 + std::max(Case.RetryCount, 0);
    for (uint64_t s = 0; s < Sectors; ++s) {
        const bool Bad = std::find(Case.Bad.begin(), Case.Bad.end(), s) != Case.Bad.end();
        EXPECT_EQ(Disk.TimesDelivered(s), Bad ? 0 : 1) << "sector " << s;
        EXPECT_EQ(Disk.FailedSingleReads(s), Bad ? Attempts : 0) << "sector " << s;
    }
    // Halving a chunk of four costs at most two failed larger reads per bad sector.
    EXPECT_LE(Disk.FailedLargerReads(), 2 * static_cast<int>(Case.Bad.size()));

    // The figures count unreadable sectors, not failed reads: one Progress per chunk and one
    // per unreadable sector, as it is found.
    const auto BadCount = static_cast<int32_t>(Case.Bad.size());
    EXPECT_EQ(Outcome.UnreadableSectors, Case.Bad.size());
    EXPECT_EQ(Events.Last().ReadErrors, BadCount);
    EXPECT_EQ(Events.Figures.size(), 3 + Case.Bad.size());
    int32_t Shown = 0;
    for (const ScanProgress& Now : Events.Figures) {
        EXPECT_GE(Now.ReadErrors, Shown);
        Shown = Now.ReadErrors;
    }
    EXPECT_EQ(Outcome.UnreadableRanges, Case.Ranges);
    EXPECT_EQ(Outcome.FilesWithUnreadableSectors, Case.FilesWithBad);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFaults,
    testing::Combine(
        testing::Values(
            FaultCase{"FirstOfChunkOneRetry", {4}, 1, {{4, 4}}, {"a1.aaa"}},
            FaultCase{"FirstOfChunkNoRetry", {4}, 0, {{4, 4}}, {"a1.aaa"}},
            FaultCase{"FirstOfChunkNegativeRetries", {4}, -3, {{4, 4}}, {"a1.aaa"}},
            FaultCase{"FirstOfChunkThreeRetries", {4}, 3, {{4, 4}}, {"a1.aaa"}},
            FaultCase{"ThirdOfChunk", {6}, 1, {{6, 6}}, {"a1.aaa"}},
            FaultCase{"TwoInARow", {4, 5}, 2, {{4, 5}}, {"a1.aaa"}},
            FaultCase{"WholeChunk", {4, 5, 6, 7}, 1, {{4, 7}}, {"a1.aaa"}},
            FaultCase{"AdjacentAcrossChunks", {7, 8}, 1, {{7, 8}}, {"a1.aaa"}},
            FaultCase{"JustBeforeAHeader", {9}, 1, {{9, 9}}, {"a1.aaa"}},
            FaultCase{
                "InBothFiles", {2, 5, 11}, 1, {{2, 2}, {5, 5}, {11, 11}}, {"a1.aaa", "b2.bbb"}},
            FaultCase{"LastSector", {11}, 1, {{11, 11}}, {"b2.bbb"}}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<FaultCase, bool>>& Info) {
        return std::string(std::get<0>(Info.param).Label) +
               (std::get<1>(Info.param) ? "_DeliversUpToTheBadSector" : "_DeliversNothing");
    });

// An unreadable header starts no file: its sector is zeros, and zeros are no header.
TEST_F(ReadFaultsTest, UnreadableHeaderStartsNoFile) {
    const std::vector<uint8_t> Image = MakeImage(8, {{0, 'A'}, {4, 'B'}});
    ScanRig Rig;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    FakeSource Disk(Rig.OpenSource(), {0});
    Rig.From = &Disk;
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    EXPECT_EQ(FolderEntries(Dest / "out"), std::vector<std::string>{"b1.bbb"});
    EXPECT_EQ(ReadWholeFile(Dest / "out/b1.bbb"), SectorsOf(Image, 4, 4));
    EXPECT_EQ(Outcome.UnreadableRanges, (std::vector<SectorRange>{{0, 0}}));
    EXPECT_TRUE(Outcome.FilesWithUnreadableSectors.empty());
}

// One bad sector in a chunk of 4096: halving finds it in log2(4096) = 12 failed larger reads,
// where retrying sector by sector would have cost thousands.
TEST_F(ReadFaultsTest, LargeChunkWithOneBadSectorCostsAboutLog2FailedReads) {
    const uint64_t Sectors = 4096;
    const std::vector<uint8_t> Image = MakeImage(Sectors, {{0, 'A'}});
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 4096;
    Rig.Settings.RetryCount = 0;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    FakeSource Disk(Rig.OpenSource(), {1234});
    Rig.From = &Disk;
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    EXPECT_EQ(Disk.FailedLargerReads(), 12);
    EXPECT_EQ(Disk.FailedSingleReads(1234), 1);
    EXPECT_EQ(ReadWholeFile(Rig.File("a1.aaa")), Zeroed(Image, {1234}));
    EXPECT_EQ(Outcome.UnreadableSectors, 1u);
    uint64_t BytesDelivered = 0;
    for (const auto& Read : Disk.Reads()) BytesDelivered += Read.BytesRead;
    EXPECT_EQ(BytesDelivered, (Sectors - 1) * 512);
}

struct GoneCase {
    const char* Label;
    uint64_t Bad;  // the sector whose reads fail
    int Error;
    bool UpToTheBad;
    int GoneAfterReads;    // -1: never
    int ResizeAfterReads;  // -1: never
    uint64_t Settled;      // sectors before the failure
    size_t Reads;          // reads made in all
};

class SourceGone : public ReadFaultsTest, public testing::WithParamInterface<GoneCase> {};

// Sectors 0..11, a header at 0, chunks of four, two retries. A source that goes away ends the
// scan at once: the file holds the sectors before the failure, and nothing more is read.
TEST_P(SourceGone, EndsTheScanAtOnceWithTheSectorsBeforeIt) {
    const GoneCase& Case = GetParam();
    const std::vector<uint8_t> Image = MakeImage(12, {{0, 'A'}});
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 4;
    Rig.Settings.RetryCount = 2;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    FakeSource Disk(Rig.OpenSource(), {Case.Bad});
    Disk.FailWith(Case.Error);
    Disk.DeliverUpToTheBadSector(Case.UpToTheBad);
    if (Case.GoneAfterReads >= 0) Disk.GoneAfterReads(Case.GoneAfterReads);
    if (Case.ResizeAfterReads >= 0) Disk.ReportSizeAfterReads(Case.ResizeAfterReads);
    Rig.From = &Disk;
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    EXPECT_EQ(ReadWholeFile(Rig.File("a1.aaa")), SectorsOf(Image, 0, Case.Settled));
    const std::vector<std::string> ExpectedLog = {
        Rig.StartLine(), "Recovering file: a1.aaa...",
        std::string("Error: Drive ") + Rig.DriveLetter +
            ": can no longer be read; it was removed or stopped answering.",
        "Recovery encountered an fatal error."};
    EXPECT_EQ(Events.Log, ExpectedLog);
    EXPECT_EQ(Outcome.Ending, ScanEnding::Fatal);
    EXPECT_EQ(Outcome.Reason, "the drive can no longer be read");
    EXPECT_EQ(Outcome.UnreadableSectors, 0u);
    EXPECT_EQ(Events.Last().CurrentSector, Case.Settled);
    EXPECT_EQ(Events.LastCall(), "Ended(Fatal)");
    ASSERT_EQ(Disk.Reads().size(), Case.Reads);
    EXPECT_FALSE(Disk.Reads().back().Succeeded);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SourceGone,
    testing::Values(
        GoneCase{"NoDevice", 6, ENODEV, false, -1, -1, 4, 2},
        GoneCase{"NoDeviceAfterTwoGoodSectors", 6, ENODEV, true, -1, -1, 6, 2},
        GoneCase{"NoSuchAddress", 6, ENXIO, false, -1, -1, 4, 2},
        GoneCase{"NoMedium", 6, ENOMEDIUM, false, -1, -1, 4, 2},
        GoneCase{"NotConnected", 6, ENOTCONN, false, -1, -1, 4, 2},
        // Reads: 0-3, 4-7 fails on sector 6, 4-5, then 6-7 finds the device gone.
        GoneCase{"WhileNarrowingDown", 6, EIO, false, 3, -1, 6, 4},
        // Reads: 0-3, 4-7, 4-5, 6-7, 6 alone fails, its first retry finds the device gone.
        GoneCase{"WhileRetrying", 6, EIO, false, 5, -1, 6, 6},
        // A failed read, and the source answers another size than it had.
        GoneCase{"SizeChanged", 6, EIO, false, -1, 1, 4, 2}),
    [](const testing::TestParamInfo<GoneCase>& Info) { return std::string(Info.param.Label); });

// A real image file cut short while the scan runs, cut inside a sector, just before the
// second chunk is read: the sectors still there whole are kept, the scan ends without
// reading on.
TEST_F(ReadFaultsTest, ImageCutShortDuringTheScanIsASourceGone) {
    const std::vector<uint8_t> Image = MakeImage(12, {{0, 'A'}});
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 4;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    FakeSource Recorder(Rig.OpenSource(), {});
    Recorder.BeforeRead([&](int Index) {
        if (Index == 1) fs::resize_file(Rig.ImagePath, 5 * 512 + 100);
    });
    Rig.From = &Recorder;
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    EXPECT_EQ(ReadWholeFile(Rig.File("a1.aaa")), SectorsOf(Image, 0, 5));
    EXPECT_EQ(Outcome.Ending, ScanEnding::Fatal);
    EXPECT_EQ(Outcome.Reason, "the drive can no longer be read");
    EXPECT_EQ(Events.LastLine(), "Recovery encountered an fatal error.");
    EXPECT_EQ(Recorder.Reads().size(), 2u);
    EXPECT_EQ(Events.Last().CurrentSector, 5u);
}

}  // namespace

namespace {
// Asks for a stop as soon as the scan reports its first unreadable sector, as a user pressing
// Stop while a bad chunk is being narrowed down.
class StopAtFirstUnreadable : public RecordingEvents {
public:
    explicit StopAtFirstUnreadable(StopRequest& Stop) : Stop(Stop) {}
    void Progress(const ScanProgress& Now) override {
        RecordingEvents::Progress(Now);
        if (Now.ReadErrors > 0) Stop.Request();
    }

private:
    StopRequest& Stop;
};
}  // namespace

// A stop asked for while a bad chunk is narrowed down is honoured before the next read, not at
// the end of the chunk: on a dying card each of those reads can take seconds.
TEST_F(ReadFaultsTest, StopDuringNarrowingEndsBeforeTheNextRead) {
    const std::vector<uint8_t> Image = MakeImage(16, {{0, 'A'}});
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 16;
    Rig.Settings.RetryCount = 3;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    FakeSource Disk(Rig.OpenSource(), {2, 9, 13});
    Rig.From = &Disk;
    StopAtFirstUnreadable Events(Rig.Stop);
    const ScanOutcome Outcome = Rig.Run(Events);

    EXPECT_EQ(Outcome.Ending, ScanEnding::Cancelled);
    EXPECT_EQ(Events.LastLine(), "Recovery cancelled.");
    // Sector 2 was settled as unreadable; nothing after it was asked of the source.
    ASSERT_FALSE(Disk.Reads().empty());
    EXPECT_EQ(Disk.Reads().back().Offset, 2u * 512);
    EXPECT_EQ(Disk.FailedSingleReads(9), 0);
    EXPECT_EQ(Outcome.UnreadableRanges, (std::vector<SectorRange>{{2, 2}}));
    // The sectors settled before the stop are in the file, the bad one as zeros.
    EXPECT_EQ(ReadWholeFile(Rig.File("a1.aaa")), SectorsOf(Zeroed(Image, {2}), 0, 3));
}
