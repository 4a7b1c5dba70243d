// The same-drive check: recovered files must never be written to the device being read.
//
// Writes into a folder land on the block devices of its file system. Those devices may in turn
// be loop devices that keep their sectors in a file, which lives on another file system, and
// so on. The check follows that chain from the destination down and refuses the destination
// when it reaches the source: the scanned device (or a device sharing sectors with it), or
// the file behind the scanned image or behind a loop device being scanned. Files are known by
// device and inode number, never by path text: bind mounts, links and other mount namespaces
// name one file many ways.
//
// Where the chain ends without a block device (tmpfs, network and FUSE file systems, a loop
// device whose file cannot be found), nothing more is known and the destination is allowed.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "drives/BlockDevices.h"
#include "drives/DriveMap.h"

namespace fs = std::filesystem;

namespace {

// How deep devices, loop files and overlays may nest before the chain is not followed further.
constexpr int MaxDepth = 16;

using FileId = std::pair<dev_t, ino_t>;

std::string DevNumberOf(dev_t Device) {
    return std::to_string(major(Device)) + ":" + std::to_string(minor(Device));
}

// Kernel name of the block device with this number; empty when there is none (tmpfs, overlay).
std::string KernelNameOf(dev_t Device) {
    std::error_code Ec;
    const fs::path Target = fs::read_symlink("/sys/dev/block/" + DevNumberOf(Device), Ec);
    if (Ec) return {};
    return Target.filename();
}

// The nearest existing folder at or above Folder, absolute and with symlinks resolved.
std::string NearestExisting(const std::string& Folder) {
    std::error_code Ec;
    fs::path Path = fs::absolute(Folder.empty() ? fs::path(".") : fs::path(Folder), Ec);
    if (Ec) return {};
    Path = Path.lexically_normal();
    while (true) {
        char Buffer[PATH_MAX];
        if (::realpath(Path.c_str(), Buffer) != nullptr) return Buffer;
        if (!Path.has_relative_path()) return {};
        Path = Path.parent_path();
    }
}

// What a loop device reads its sectors from.
struct LoopBacking {
    bool IsDevice = false;  // a loop device over another block device
    dev_t Device = 0;       // that block device
    FileId File{};          // otherwise the file's device and inode
    std::string Path;       // as sysfs names it; may not exist in this mount namespace
};

// The backing of a loop device; false for any other device and a loop device without one.
bool LoopBackingOf(const std::string& Name, LoopBacking& Backing) {
    Backing = LoopBacking{};
    Backing.Path = ReadSysText("/sys/class/block/" + Name + "/loop/backing_file");
    if (Backing.Path.empty()) return false;
    // The kernel's own numbers where the device can be opened; sysfs gives only a path.
    const int Fd = ::open(("/dev/" + Name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    loop_info64 Info{};
    const bool Asked = Fd >= 0 && ::ioctl(Fd, LOOP_GET_STATUS64, &Info) == 0;
    if (Fd >= 0) ::close(Fd);
    if (Asked) {
        Backing.IsDevice = Info.lo_rdevice != 0;
        Backing.Device = static_cast<dev_t>(Info.lo_rdevice);
        Backing.File = {static_cast<dev_t>(Info.lo_device), static_cast<ino_t>(Info.lo_inode)};
        return true;
    }
    struct stat St {};
    if (::stat(Backing.Path.c_str(), &St) != 0) return false;
    Backing.IsDevice = S_ISBLK(St.st_mode);
    Backing.Device = St.st_rdev;
    Backing.File = {St.st_dev, St.st_ino};
    return true;
}

// Where writes can land.
struct Reach {
    std::set<std::string> Devices;  // block devices written directly, by kernel name
    // Files that loop devices beneath them keep their sectors in, with those loop devices.
    std::map<FileId, std::set<std::string>> LoopFiles;
};

class WriteChain {
public:
    WriteChain() : Mounts(ReadMountTable()) {}

    // The file system Path (a folder or a file) lives on.
    void AddPath(const std::string& Path, Reach& Into, int Depth) {
        struct stat St {};
        if (Depth > MaxDepth || ::stat(Path.c_str(), &St) != 0) return;
        if (S_ISBLK(St.st_mode)) {
            AddDevice(KernelNameOf(St.st_rdev), Into, Depth + 1);
            return;
        }
        AddDevice(KernelNameOf(St.st_dev), Into, Depth + 1);
        if (const MountEntry* Mount = MountOf(Path)) AddMount(*Mount, Into, Depth + 1);
    }

    // A block device and, through the loop devices beneath it, the files that hold its sectors.
    void AddDevice(const std::string& Name, Reach& Into, int Depth) {
        if (Name.empty() || Depth > MaxDepth || !Into.Devices.insert(Name).second) return;
        for (const std::string& Under : UnderlyingDevices(Name)) {
            LoopBacking Backing;
            if (!LoopBackingOf(Under, Backing)) continue;
            if (Backing.IsDevice) {
                AddDevice(KernelNameOf(Backing.Device), Into, Depth + 1);
                continue;
            }
            std::set<std::string>& Through = Into.LoopFiles[Backing.File];
            const bool Known = !Through.empty();
            Through.insert(Under);
            if (Known) continue;
            struct stat St {};
            if (::stat(Backing.Path.c_str(), &St) == 0 && St.st_dev == Backing.File.first &&
                St.st_ino == Backing.File.second) {
                AddPath(Backing.Path, Into, Depth + 1);
            } else {
                // The path means something else here: the file system by its number alone.
                AddDevice(KernelNameOf(Backing.File.first), Into, Depth + 1);
                for (const MountEntry& Mount : Mounts)
                    if (Mount.DevNumber == DevNumberOf(Backing.File.first))
                        AddMount(Mount, Into, Depth + 1);
            }
        }
    }

private:
    // The devices a mount writes to beyond its own device number: the source device (a btrfs
    // or FUSE block mount reports an anonymous number), every member of a multi-device btrfs,
    // and the folders an overlay writes into.
    void AddMount(const MountEntry& Mount, Reach& Into, int Depth) {
        std::string SourceName;
        struct stat St {};
        if (Mount.Source.rfind("/dev/", 0) == 0 && ::stat(Mount.Source.c_str(), &St) == 0 &&
            S_ISBLK(St.st_mode))
            SourceName = KernelNameOf(St.st_rdev);
        AddDevice(SourceName, Into, Depth);
        if (Mount.FsType == "btrfs" && !SourceName.empty())
            for (const std::string& Member : BtrfsMembers(SourceName))
                AddDevice(Member, Into, Depth);
        if (Mount.FsType == "overlay")
            for (const char* Key : {"upperdir", "workdir"})
                if (const std::string Folder = MountOption(Mount, Key); !Folder.empty())
                    AddPath(Folder, Into, Depth);
    }

    // All devices of the btrfs file system that Member belongs to.
    static std::set<std::string> BtrfsMembers(const std::string& Member) {
        std::error_code Ec;
        for (const auto& FileSystem : fs::directory_iterator("/sys/fs/btrfs", Ec)) {
            const fs::path Devices = FileSystem.path() / "devices";
            std::error_code Missing;
            if (!fs::exists(Devices / Member, Missing)) continue;
            std::set<std::string> Members;
            for (const auto& Entry : fs::directory_iterator(Devices, Ec))
                Members.insert(Entry.path().filename());
            return Members;
        }
        return {};
    }

    // The mount Path lies in: by the mount id the kernel gives, else the longest mount point
    // above it (the last one mounted there wins).
    const MountEntry* MountOf(const std::string& Path) const {
        struct statx Stx {};
        if (::statx(AT_FDCWD, Path.c_str(), 0, STATX_MNT_ID, &Stx) == 0 &&
            (Stx.stx_mask & STATX_MNT_ID) != 0)
            for (const MountEntry& Mount : Mounts)
                if (Mount.MountId == Stx.stx_mnt_id) return &Mount;
        const MountEntry* Best = nullptr;
        for (const MountEntry& Mount : Mounts) {
            const std::string& Point = Mount.MountPoint;
            const bool Inside = Path == Point || Point == "/" ||
                                (Path.rfind(Point, 0) == 0 && Path.size() > Point.size() &&
                                 Path[Point.size()] == '/');
            if (Inside && (Best == nullptr || Point.size() >= Best->MountPoint.size()))
                Best = &Mount;
        }
        return Best;
    }

    std::vector<MountEntry> Mounts;
};

}  // namespace

bool FolderIsOnDrive(DriveMap& Map, uint8_t Drive, const std::string& Folder) {
    const MappedDrive* Mapped = Map.FindNumber(Drive);
    return Mapped != nullptr && FolderIsOnDrive(*Mapped, Folder);
}

bool FolderIsOnDrive(const MappedDrive& Drive, const std::string& Folder) {
    // The source: its device, and the files that hold its sectors with the loop device each is
    // read through (none for the scanned image itself).
    std::string SourceName = Drive.KernelName;
    std::map<FileId, std::string> SourceFiles;
    if (Drive.IsImage) {
        struct stat St {};
        if (::stat(Drive.Path.c_str(), &St) != 0) return false;
        if (S_ISBLK(St.st_mode))
            SourceName = KernelNameOf(St.st_rdev);  // a block device attached like an image
        else
            SourceFiles[{St.st_dev, St.st_ino}] = "";
    }
    if (!SourceName.empty())
        for (const std::string& Under : UnderlyingDevices(SourceName)) {
            LoopBacking Backing;
            if (LoopBackingOf(Under, Backing) && !Backing.IsDevice)
                SourceFiles[Backing.File] = Under;
        }

    const std::string Existing = NearestExisting(Folder);
    if (Existing.empty()) return false;
    Reach Destination;
    WriteChain().AddPath(Existing, Destination, 0);

    // The source's file reached through another loop device may be written anywhere in it.
    // Through the scanned loop device itself, the devices below tell: two partitions of one
    // loop device do not share sectors.
    for (const auto& [File, Loops] : Destination.LoopFiles) {
        const auto Source = SourceFiles.find(File);
        if (Source == SourceFiles.end()) continue;
        if (Source->second.empty() || Loops.size() > 1 || !Loops.count(Source->second)) return true;
    }
    if (SourceName.empty()) return false;
    for (const std::string& Device : Destination.Devices)
        if (DevicesShareSectors(SourceName, Device)) return true;
    return false;
}
