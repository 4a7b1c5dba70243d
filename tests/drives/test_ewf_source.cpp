// An E01 set read as its media: any range, also ones that begin and end inside chunks and span
// many of them, through one handle or several, gives the raw image's bytes; a damaged chunk
// delivers only what precedes it, and that as the raw image holds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drives/EwfSource.h"
#include "tests/support/FileText.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;

class EwfReads : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!RunCommand("command -v ewfacquire")) return;
        Work = std::make_unique<TempFolder>();
        // Random bytes (stored as they are), empty space (the same compressed chunk again and
        // again) and text (compressed), so that every way a chunk is stored is read.
        const std::string Raw = *Work / "card.img";
        const bool Made =
            RunCommand("cd '" + Work->Path() + "' && head -c " + std::to_string(2 * MiB) +
                       " /dev/urandom > card.img && head -c " + std::to_string(2 * MiB) +
                       " /dev/zero >> card.img && seq 1 1000000 | head -c " +
                       std::to_string(2 * MiB) + " >> card.img") &&
            RunCommand("cd '" + Work->Path() +
                       "' && ewfacquire -u -q -t card -c deflate:fast -S 1MiB card.img");
        if (!Made) {
            Work.reset();
            return;
        }
        RawBytes = ReadText(Raw);
    }
    static void TearDownTestSuite() { Work.reset(); }
    void SetUp() override {
        if (!Work) GTEST_SKIP() << "needs ewfacquire (ewf-tools)";
    }

    static std::unique_ptr<TempFolder> Work;
    static std::string RawBytes;
};
std::unique_ptr<TempFolder> EwfReads::Work;
std::string EwfReads::RawBytes;

TEST_F(EwfReads, AnyRangeGivesTheRawBytes) {
    struct Range {
        uint64_t Offset, Bytes;
    };
    const uint64_t Size = RawBytes.size();
    const std::vector<Range> Ranges = {
        {0, Size},                              // the whole media
        {512, 3 * MiB + 1000},                  // from inside a chunk across all three kinds
        {128 * 1024 - 512, 256 * 1024 + 1024},  // across read boundaries, unaligned
        {MiB + 3, 5},                           // a few bytes inside one chunk
        {Size - 700, 4096},                     // past the end: the bytes before it
        {2 * MiB - 4096, 2 * MiB + 8192},       // from random bytes through empty space into text
    };
    for (const unsigned Readers : {1U, EwfSource::MaxHandles}) {
        std::string Problem;
        const std::unique_ptr<EwfSource> Set =
            EwfSource::Open(*Work / "card.E01", Problem, Readers);
        ASSERT_TRUE(Set) << Problem;
        ASSERT_EQ(Set->SizeBytes(), Size);
        for (const Range& Each : Ranges) {
            std::vector<uint8_t> Got(Each.Bytes, 0xEE);
            const SourceRead Read = Set->ReadAt(Each.Offset, Got.data(), Got.size());
            const uint64_t Expected = std::min(Each.Bytes, Size - Each.Offset);
            SCOPED_TRACE(std::to_string(Readers) + " readers, offset " +
                         std::to_string(Each.Offset) + ", " + std::to_string(Each.Bytes) +
                         " bytes");
            EXPECT_EQ(Read.Failure, ReadFailure::None);
            ASSERT_EQ(Read.Bytes, Expected);
            EXPECT_EQ(std::memcmp(Got.data(), RawBytes.data() + Each.Offset, Expected), 0);
        }
    }
}

TEST_F(EwfReads, ADamagedChunkDeliversWhatPrecedesIt) {
    // A chunk of random bytes is stored as it is: found in the segments, one byte changed.
    const uint64_t Damaged = 48;  // the chunk, of 32 KiB
    const std::string Chunk = RawBytes.substr(Damaged * 32768, 32768);
    std::string Segment;
    std::string Name;
    size_t At = std::string::npos;
    for (const char* Each : {"card.E01", "card.E02", "card.E03"}) {
        Segment = ReadText(*Work / Each);
        At = Segment.find(Chunk);
        if (At != std::string::npos) {
            Name = Each;
            break;
        }
    }
    ASSERT_NE(At, std::string::npos) << "the chunk is stored uncompressed";
    TempFolder Spoiled;
    ASSERT_TRUE(RunCommand("cp '" + Work->Path() + "'/card.E0* '" + Spoiled.Path() + "'"));
    Segment[At + 1000] = static_cast<char>(Segment[At + 1000] ^ 1);
    WriteText(Spoiled / Name, Segment);

    for (const unsigned Readers : {1U, EwfSource::MaxHandles}) {
        SCOPED_TRACE(std::to_string(Readers) + " readers");
        std::string Problem;
        const std::unique_ptr<EwfSource> Set =
            EwfSource::Open(Spoiled / "card.E01", Problem, Readers);
        ASSERT_TRUE(Set) << Problem;
        std::vector<uint8_t> Got(RawBytes.size());
        const SourceRead Read = Set->ReadAt(0, Got.data(), Got.size());
        EXPECT_EQ(Read.Failure, ReadFailure::Gone);
        EXPECT_LE(Read.Bytes, Damaged * 32768);
        EXPECT_GE(Read.Bytes + MiB, Damaged * 32768) << "the chunks well before it are delivered";
        EXPECT_EQ(std::memcmp(Got.data(), RawBytes.data(), Read.Bytes), 0);
    }
}

}  // namespace
