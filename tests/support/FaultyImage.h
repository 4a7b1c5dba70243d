// A disk image served through FUSE with faults: byte ranges that cannot be read, slow reads,
// and a disk that goes away. The harness program (tests/support/faulty_image_fs.c) answers
// every read itself and counts it, so tests and benchmarks see each read the kernel passes on.
//
// What a reader of Path() sees (the file is always direct I/O: no page cache, every read(2)
// reaches the harness, split into requests of at most MaxReadBytes, 1 MiB by default):
//   a request touching a bad range   EIO. A read(2) that the kernel split answers the bytes
//                                    of the requests before the failing one (a short read),
//                                    and EIO when the first request fails. With ShortReads,
//                                    a request that starts on good bytes answers those up to
//                                    the first bad byte.
//   Vanish(NoDevice)                 open and read: ENODEV; fstat still shows the size
//   Vanish(NoAddress)                open and read: ENXIO
//   Vanish(Empty)                    fstat: size 0; reads: 0 bytes (end of file); opens work
//   Vanish(DaemonGone)               everything, open descriptors too: ENOTCONN
//
// What a reader of AttachLoop()'s loop device sees: the loop device keeps the size it had
// when attached and opens fine whatever happened to the file behind it.
//   buffered reads (O_RDONLY, as the drive layer reads):
//     every fault is EIO. The loop device's page cache reads whole pages (4 KiB) and reads
//     ahead: a bad range spoils the whole pages it touches, a read(2) over good pages then a
//     bad one answers the good pages, failed read-ahead is silent, and a repeated read comes
//     from the cache, not the harness, until DropLoopCache(). For exact results, make bad
//     ranges whole 4 KiB pages and drop the cache before counting.
//   O_DIRECT reads: sector-exact. Bad range: EIO. NoDevice: ENODEV. NoAddress, Empty and
//     DaemonGone: EIO.
//
// The counters are read requests as the harness received them (after the kernel's split and,
// through a loop device, read-ahead), not read(2) calls. Counter getters may be called from
// any thread; everything else from one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Outside the class, so that their defaults can serve as default arguments in it.
struct FaultyByteRange {
    uint64_t First = 0;
    uint64_t Last = 0;  // inclusive
};
struct FaultyImageOptions {
    std::vector<FaultyByteRange> BadRanges;
    std::chrono::microseconds ReadDelay{0};        // every read waits this long
    std::chrono::microseconds FailedReadDelay{0};  // a failing read waits this much more
    bool ShortReads = false;
    uint32_t MaxReadBytes = 0;  // the largest request; 0: the kernel's own limit
    bool LogReads = false;      // keep every request for Reads()
};
struct FaultyLoopOptions {
    bool DirectIo = false;     // losetup --direct-io=on: the loop device reads the file
                               // with O_DIRECT (each of its requests reaches the harness
                               // either way, since the file is direct I/O)
    bool NoReadAhead = false;  // read-ahead of the loop device set to 0
    uint32_t SectorSize = 0;   // losetup -b; 0: 512
    bool Partitions = false;   // losetup -P: the image's partitions get devices too
};

class FaultyImage {
public:
    using ByteRange = FaultyByteRange;
    using Options = FaultyImageOptions;
    using LoopOptions = FaultyLoopOptions;
    enum class VanishMode {
        NoDevice,    // ENODEV
        NoAddress,   // ENXIO
        Empty,       // size 0, reads answer end of file
        DaemonGone,  // the harness is killed: ENOTCONN; cannot come back
    };
    struct ReadRecord {
        uint64_t Offset = 0;
        uint64_t Size = 0;   // as requested
        int64_t Result = 0;  // bytes answered, or -errno
    };

    // Why faulty images cannot be served here, for GTEST_SKIP: the harness was not built,
    // there is no /dev/fuse or no right to use it, or a trial mount failed. Empty when they
    // can. The answer is found once per process.
    static std::optional<std::string> Unavailable();

    // Serves ImagePath (read-only; it is never written) as Path() in a new temporary folder.
    // Check Mounted(); Error() says why not.
    explicit FaultyImage(const std::string& ImagePath, const Options& Faults = {});
    // Detaches loop devices, unmounts, ends the harness, removes the folder. Close what is open
    // on Path() or the loop devices first: otherwise the harness is given 3 s, then stopped.
    ~FaultyImage();
    FaultyImage(const FaultyImage&) = delete;
    FaultyImage& operator=(const FaultyImage&) = delete;

    bool Mounted() const { return Ready; }
    const std::string& Error() const { return Failure; }
    std::string Path() const;  // the served file
    const std::string& MountPoint() const { return MountDir; }

    // Changes take effect before they return; false when the harness did not take them.
    bool SetBadRanges(const std::vector<ByteRange>& Ranges);
    bool SetDelays(std::chrono::microseconds Read, std::chrono::microseconds FailedRead);
    // Every open of Path() waits this long (0 at first): a card that hangs when opened.
    bool SetOpenDelay(std::chrono::microseconds Open);
    bool Vanish(VanishMode Mode);
    bool Reappear();    // undoes NoDevice, NoAddress and Empty
    bool ResetStats();  // counters to zero, the read log emptied

    uint64_t ReadCount() const;
    uint64_t FailedReadCount() const;
    uint64_t BytesRead() const;             // bytes answered by reads that did not fail
    std::vector<ReadRecord> Reads() const;  // in the order answered; needs Options::LogReads

    // As root: a read-only loop device over Path() ("/dev/loopN"), detached by the destructor.
    // Empty with Reason set when there is none (not root, losetup failed).
    std::string AttachLoop(std::string& Reason, const LoopOptions& Loop = {});
    // Empties the loop device's page cache, so the next reads reach the harness.
    static bool DropLoopCache(const std::string& LoopDevice);

private:
    bool Control(const std::string& Command);
    uint64_t Counter(int Index) const;
    void Stop();

    std::string Folder;
    std::string MountDir;
    std::string LogPath;
    std::string Failure;
    pid_t Pid = -1;
    bool Ready = false;
    bool DaemonKilled = false;
    const uint64_t* Stats = nullptr;  // four words mapped from the harness's stats file
    std::vector<std::string> Loops;
};
