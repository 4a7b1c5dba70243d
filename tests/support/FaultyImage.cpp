/*
 * Serves a disk image through a separate FUSE harness process, so that tests can make its reads
 * fail, slow down or vanish. The constructor makes a temporary folder and starts the harness in
 * the foreground on a mount folder inside it. It waits until the served file appears, then maps
 * the harness's stats file so counters can be read without any calls. Later changes are single
 * text lines written to the mount's .control file, and Reads parses the harness's read log. Stop
 * undoes all of this in reverse order: loop devices, mount, process, mapping, folder. Unavailable
 * uses a trial instance once per process to decide whether any of this works on the machine.
 */
#include "tests/support/FaultyImage.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the build put the harness; empty when libfuse3 was missing at configure time.
constexpr const char* HarnessProgram = MARROWIND_FAULTY_IMAGE_FS;
constexpr const char* ServedName = "disk.img";
constexpr size_t StatsBytes = 4 * sizeof(uint64_t);

// Runs Args[0] (looked up on PATH) and waits for it. Output, when given, receives what it
// wrote to stdout and stderr. Answers the exit status, or -1 when it did not run or exit.
int RunProgram(const std::vector<std::string>& Args, std::string* Output = nullptr) {
    // Null-terminated argv pointing into Args, which must outlive the spawn.
    std::vector<char*> Argv;
    for (const std::string& Arg : Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
    Argv.push_back(nullptr);
    int Pipe[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of the child except as its dup2'd stdout and stderr, so the
    // read loop reaches end of file when the child exits.
    if (::pipe2(Pipe, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // Stdin from /dev/null so the program can never wait on the test's input.
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 2);
    pid_t Child = -1;
    const int Spawned = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Pipe[1]);
    std::string Text;
    char Chunk[512];
    ssize_t Got;
    // Drains the pipe before waitpid, so a child that writes more than the pipe holds cannot
    // block. If the spawn failed, the write end is already closed and the loop ends at once with
    // empty text.
    while ((Got = ::read(Pipe[0], Chunk, sizeof Chunk)) > 0 || (Got < 0 && errno == EINTR))
        if (Got > 0) Text.append(Chunk, static_cast<size_t>(Got));
    ::close(Pipe[0]);
    if (Output != nullptr) *Output = Text;
    if (Spawned != 0) return -1;
    int Status = 0;
    // Retries on EINTR; a child ended by a signal gives -1.
    while (::waitpid(Child, &Status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Strips trailing newlines and spaces only: "/dev/loop3\n" becomes "/dev/loop3".
std::string Trimmed(std::string Text) {
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
    return Text;
}

// A file that cannot be opened gives empty text.
std::string FileText(const std::string& Path) {
    std::ifstream In(Path);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Trimmed(Text.str());
}

// Gives the harness's range syntax: {{0, 511}, {4096, 8191}} becomes "0-511,4096-8191", and an
// empty list gives "".
std::string RangesText(const std::vector<FaultyImage::ByteRange>& Ranges) {
    std::string Text;
    for (const FaultyImage::ByteRange& Range : Ranges) {
        if (!Text.empty()) Text += ',';
        Text += std::to_string(Range.First) + "-" + std::to_string(Range.Last);
    }
    return Text;
}

// Waits up to Timeout for Child to end; true when it did (and was reaped).
bool WaitForExit(pid_t Child, std::chrono::milliseconds Timeout) {
    const auto Until = std::chrono::steady_clock::now() + Timeout;
    do {
        int Status = 0;
        const pid_t Done = ::waitpid(Child, &Status, WNOHANG);
        if (Done == Child || (Done < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < Until);
    return false;
}

// A mount point lies on another device than its parent. A stat failing with ENOTCONN means a FUSE
// mount whose process has died but which is still mounted.
bool IsMountPoint(const std::string& Dir) {
    struct stat Inner {
    }, Outer{};
    if (::stat(Dir.c_str(), &Inner) != 0) return errno == ENOTCONN;  // a dead FUSE mount
    if (::stat((Dir + "/..").c_str(), &Outer) != 0) return false;
    return Inner.st_dev != Outer.st_dev;
}

}  // namespace

std::optional<std::string> FaultyImage::Unavailable() {
    // A function-local static: the lambda runs once per process and its answer is reused.
    static const std::optional<std::string> Reason = []() -> std::optional<std::string> {
        if (HarnessProgram[0] == '\0' || ::access(HarnessProgram, X_OK) != 0)
            return std::string(
                "the FUSE harness was not built (libfuse3-dev was missing when "
                "the build was configured); faulty-disk tests are not covered");
        if (::access("/dev/fuse", F_OK) != 0)
            return std::string("this machine has no /dev/fuse; faulty-disk tests need FUSE");
        const int Fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (Fd < 0)
            return "cannot open /dev/fuse (" + std::string(std::strerror(errno)) +
                   "); faulty-disk tests need FUSE";
        ::close(Fd);
        // A trial: containers may have the device but not the right to mount.
        char Template[] = "/tmp/marrowind-fuse-trial-XXXXXX";
        if (::mkdtemp(Template) == nullptr) return std::string("cannot make a folder in /tmp");
        const std::string Image = std::string(Template) + "/trial.img";
        std::optional<std::string> Why;
        {
            // The temporary stream closes at the end of the statement, so the image is complete
            // before it is served.
            std::ofstream(Image) << std::string(4096, 'x');
            FaultyImage Trial(Image);
            if (!Trial.Mounted())
                Why = "a FUSE file system cannot be mounted here: " + Trial.Error();
            else if (FileText(Trial.Path()) != std::string(4096, 'x'))
                Why = std::string("reading through a trial FUSE mount gave wrong bytes");
        }
        std::error_code Ec;
        fs::remove_all(Template, Ec);
        return Why;
    }();
    return Reason;
}

FaultyImage::FaultyImage(const std::string& ImagePath, const Options& Faults) {
    if (HarnessProgram[0] == '\0') {
        Failure = "the FUSE harness was not built";
        return;
    }
    // Ec is set when fs::absolute fails; that case is reported the same way as mkdtemp failing.
    std::error_code Ec;
    const fs::path Image = fs::absolute(ImagePath, Ec);
    char Template[] = "/tmp/marrowind-fuse-XXXXXX";
    if (Ec || ::mkdtemp(Template) == nullptr) {
        Failure = "cannot make a temporary folder";
        return;
    }
    // Failures before this point leave Folder empty, so Stop has nothing to remove.
    Folder = Template;
    MountDir = Folder + "/mnt";
    ::mkdir(MountDir.c_str(), 0755);
    const std::string StatsPath = Folder + "/stats";
    const std::string DaemonLog = Folder + "/harness.log";

    std::vector<std::string> Args{HarnessProgram, "--image=" + Image.string(),
                                  "--stats=" + StatsPath, std::string("--name=") + ServedName};
    if (Faults.LogReads) {
        LogPath = Folder + "/reads.log";
        Args.push_back("--log=" + LogPath);
    }
    if (!Faults.BadRanges.empty()) Args.push_back("--bad=" + RangesText(Faults.BadRanges));
    Args.push_back("--read-delay-us=" + std::to_string(Faults.ReadDelay.count()));
    Args.push_back("--fail-delay-us=" + std::to_string(Faults.FailedReadDelay.count()));
    if (Faults.ShortReads) Args.push_back("--short-reads");
    if (Faults.MaxReadBytes != 0)
        Args.push_back("--max-read=" + std::to_string(Faults.MaxReadBytes));
    Args.push_back(MountDir);
    Args.push_back("-f");  // stay in the foreground: this object owns the process

    std::vector<char*> Argv;
    for (const std::string& Arg : Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The harness's stdout goes to harness.log and its stderr to the same file, so its messages
    // can be quoted in Failure.
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, DaemonLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    // Unlike most calls, posix_spawn returns the error number itself, hence strerror(Spawned).
    const int Spawned = posix_spawn(&Pid, HarnessProgram, &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Spawned != 0) {
        Pid = -1;
        Failure = std::string("cannot start the FUSE harness: ") + std::strerror(Spawned);
        return;
    }

    // Mounted once the served file shows in the (until then empty) folder.
    const auto Until = std::chrono::steady_clock::now() + 10s;
    struct stat St {};
    while (::stat(Path().c_str(), &St) != 0) {
        int Status = 0;
        // The harness exited on its own and is reaped here. Pid is set to -1 so that Stop does not
        // wait on it.
        if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
            Pid = -1;
            Failure = "the FUSE harness stopped: " + FileText(DaemonLog);
            return;
        }
        if (std::chrono::steady_clock::now() > Until) {
            Failure = "the FUSE harness did not mount within 10 s: " + FileText(DaemonLog);
            // Stop ends the still-running harness and removes the folder.
            Stop();
            return;
        }
        std::this_thread::sleep_for(2ms);
    }
    // A shared read-only mapping of four 64-bit counters. The descriptor can be closed right away,
    // since the mapping stays valid without it.
    const int StatsFd = ::open(StatsPath.c_str(), O_RDONLY | O_CLOEXEC);
    void* Mapped =
        StatsFd < 0 ? MAP_FAILED : ::mmap(nullptr, StatsBytes, PROT_READ, MAP_SHARED, StatsFd, 0);
    if (StatsFd >= 0) ::close(StatsFd);
    if (Mapped == MAP_FAILED) {
        Failure = "cannot map the harness's counters";
        Stop();
        return;
    }
    Stats = static_cast<const uint64_t*>(Mapped);
    // Ready is set only here, after both the mount and the counters are in place.
    Ready = true;
}

FaultyImage::~FaultyImage() {
    Stop();
}

// Each step checks its field or clears it, so a second call does nothing more.
void FaultyImage::Stop() {
    // Loop devices come first because they hold the served file open and would keep the mount
    // busy.
    for (const std::string& Loop : Loops) RunProgram({"losetup", "-d", Loop});
    Loops.clear();
    if (!MountDir.empty() && IsMountPoint(MountDir)) {
        // Plainly first, so the harness ends by itself; lazily when something still holds a
        // file open (a loop device whose detach waits for its last user).
        if (::geteuid() == 0) {
            if (::umount2(MountDir.c_str(), 0) != 0) ::umount2(MountDir.c_str(), MNT_DETACH);
        } else if (RunProgram({"fusermount3", "-u", MountDir}) != 0) {
            RunProgram({"fusermount3", "-u", "-z", MountDir});
        }
    }
    // After the unmount the harness should exit by itself within 3 s. After that come SIGTERM and
    // then SIGKILL, each given 2 s. A harness killed by Vanish(DaemonGone) was already reaped
    // there.
    if (Pid > 0 && !DaemonKilled) {
        if (!WaitForExit(Pid, 3s)) {
            ::kill(Pid, SIGTERM);
            if (!WaitForExit(Pid, 2s)) {
                ::kill(Pid, SIGKILL);
                WaitForExit(Pid, 2s);
            }
        }
    }
    Pid = -1;
    Ready = false;
    // munmap takes a non-const pointer; the mapping was made read-only.
    if (Stats != nullptr) ::munmap(const_cast<uint64_t*>(Stats), StatsBytes);
    Stats = nullptr;
    // Never descend into a folder that is still mounted.
    std::error_code Ec;
    if (!Folder.empty() && !IsMountPoint(MountDir)) fs::remove_all(Folder, Ec);
    Folder.clear();
    MountDir.clear();
}

// With MountDir empty, as after a failed start or Stop, this gives "/disk.img".
std::string FaultyImage::Path() const {
    return MountDir + "/" + ServedName;
}

// Opens .control anew for each command. Answers true only when the whole line went out in one
// write, and false once the harness is not serving or was killed.
bool FaultyImage::Control(const std::string& Command) {
    if (!Ready || DaemonKilled) return false;
    const int Fd = ::open((MountDir + "/.control").c_str(), O_WRONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    const std::string Line = Command + "\n";
    const bool Taken = ::write(Fd, Line.data(), Line.size()) == static_cast<ssize_t>(Line.size());
    ::close(Fd);
    return Taken;
}

// For example "bad 0-511,4096-8191"; an empty list sends "bad " with nothing after it.
bool FaultyImage::SetBadRanges(const std::vector<ByteRange>& Ranges) {
    return Control("bad " + RangesText(Ranges));
}

bool FaultyImage::SetDelays(std::chrono::microseconds Read, std::chrono::microseconds FailedRead) {
    return Control("delay " + std::to_string(Read.count()) + " " +
                   std::to_string(FailedRead.count()));
}

bool FaultyImage::SetOpenDelay(std::chrono::microseconds Open) {
    return Control("opendelay " + std::to_string(Open.count()));
}

// Three modes are harness commands. DaemonGone kills the process instead and sets DaemonKilled,
// after which Control, AttachLoop and this method refuse, and Stop skips waiting for it.
bool FaultyImage::Vanish(VanishMode Mode) {
    switch (Mode) {
        case VanishMode::NoDevice:
            return Control("vanish enodev");
        case VanishMode::NoAddress:
            return Control("vanish enxio");
        case VanishMode::Empty:
            return Control("vanish empty");
        case VanishMode::DaemonGone:
            if (!Ready || DaemonKilled) return false;
            // Its end closes /dev/fuse, and the kernel aborts the connection at once.
            ::kill(Pid, SIGKILL);
            WaitForExit(Pid, 5s);
            DaemonKilled = true;
            return true;
    }
    return false;
}

bool FaultyImage::Reappear() {
    return Control("vanish none");
}

bool FaultyImage::ResetStats() {
    return Control("reset");
}

// Gives 0 when nothing is mapped, before mounting or after Stop. The harness updates the shared
// words concurrently, hence the atomic load. Index 0 is reads, 1 is failed reads and 2 is bytes;
// the fourth word is not read here.
uint64_t FaultyImage::Counter(int Index) const {
    return Stats ? __atomic_load_n(Stats + Index, __ATOMIC_RELAXED) : 0;
}

uint64_t FaultyImage::ReadCount() const {
    return Counter(0);
}

uint64_t FaultyImage::FailedReadCount() const {
    return Counter(1);
}

uint64_t FaultyImage::BytesRead() const {
    return Counter(2);
}

// Reads whitespace-separated triples and stops at the first one that does not parse. Without
// LogReads, LogPath is empty, the stream fails to open, and the result is empty.
std::vector<FaultyImage::ReadRecord> FaultyImage::Reads() const {
    std::vector<ReadRecord> Records;
    std::ifstream In(LogPath);
    ReadRecord Record;
    while (In >> Record.Offset >> Record.Size >> Record.Result) Records.push_back(Record);
    return Records;
}

std::string FaultyImage::AttachLoop(std::string& Reason, const LoopOptions& Loop) {
    Reason.clear();
    if (!Ready || DaemonKilled) {
        Reason = "the image is not served";
        return {};
    }
    if (::geteuid() != 0) {
        Reason = "loop devices need root";
        return {};
    }
    // -f with --show takes a free loop device and prints its name; -r attaches it read-only.
    std::vector<std::string> Args{"losetup", "-f", "--show", "-r"};
    if (Loop.DirectIo) Args.push_back("--direct-io=on");
    if (Loop.SectorSize != 0) {
        Args.push_back("-b");
        Args.push_back(std::to_string(Loop.SectorSize));
    }
    if (Loop.Partitions) Args.push_back("-P");
    Args.push_back(Path());
    std::string Output;
    const int Status = RunProgram(Args, &Output);
    Output = Trimmed(Output);
    // The output must name a loop device, not just exit 0.
    if (Status != 0 || Output.rfind("/dev/loop", 0) != 0) {
        Reason = "losetup failed: " + Output;
        return {};
    }
    // Recorded before the read-ahead step, so the device is detached by Stop even when that step
    // fails. That failure sets Reason but still answers the device.
    Loops.push_back(Output);
    if (Loop.NoReadAhead) {
        const int Fd = ::open(Output.c_str(), O_RDONLY | O_CLOEXEC);
        // BLKRASET with 0 turns off the device's read-ahead.
        if (Fd < 0 || ::ioctl(Fd, BLKRASET, 0UL) != 0) Reason = "read-ahead left as it was";
        if (Fd >= 0) ::close(Fd);
    }
    return Output;
}

// Static and takes any device path. True only when the BLKFLSBUF ioctl succeeded.
bool FaultyImage::DropLoopCache(const std::string& LoopDevice) {
    const int Fd = ::open(LoopDevice.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    const bool Dropped = ::ioctl(Fd, BLKFLSBUF, 0) == 0;
    ::close(Fd);
    return Dropped;
}
