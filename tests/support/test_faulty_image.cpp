// The FUSE fault harness itself: what a reader of the served file and of a loop device over it
// sees for each fault, and that the counters count what reached the harness.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/FaultyImage.h"

namespace {

using namespace std::chrono_literals;
using Range = FaultyImage::ByteRange;

// One MiB; the cases at ImageBytes - 1024 and ImageBytes - 512 read the image's last two sectors,
// and a read at ImageBytes meets end of file.
constexpr uint64_t ImageBytes = 1 << 20;

// Depends on the offset alone, so ReadAt can check any read without a copy of the image; offset
// 513 gives 513 * 7 + 1 = 3592, kept as 3592 mod 256 = 8.
uint8_t PatternByte(uint64_t Offset) {
    return static_cast<uint8_t>(Offset * 7 + Offset / 512);
}

// An image whose every byte tells its offset, in a folder removed afterwards.
class PatternImage {
public:
    PatternImage() {
        char Template[] = "/tmp/marrowind-image-XXXXXX";
        if (::mkdtemp(Template) != nullptr) Folder = Template;
        Path = Folder + "/disk.raw";
        std::vector<char> Bytes(ImageBytes);
        for (uint64_t I = 0; I < ImageBytes; ++I) Bytes[I] = static_cast<char>(PatternByte(I));
        std::ofstream(Path, std::ios::binary).write(Bytes.data(), ImageBytes);
    }
    ~PatternImage() {
        std::error_code Ec;
        std::filesystem::remove_all(Folder, Ec);
    }
    std::string Folder, Path;
};

// Bytes starts at -1 with Errno 0, which is what a caller sees when ReadAt cannot get its buffer.
struct ReadResult {
    ssize_t Bytes = -1;
    int Errno = 0;
    bool DataRight = false;  // the bytes read are the image's
};

// Reads Size bytes at Offset, from Buffer aligned for O_DIRECT.
ReadResult ReadAt(int Fd, uint64_t Offset, size_t Size) {
    void* Memory = nullptr;
    // O_DIRECT on the loop device needs an aligned buffer; 4096 covers both sector and page
    // alignment, and a zero Size still asks for one byte.
    if (::posix_memalign(&Memory, 4096, Size ? Size : 1) != 0) return {};
    std::unique_ptr<uint8_t, decltype(&std::free)> Buffer(static_cast<uint8_t*>(Memory), std::free);
    ReadResult Result;
    Result.Bytes = ::pread(Fd, Buffer.get(), Size, static_cast<off_t>(Offset));
    Result.Errno = Result.Bytes < 0 ? errno : 0;
    // A read of zero bytes counts as right; only a byte that differs from PatternByte at its
    // offset clears the flag.
    Result.DataRight = Result.Bytes >= 0;
    for (ssize_t I = 0; I < Result.Bytes; ++I)
        if (Buffer.get()[I] != PatternByte(Offset + static_cast<uint64_t>(I))) {
            Result.DataRight = false;
            break;
        }
    return Result;
}

// Answers 0 when the open succeeded, else its errno; the descriptor is closed at once, so only the
// open itself is tested.
int OpenErrno(const std::string& Path, int Flags = O_RDONLY) {
    const int Fd = ::open(Path.c_str(), Flags | O_CLOEXEC);
    if (Fd < 0) return errno;
    ::close(Fd);
    return 0;
}

struct OpenFile {
    explicit OpenFile(const std::string& Path, int Flags = O_RDONLY)
        : Fd(::open(Path.c_str(), Flags | O_CLOEXEC)) {}
    ~OpenFile() {
        if (Fd >= 0) ::close(Fd);
    }
    int Fd;
};

// Image is a member, so the pattern file is written before SetUp runs, even for a test that is
// then skipped.
class FaultyImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto Why = FaultyImage::Unavailable()) GTEST_SKIP() << *Why;
    }
    PatternImage Image;
};

TEST_F(FaultyImageTest, ServesTheImageWithItsBadRanges) {
    FaultyImage::Options Faults;
    // A full sector, a single byte and the image's last sector, with short reads off, so any
    // request touching one of them fails whole.
    Faults.BadRanges = {{8192, 8703}, {65536, 65536}, {ImageBytes - 512, ImageBytes - 1}};
    FaultyImage Served(Image.Path, Faults);
    ASSERT_TRUE(Served.Mounted()) << Served.Error();
    struct stat St {};
    ASSERT_EQ(::stat(Served.Path().c_str(), &St), 0);
    EXPECT_EQ(static_cast<uint64_t>(St.st_size), ImageBytes);
    EXPECT_EQ(OpenErrno(Served.Path(), O_RDWR), EROFS) << "the image is never written";

    OpenFile File(Served.Path());
    ASSERT_GE(File.Fd, 0);
    struct Case {
        uint64_t Offset;
        size_t Size;
        ssize_t Bytes;  // -1: fails with EIO
    };
    // For example 4096 + 8192 covers bytes 4096 to 12287, which contain 8192..8703, so it fails;
    // ImageBytes - 1024 + 512 ends one byte before the last bad sector.
    const Case Cases[] = {
        {0, 4096, 4096},
        {4096, 4096, 4096},  // right before the bad range
        {8192, 512, -1},
        {8704, 512, 512},  // right after it
        {4096, 8192, -1},
        {8703, 1, -1},  // a request touching it fails whole
        {65535, 1, 1},
        {65535, 2, -1},  // a single bad byte
        {ImageBytes - 1024, 512, 512},
        {ImageBytes - 1024, 1024, -1},
        {ImageBytes, 512, 0},  // end of file
        {100000, 500000, 500000},
    };
    // Failed counts the -1 cases and Bytes sums the byte counts of the others, the values the
    // harness counters should reach.
    uint64_t Failed = 0, Bytes = 0;
    for (const Case& C : Cases) {
        const ReadResult Got = ReadAt(File.Fd, C.Offset, C.Size);
        EXPECT_EQ(Got.Bytes, C.Bytes) << C.Offset << "+" << C.Size;
        if (C.Bytes < 0) {
            EXPECT_EQ(Got.Errno, EIO) << C.Offset << "+" << C.Size;
            ++Failed;
        } else {
            EXPECT_TRUE(Got.DataRight) << C.Offset << "+" << C.Size;
            Bytes += static_cast<uint64_t>(C.Bytes);
        }
    }
    // Every read reached the harness: the file has no page cache. The read at the end of the
    // file may be answered by the kernel alone.
    EXPECT_GE(Served.ReadCount(), std::size(Cases) - 1);
    EXPECT_LE(Served.ReadCount(), std::size(Cases));
    EXPECT_EQ(Served.FailedReadCount(), Failed);
    EXPECT_EQ(Served.BytesRead(), Bytes);

    EXPECT_EQ(ReadAt(File.Fd, 0, 4096).Bytes, 4096);
    EXPECT_EQ(Served.BytesRead(), Bytes + 4096) << "a repeated read is not cached";
}

TEST_F(FaultyImageTest, SplitRequestsShortReadsAndTheReadLog) {
    FaultyImage::Options Faults;
    // Bad byte 40000 falls in the third 16384-byte request, bytes 32768 to 49151.
    Faults.BadRanges = {{40000, 40000}};
    Faults.MaxReadBytes = 16384;
    Faults.LogReads = true;
    FaultyImage Served(Image.Path, Faults);
    ASSERT_TRUE(Served.Mounted()) << Served.Error();
    OpenFile File(Served.Path());
    ASSERT_GE(File.Fd, 0);

    // 64 KiB cut into four requests; the third holds the bad byte: read(2) answers the first
    // two.
    const ReadResult Split = ReadAt(File.Fd, 0, 65536);
    // Two whole requests, 2 * 16384 = 32768; the failed third one ends what read(2) answers.
    EXPECT_EQ(Split.Bytes, 32768);
    EXPECT_TRUE(Split.DataRight);
    const auto Reads = Served.Reads();
    ASSERT_GE(Reads.size(), 3u);
    EXPECT_EQ(Reads[0].Offset, 0u);
    EXPECT_EQ(Reads[0].Size, 16384u);
    EXPECT_EQ(Reads[1].Offset, 16384u);
    EXPECT_EQ(Reads[2].Offset, 32768u);
    EXPECT_EQ(Reads[2].Result, -EIO);
    EXPECT_EQ(ReadAt(File.Fd, 32768, 16384).Errno, EIO);

    ASSERT_TRUE(Served.ResetStats());
    EXPECT_EQ(Served.ReadCount(), 0u);
    EXPECT_TRUE(Served.Reads().empty());

    // A second mount of the same image with the same bad byte and request size, now answering
    // short reads and keeping no log.
    FaultyImage::Options Short = Faults;
    Short.ShortReads = true;
    Short.LogReads = false;
    FaultyImage ShortServed(Image.Path, Short);
    ASSERT_TRUE(ShortServed.Mounted()) << ShortServed.Error();
    OpenFile ShortFile(ShortServed.Path());
    // 36000 + 8192 reaches past 40000, so the answer stops at the bad byte: 40000 - 36000 = 4000.
    EXPECT_EQ(ReadAt(ShortFile.Fd, 36000, 8192).Bytes, 4000) << "the good bytes before the bad one";
    EXPECT_EQ(ReadAt(ShortFile.Fd, 40000, 8192).Errno, EIO) << "a read starting on it fails";
    EXPECT_EQ(ReadAt(ShortFile.Fd, 40001, 8192).Bytes, 8192);
}

TEST_F(FaultyImageTest, FaultsAndDelaysChangeWhileServing) {
    FaultyImage Served(Image.Path);
    ASSERT_TRUE(Served.Mounted()) << Served.Error();
    OpenFile File(Served.Path());
    EXPECT_EQ(ReadAt(File.Fd, 4096, 512).Bytes, 512);
    // Ranges are given out of order; the harness sorts them, so both the sector at 4096 and byte 0
    // fail.
    ASSERT_TRUE(Served.SetBadRanges({{4096, 4607}, {0, 0}}));
    EXPECT_EQ(ReadAt(File.Fd, 4096, 512).Errno, EIO);
    EXPECT_EQ(ReadAt(File.Fd, 0, 1).Errno, EIO);
    ASSERT_TRUE(Served.SetBadRanges({}));
    EXPECT_EQ(ReadAt(File.Fd, 4096, 512).Bytes, 512);

    ASSERT_TRUE(Served.SetBadRanges({{0, 511}}));
    // 30 ms for every read plus 60 ms more for a failing one.
    ASSERT_TRUE(Served.SetDelays(30ms, 60ms));
    auto Timed = [&](uint64_t Offset) {
        const auto Start = std::chrono::steady_clock::now();
        ReadAt(File.Fd, Offset, 512);
        return std::chrono::steady_clock::now() - Start;
    };
    // Byte 512 lies outside the bad sector 0..511, so only the read delay applies.
    EXPECT_GE(Timed(512), 30ms);
    EXPECT_GE(Timed(0), 90ms) << "a failing read waits for both delays";
    ASSERT_TRUE(Served.SetDelays(0us, 0us));
    EXPECT_LT(Timed(512), 30ms);
}

struct VanishCase {
    const char* Label;
    FaultyImage::VanishMode Mode;
    int ReadErrno;      // 0: reads answer end of file
    int OpenErrno;      // of a new open
    uint64_t SizeSeen;  // by fstat of an open descriptor; UINT64_MAX: fstat fails
};

class Vanishing : public FaultyImageTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(Vanishing, TheDiskGoesAway) {
    const VanishCase& Case = GetParam();
    FaultyImage Served(Image.Path);
    ASSERT_TRUE(Served.Mounted()) << Served.Error();
    OpenFile File(Served.Path());
    // This first read is served while the disk is present and is the one read DaemonGone leaves
    // counted.
    ASSERT_EQ(ReadAt(File.Fd, 0, 4096).Bytes, 4096);

    ASSERT_TRUE(Served.Vanish(Case.Mode));
    // The descriptor was opened before the fault, so this checks what an already open file sees.
    const ReadResult Got = ReadAt(File.Fd, 4096, 4096);
    if (Case.ReadErrno == 0) {
        EXPECT_EQ(Got.Bytes, 0);
    } else {
        EXPECT_EQ(Got.Bytes, -1);
        EXPECT_EQ(Got.Errno, Case.ReadErrno) << std::strerror(Got.Errno);
    }
    EXPECT_EQ(OpenErrno(Served.Path()), Case.OpenErrno);
    struct stat St {};
    // Empty reports size 0 through fstat because the harness never lets attributes be cached.
    const uint64_t Size =
        ::fstat(File.Fd, &St) == 0 ? static_cast<uint64_t>(St.st_size) : UINT64_MAX;
    EXPECT_EQ(Size, Case.SizeSeen);
    // With the daemon gone the second read never reaches the harness, so only the first is
    // counted; in the other modes the failing read is counted too.
    const bool Gone = Case.Mode == FaultyImage::VanishMode::DaemonGone;
    EXPECT_EQ(Served.ReadCount(), Gone ? 1u : 2u) << "counters stay readable";

    // A daemon that is gone cannot be brought back, so Reappear fails and the test ends here.
    if (Case.Mode == FaultyImage::VanishMode::DaemonGone) {
        EXPECT_FALSE(Served.Reappear());
        return;
    }
    ASSERT_TRUE(Served.Reappear());
    EXPECT_EQ(ReadAt(File.Fd, 4096, 4096).Bytes, 4096);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Vanishing,
    ::testing::Values(
        VanishCase{"NoDevice", FaultyImage::VanishMode::NoDevice, ENODEV, ENODEV, ImageBytes},
        VanishCase{"NoAddress", FaultyImage::VanishMode::NoAddress, ENXIO, ENXIO, ImageBytes},
        VanishCase{"Empty", FaultyImage::VanishMode::Empty, 0, 0, 0},
        VanishCase{"DaemonGone", FaultyImage::VanishMode::DaemonGone, ENOTCONN, ENOTCONN,
                   UINT64_MAX}),
    [](const auto& Info) { return std::string(Info.param.Label); });

// Through a loop device: what the drive layer meets when it scans the block device.
TEST_F(FaultyImageTest, ALoopDeviceOverTheServedFile) {
    FaultyImage::Options Faults;
    Faults.BadRanges = {{8192, 8703}};
    FaultyImage Served(Image.Path, Faults);
    ASSERT_TRUE(Served.Mounted()) << Served.Error();
    std::string Why;
    // Empty when no loop device could be set up, with the reason in Why.
    const std::string Loop = Served.AttachLoop(Why);
    if (Loop.empty()) GTEST_SKIP() << "no loop device over the served file: " << Why;

    {
        // Buffered reads go through the loop device's page cache, so they succeed or fail by
        // 4096-byte pages.
        OpenFile Buffered(Loop);
        ASSERT_GE(Buffered.Fd, 0);
        EXPECT_TRUE(ReadAt(Buffered.Fd, 0, 4096).DataRight);
        EXPECT_EQ(ReadAt(Buffered.Fd, 8192, 512).Errno, EIO);
        // 9216 lies in page 8192..12287, which holds the bad sector, so the whole page fails.
        EXPECT_EQ(ReadAt(Buffered.Fd, 8192 + 1024, 512).Errno, EIO)
            << "buffered reads fail by whole pages";
        // Span covers pages 4096 and 8192; the read stops at the failing second page.
        const ReadResult Span = ReadAt(Buffered.Fd, 4096, 8192);
        EXPECT_EQ(Span.Bytes, 4096) << "good pages before a bad one are answered";
        EXPECT_TRUE(Span.DataRight);

        // A repeated read comes from the page cache until it is dropped.
        const uint64_t Before = Served.ReadCount();
        EXPECT_TRUE(ReadAt(Buffered.Fd, 0, 4096).DataRight);
        EXPECT_EQ(Served.ReadCount(), Before);
        ASSERT_TRUE(FaultyImage::DropLoopCache(Loop));
        EXPECT_TRUE(ReadAt(Buffered.Fd, 0, 4096).DataRight);
        EXPECT_GT(Served.ReadCount(), Before);
    }

    // With O_DIRECT each request is exact to the sector: 9216 is sector 18, outside the bad sector
    // 16.
    OpenFile Direct(Loop, O_RDONLY | O_DIRECT);
    ASSERT_GE(Direct.Fd, 0);
    EXPECT_EQ(ReadAt(Direct.Fd, 8192 + 1024, 512).Bytes, 512) << "O_DIRECT is sector-exact";
    EXPECT_EQ(ReadAt(Direct.Fd, 8192, 512).Errno, EIO);
    struct Case {
        FaultyImage::VanishMode Mode;
        int Errno;
    };
    // The test expects ENODEV to pass through the loop device while ENXIO and an empty file both
    // surface as EIO; each fault is withdrawn before the next.
    for (const Case C : {Case{FaultyImage::VanishMode::NoDevice, ENODEV},
                         Case{FaultyImage::VanishMode::NoAddress, EIO},
                         Case{FaultyImage::VanishMode::Empty, EIO}}) {
        ASSERT_TRUE(Served.Vanish(C.Mode));
        EXPECT_EQ(ReadAt(Direct.Fd, 0, 512).Errno, C.Errno) << static_cast<int>(C.Mode);
        ASSERT_TRUE(Served.Reappear());
    }
    ASSERT_TRUE(Served.Vanish(FaultyImage::VanishMode::DaemonGone));
    EXPECT_EQ(ReadAt(Direct.Fd, 0, 512).Errno, EIO);
    EXPECT_EQ(OpenErrno(Loop), 0) << "the loop device stays";
}

}  // namespace
