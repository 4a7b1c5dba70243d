// Unreadable sectors, through the failing-disk helper of the drive tests: retries, the
// read-error count, zeros in the output, and the scan going on.
#include <gtest/gtest.h>

#include "tests/drives/FailingSectorPlatform.h"
#include "tests/engine/ScanTestKit.h"

namespace {

struct FaultCase {
    const char* Label;
    std::set<uint64_t> Bad;
    int32_t RetryCount;
    int32_t ReadErrors;  // failed attempts in the whole scan
};

class ReadFaults : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { UseTestCatalogue(); }
    TempFolder Dest;
};

TEST_P(ReadFaults, UnreadableSectorsBecomeZerosAndTheScanGoesOn) {
    const FaultCase& Case = GetParam();
    const uint64_t Sectors = 12;
    const std::vector<uint8_t> Image = MakeImage(Sectors, {{0, 'A'}, {10, 'B'}});
    ScanRig Rig;
    Rig.SectorsToRead = 4;
    Rig.RetryCount = Case.RetryCount;
    Rig.Destination = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    FailingSectorPlatform Disk(Case.Bad);
    ScopedDiskPlatform Use(Disk);
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    std::vector<uint8_t> Expected = Image;
    for (uint64_t s : Case.Bad)
        std::fill_n(Expected.begin() + static_cast<std::ptrdiff_t>(s * 512), 512, 0);
    EXPECT_EQ(ReadWholeFile(Rig.Destination + "a1.aaa"), SectorsOf(Expected, 0, 10));
    EXPECT_EQ(ReadWholeFile(Rig.Destination + "b2.bbb"), SectorsOf(Expected, 10, 2));
    EXPECT_EQ(Display.ReadErrorsShown, Case.ReadErrors);
    EXPECT_EQ(Disk.FailedReads(), Case.ReadErrors);
    EXPECT_EQ(Display.Log.back(), "Recovery finished.");
    // Each sector is processed exactly once, whatever its reads did.
    ASSERT_EQ(Display.Sectors.size(), Sectors + 1);
    for (uint64_t s = 0; s < Sectors; ++s) EXPECT_EQ(Display.Sectors[s], s);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFaults,
    testing::Values(
        // Chunks are 0-3, 4-7, 8-11. A bad first sector of a chunk: the chunk read fails, then
        // each retry of that one sector.
        FaultCase{"FirstOfChunkOneRetry", {4}, 1, 2}, FaultCase{"FirstOfChunkNoRetry", {4}, 0, 1},
        FaultCase{"FirstOfChunkNegativeRetries", {4}, -3, 1},
        FaultCase{"FirstOfChunkThreeRetries", {4}, 3, 4},
        // A bad sector inside a chunk: each good sector before it costs one failed chunk read
        // and is then read alone.
        FaultCase{"ThirdOfChunkOneRetry", {6}, 1, 4}, FaultCase{"TwoInARow", {4, 5}, 2, 6},
        FaultCase{"JustBeforeAHeader", {9}, 1, 3}, FaultCase{"LastSector", {11}, 1, 5}),
    [](const testing::TestParamInfo<FaultCase>& Info) { return std::string(Info.param.Label); });

}  // namespace
