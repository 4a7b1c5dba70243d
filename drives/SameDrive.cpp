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

const char* const SysClassBlock = "/sys/class/block/";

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

// The devices whose sectors hold Name's sectors: Name itself, the disk of a partition and the
// devices a mapped volume is stacked on. A loop device's backing file is not followed: writing
// new files beside an image never changes the image's own sectors.
void AddUnderlying(const std::string& Name, std::set<std::string>& Out, int Depth = 0) {
    if (Name.empty() || Depth > 16 || !Out.insert(Name).second) return;
    const std::string Dir = SysClassBlock + Name;
    std::error_code Ec;
    if (fs::exists(Dir + "/partition", Ec)) {
        const fs::path Real = fs::canonical(Dir, Ec);
        if (!Ec) AddUnderlying(Real.parent_path().filename(), Out, Depth + 1);
    }
    for (const auto& Entry : fs::directory_iterator(Dir + "/slaves", Ec))
        AddUnderlying(Entry.path().filename(), Out, Depth + 1);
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
                            (Folder.rfind(Point, 0) == 0 && Folder.size() > Point.size() && Folder[Point.size()] == '/');
        if (Inside && Point.size() >= Best.size()) {
            Best = Point;
            Source = Mount.Source;
        }
    }
    struct stat SourceStat {};
    if (Source.rfind("/dev/", 0) == 0 && ::stat(Source.c_str(), &SourceStat) == 0 && S_ISBLK(SourceStat.st_mode))
        if (auto Name = KernelNameOf(DevNumberOf(SourceStat.st_rdev)); !Name.empty()) Names.insert(Name);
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

    std::set<std::string> UnderDrive;
    AddUnderlying(DriveName, UnderDrive);
    for (const std::string& FolderDevice : FolderDevices(Existing)) {
        if (UnderDrive.count(FolderDevice)) return true;  // the folder's device holds the drive
        std::set<std::string> UnderFolder;
        AddUnderlying(FolderDevice, UnderFolder);
        if (UnderFolder.count(DriveName)) return true;  // the drive holds the folder's device
    }
    return false;
}
