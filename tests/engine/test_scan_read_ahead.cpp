// The scan reads ahead of its carving: while it carves one chunk, the next ones are read into
// buffers of their own, never more than those buffers hold.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
