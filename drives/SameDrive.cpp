// The same-drive check: recovered files must never be written to the device being read.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "drives/BlockDevices.h"
#include "drives/DriveMap.h"

namespace fs = std::filesystem;

namespace {

std::string DevNumberOf(dev_t Device) {
    return std::to_string(major(Device)) + ":" + std::to_string(minor(Device));
}

// Kernel name of the block device with this number; empty when there is none (tmpfs, overlay).
std::string KernelNameOf(const std::string& DevNumber) {
    std::error_code Ec;
    const fs::path Target = fs::read_symlink("/sys/dev/block/" + DevNumber, Ec);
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

// The block devices a folder's files are written to: the device of its file system, and the
// source of the mount it lives in (a btrfs mount reports an anonymous device number).
std::set<std::string> FolderDevices(const std::string& Folder) {
    std::set<std::string> Names;
    struct stat St {};
    if (::stat(Folder.c_str(), &St) != 0) return Names;
    if (auto Name = KernelNameOf(DevNumberOf(St.st_dev)); !Name.empty()) Names.insert(Name);
    std::string Best;
    std::string Source;
    for (const MountEntry& Mount : ReadMountTable()) {
        const std::string& Point = Mount.MountPoint;
        const bool Inside = Folder == Point || Point == "/" ||
                            (Folder.rfind(Point, 0) == 0 && Folder.size() > Point.size() &&
                             Folder[Point.size()] == '/');
        if (Inside && Point.size() >= Best.size()) {
            Best = Point;
            Source = Mount.Source;
        }
    }
    struct stat SourceStat {};
    if (Source.rfind("/dev/", 0) == 0 && ::stat(Source.c_str(), &SourceStat) == 0 &&
        S_ISBLK(SourceStat.st_mode))
        if (auto Name = KernelNameOf(DevNumberOf(SourceStat.st_rdev)); !Name.empty())
            Names.insert(Name);
    return Names;
}

}  // namespace

bool FolderIsOnDrive(uint8_t Drive, const std::string& Folder) {
    const MappedDrive* Mapped = FindDriveNumber(Drive);
    if (Mapped == nullptr) return false;
    std::string DriveName = Mapped->KernelName;
    if (Mapped->IsImage) {
        // An image file never conflicts; a block device attached like an image still does.
        struct stat St {};
        if (::stat(Mapped->Path.c_str(), &St) != 0 || !S_ISBLK(St.st_mode)) return false;
        DriveName = KernelNameOf(DevNumberOf(St.st_rdev));
    }
    if (DriveName.empty()) return false;
    const std::string Existing = NearestExisting(Folder);
    if (Existing.empty()) return false;

    for (const std::string& FolderDevice : FolderDevices(Existing))
        if (DevicesShareSectors(DriveName, FolderDevice)) return true;
    return false;
}
