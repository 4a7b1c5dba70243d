// What the front end sees: the start and end steps, the progress figures, a drive with no
// sectors, an exception inside the loop, and chunks cut to the buffer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/engine/ScanTestKit.h"

namespace {

class ScanDisplaySteps : public testing::Test {
protected:
    void SetUp() override { UseTestCatalogue(); }
    TempFolder Dest;
};

TEST_F(ScanDisplaySteps, StartAndEndStepsComeInOrderAndProgressRoundsHalvesToEven) {
    ScanRig Rig;
    Rig.Destination = Dest / "out";
    ASSERT_TRUE(Rig.Attach(MakeImage(8, {})));
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    const std::string Start =
        std::string("Recovery started. Current disk ") + Rig.State.FDriveLetter + ":\\";
    const std::vector<std::string> Expected = {
        "Start(0)",     "Stop(1)",      "Total(8)",           "CheckState",
        "Status(Busy)", "Animation(1)", "Log(" + Start + ")", "Log(Recovery finished.)",
        "Status(Idle)", "Animation(0)", "Start(1)",           "Stop(0)"};
    EXPECT_EQ(Display.Calls, Expected);
    EXPECT_TRUE(Display.ScanningAtCheckState);
    EXPECT_EQ(Display.ReadErrorsShown, 0);
    EXPECT_EQ(Display.FilesFoundShown, 0);
    // 12.5 -> 12, 37.5 -> 38, 62.5 -> 62, 87.5 -> 88; then 0 at the end.
    EXPECT_EQ(Display.Percents, (std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88, 0}));
    EXPECT_EQ(Display.Sectors, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(Display.Pumps, 1 + 8);  // once at the start, once per sector
    EXPECT_TRUE(fs::is_directory(Rig.Destination));
    EXPECT_TRUE(FolderEntries(Rig.Destination).empty());
    EXPECT_FALSE(Rig.State.FScanning);
    EXPECT_TRUE(Rig.State.FScanDone);
}

class NoSectors : public ScanDisplaySteps, public testing::WithParamInterface<size_t> {};

TEST_P(NoSectors, DriveWithoutAWholeSectorDoesNothingAtAll) {
    ScanRig Rig;
    Rig.Destination = Dest / "out";
    ASSERT_TRUE(Rig.Attach(std::vector<uint8_t>(GetParam(), 'A')));
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);
    EXPECT_TRUE(Display.Calls.empty());
    EXPECT_EQ(Display.Pumps, 0);
    EXPECT_EQ(Rig.Destination, Dest / "out");
    EXPECT_FALSE(fs::exists(Rig.Destination));
    EXPECT_FALSE(Rig.State.FScanDone);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NoSectors, testing::Values(size_t{0}, size_t{511}));

TEST_F(ScanDisplaySteps, ExceptionInsideTheLoopEndsItAndTheEndStepsStillRun) {
    const std::vector<uint8_t> Image = MakeImage(6, {{0, 'A'}});
    ScanRig Rig;
    Rig.Destination = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingDisplay Display(Rig.State);
    Display.OnFilesFound = [&] {
        if (Display.LastSector() == 2) throw std::runtime_error("display went away");
    };
    Rig.Run(Display);

    const std::string Start =
        std::string("Recovery started. Current disk ") + Rig.State.FDriveLetter + ":\\";
    EXPECT_EQ(Display.Log, (std::vector<std::string>{Start, "Recovering file: a1.aaa...",
                                                     "Recovery finished."}));
    // Sector 2 was written before the exception came.
    EXPECT_EQ(ReadWholeFile(Rig.Destination + "a1.aaa"), SectorsOf(Image, 0, 3));
    EXPECT_EQ(Display.Calls.back(), "Stop(0)");
    EXPECT_FALSE(Rig.State.FScanning);
    EXPECT_TRUE(Rig.State.FScanDone);
}

struct CapCase {
    const char* Label;
    uint32_t SectorSize;
    uint64_t Sectors;
    int32_t SectorsToRead;
    uint64_t ChunkSectors;  // what one chunk holds
};

class ChunkCap : public ScanDisplaySteps, public testing::WithParamInterface<CapCase> {};

// Stop in the first sector: exactly the first chunk is processed, which shows its size.
TEST_P(ChunkCap, ChunkIsCutToTheBuffer) {
    const CapCase& Case = GetParam();
    ScanRig Rig;
    Rig.SectorSize = Case.SectorSize;
    Rig.SectorsToRead = Case.SectorsToRead;
    Rig.Destination = Dest / "out";
    const std::vector<uint8_t> Image = MakeImage(Case.Sectors, {{0, 'A'}}, Case.SectorSize);
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingDisplay Display(Rig.State);
    Display.OnPump = [&] { Rig.State.FStopRequested = !Display.Sectors.empty(); };
    Rig.Run(Display);

    EXPECT_EQ(Display.Sectors.size(), Case.ChunkSectors + 1);
    EXPECT_EQ(ReadWholeFile(Rig.Destination + "a1.aaa"),
              SectorsOf(Image, 0, Case.ChunkSectors, Case.SectorSize));
    EXPECT_EQ(Display.Log.back(), "Recovery cancelled.");
}

INSTANTIATE_TEST_SUITE_P(
    Caps, ChunkCap,
    testing::Values(CapCase{"DefaultOf4096ByteSectors", 4096, 3000, 5000, 2560},
                    CapCase{"DialogMaximumOf2048ByteSectors", 2048, 6000, 10000, 5120},
                    CapCase{"HugeSettingOf512ByteSectors", 512, 21000, 1000000, 20480},
                    CapCase{"FitsWhole", 512, 300, 200, 200}),
    [](const testing::TestParamInfo<CapCase>& Info) { return std::string(Info.param.Label); });

}  // namespace
