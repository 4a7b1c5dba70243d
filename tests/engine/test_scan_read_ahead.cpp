// The scan reads ahead of its carving: while it carves one chunk, the next ones are read into
// buffers of their own, never more than those buffers hold.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "engine/ChunkReader.h"
#include "tests/engine/ScanTestKit.h"
#include "tests/support/FakeSource.h"

namespace {

TEST(ReadAhead, TheNextChunksAreReadWhileTheScanCarvesAndNoMoreThanItsBuffersHold) {
    UseTestCatalogue();
    TempFolder Dest;
    const std::vector<uint8_t> Image = MakeImage(64, {{0, 'A'}, {40, 'B'}});
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 4;  // 16 chunks
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    FakeSource Disk(Rig.OpenSource());
    Rig.From = &Disk;
    RecordingEvents Events;
    size_t ReadsWhileTheFirstChunkIsCarved = 0;
    bool WaitedInVain = false;
    Events.OnProgress = [&](const ScanProgress& Now) {
        if (Now.CurrentSector != 4) return;
        // The scan is still at its first chunk; the reader goes on without it.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Disk.Reads().size() < ChunkReader::Buffers) {
            if (std::chrono::steady_clock::now() > Deadline) {
                WaitedInVain = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ReadsWhileTheFirstChunkIsCarved = Disk.Reads().size();
    };
    const ScanOutcome Outcome = Rig.Run(Events);

    EXPECT_FALSE(WaitedInVain) << "nothing was read ahead of the carving";
    EXPECT_EQ(ReadsWhileTheFirstChunkIsCarved, size_t{ChunkReader::Buffers})
        << "the chunk being carved and the ones read ahead, no more";
    EXPECT_EQ(Outcome.Ending, ScanEnding::Finished);
    EXPECT_EQ(ReadWholeFile(Rig.File("a1.aaa")), SectorsOf(Image, 0, 40));
    EXPECT_EQ(ReadWholeFile(Rig.File("b2.bbb")), SectorsOf(Image, 40, 24));
    // Each sector read once, in order, one read per chunk.
    const std::vector<FakeSource::ReadCall> Reads = Disk.Reads();
    ASSERT_EQ(Reads.size(), 16u);
    for (size_t i = 0; i < Reads.size(); ++i) {
        EXPECT_EQ(Reads[i].Offset, i * 4 * 512);
        EXPECT_EQ(Reads[i].BytesRead, 4u * 512);
    }
}

struct AlignCase {
    const char* Label;
    std::set<uint64_t> Bad;
    std::vector<uint64_t> Zeros;  // the sectors the file holds as zeros
};

class ReadsOnMebibyteBoundaries : public testing::TestWithParam<AlignCase> {};

// Chunks of 2500 sectors over 6200: the first read runs on to sector 4096 (2 MiB), carrying
// the next chunk's first 1596 sectors, the second to 6144, the third to the end. A bad sector
// in the carried part fails the read that carried it; the next chunk then reads all of itself.
// Either way each readable sector reaches the scan once, and the file is the image.
TEST_P(ReadsOnMebibyteBoundaries, EachSectorOnceAndTheFileWhole) {
    const AlignCase& Case = GetParam();
    UseTestCatalogue();
    TempFolder Dest;
    const uint64_t Sectors = 6200;
    const std::vector<uint8_t> Image = MakeImage(Sectors, {{0, 'A'}});
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 2500;
    Rig.Settings.RetryCount = 0;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    FakeSource Disk(Rig.OpenSource(), Case.Bad);
    Rig.From = &Disk;
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    EXPECT_EQ(Outcome.Ending, ScanEnding::Finished);
    EXPECT_EQ(ReadWholeFile(Rig.File("a1.aaa")), Zeroed(Image, Case.Zeros));
    EXPECT_EQ(Outcome.UnreadableSectors, Case.Zeros.size());
    for (uint64_t Sector = 0; Sector < Sectors; ++Sector)
        ASSERT_EQ(Disk.TimesDelivered(Sector), Case.Bad.count(Sector) ? 0 : 1) << Sector;
    if (Case.Bad.empty()) {
        std::vector<uint64_t> Ends;
        for (const auto& Read : Disk.Reads()) Ends.push_back((Read.Offset + Read.Bytes) / 512);
        EXPECT_EQ(Ends, (std::vector<uint64_t>{4096, 6144, 6200}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadsOnMebibyteBoundaries,
                         testing::Values(AlignCase{"AllReadable", {}, {}},
                                         AlignCase{"BadInTheCarriedPart", {3000}, {3000}},
                                         AlignCase{"BadInTheChunksOwnPart", {10}, {10}},
                                         AlignCase{"BadInTheLastCarriedSector", {4095}, {4095}}),
                         [](const testing::TestParamInfo<AlignCase>& Info) {
                             return std::string(Info.param.Label);
                         });

}  // namespace
