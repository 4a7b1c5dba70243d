/*
 * Gets read access to block devices the user may not open and keeps the descriptors UDisks2 hands
 * over. Gain asks UDisks2 only after OpenSourceReadOnly, which already tries Descriptor, is
 * refused on rights. It stores the result in Held with its device number and disk sequence.
 * Descriptor gives each caller its own duplicate while the medium's sequence still matches. The
 * other public functions probe with a throwaway open and act only on a rights refusal.
 */
#include "drives/SourceAccess.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "drives/BlockDevices.h"
#include "drives/DriveMap.h"
#include "drives/UDisksOpen.h"

namespace fs = std::filesystem;

namespace {

// What the user can do instead, with the price of each.
constexpr const char* OtherWays =
    "Other ways to read it: start the program in a desktop session where UDisks2 runs and a "
    "password agent can ask you; run it as root (sudo); or join the \"disk\" group (sudo usermod "
    "-aG disk $USER, then log in again), which gives every program you run read and write access "
    "to every disk of this machine.";

bool BlockDeviceNumber(const std::string& Path, dev_t& Number) {
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0 || !S_ISBLK(St.st_mode)) return false;
    Number = St.st_rdev;
    return true;
}

// The sysfs folders of a device and of the whole disk it is part of (the same for a disk).
bool SysfsFolders(dev_t Number, fs::path& Device, fs::path& Disk) {
    std::error_code Ec;
    // Resolves the major:minor link to the device's own sysfs folder. A partition's folder holds a
    // partition file and lies inside its disk's folder, so for sdb1 Disk becomes the sdb folder.
    Device = fs::canonical(
        "/sys/dev/block/" + std::to_string(major(Number)) + ":" + std::to_string(minor(Number)),
        Ec);
    if (Ec) return false;
    Disk = fs::exists(Device / "partition", Ec) ? Device.parent_path() : Device;
    return true;
}

uint64_t SysNumber(const fs::path& File) {
    const std::string Text = ReadSysText(File.string());
    // Accepts at most 19 decimal digits, so stoull never overflows: 9999999999999999999 is below
    // 2^64. Empty, signed or other text yields 0, which callers take as unknown.
    if (Text.empty() || Text.size() > 19 || Text.find_first_not_of("0123456789") != Text.npos)
        return 0;
    return std::stoull(Text);
}

// The kernel's number for the medium now in the device; a new disk or medium gets a new one.
uint64_t SysDiskSequence(dev_t Number) {
    fs::path Device, Disk;
    return SysfsFolders(Number, Device, Disk) ? SysNumber(Disk / "diskseq") : 0;
}

uint64_t DescriptorDiskSequence(int Fd) {
#ifdef BLKGETDISKSEQ
    uint64_t Sequence = 0;
    // Asks the opened descriptor itself, so the number belongs to the medium UDisks2 actually
    // opened. It is 0 where the headers or the kernel lack the request, and a 0 turns off the
    // sequence check in Descriptor.
    if (::ioctl(Fd, BLKGETDISKSEQ, &Sequence) == 0) return Sequence;
#else
    (void)Fd;
#endif
    return 0;
}

bool FactsFromSysfs(dev_t Number, SourceFacts& Facts) {
    Facts = SourceFacts{};
    fs::path Device, Disk;
    if (!SysfsFolders(Number, Device, Disk)) return false;
    const uint64_t Units = SysNumber(Device / "size");  // always in 512-byte units
    // Keeps Units * 512 from wrapping; an unreadable size file gives 0 units and so a size of 0.
    if (Units > UINT64_MAX / 512) return false;
    Facts.IsBlockDevice = true;
    Facts.SizeBytes = Units * 512;
    const uint64_t SectorSize = SysNumber(Disk / "queue" / "logical_block_size");
    // A value outside 1 to 65536 leaves the sector size at 0, as for a file.
    if (SectorSize > 0 && SectorSize <= 65536) Facts.LogicalSectorSize = uint32_t(SectorSize);
    Facts.DeviceReadOnly =
        ReadSysText((Device / "ro").string()) == "1" || ReadSysText((Disk / "ro").string()) == "1";
    return true;
}

}  // namespace

bool OpenRefusedByRights(int Error) {
    return Error == EACCES || Error == EPERM;
}

SourceGrants::~SourceGrants() {
    Release();
}

int SourceGrants::Descriptor(const std::string& DevicePath) const {
    dev_t Number;
    if (!BlockDeviceNumber(DevicePath, Number)) return -1;
    const std::lock_guard<std::mutex> Hold(Lock);
    for (const Grant& Kept : Held) {
        if (Kept.Device != Number) continue;
        // A grant for a medium that has gone would read nothing, or another card's sectors.
        if (Kept.DiskSequence != 0 && Kept.DiskSequence != SysDiskSequence(Number)) return -1;
        // The caller owns and closes the duplicate; the held descriptor stays open until Release.
        return ::fcntl(Kept.Fd, F_DUPFD_CLOEXEC, 0);
    }
    return -1;
}

bool SourceGrants::Gain(const std::string& DevicePath, std::string& Problem) {
    Problem.clear();
    int Fd = OpenSourceReadOnly(DevicePath, this);  // directly, or through a grant already held
    if (Fd >= 0) {
        ::close(Fd);
        return true;
    }
    // Saved at once, because the stat in BlockDeviceNumber and the string work below may change
    // errno.
    const int Error = errno;
    dev_t Number;
    if (!OpenRefusedByRights(Error) || !BlockDeviceNumber(DevicePath, Number)) {
        Problem = "cannot read '" + DevicePath + "': " + std::strerror(Error);
        return false;
    }
    // No lock while UDisks2 and polkit take their time: other threads go on opening sources.
    Fd = OpenThroughUDisks(DevicePath, Problem);
    const std::lock_guard<std::mutex> Hold(Lock);
    if (Fd < 0) {
        Problem += ".\n" + std::string(OtherWays);
        return false;
    }
    // Any older grant for the same number is closed and dropped. Descriptor takes the first match,
    // so an old grant left ahead of the new one would hide it.
    for (auto It = Held.begin(); It != Held.end();) {
        if (It->Device == Number) {
            ::close(It->Fd);
            It = Held.erase(It);
        } else {
            ++It;
        }
    }
    Held.push_back({Number, DescriptorDiskSequence(Fd), Fd});
    return true;
}

void SourceGrants::Release() {
    const std::lock_guard<std::mutex> Hold(Lock);
    for (const Grant& Kept : Held) ::close(Kept.Fd);
    Held.clear();
}

bool GainDriveAccess(const MappedDrive& Drive, SourceGrants& Grants, std::string& Problem) {
    Problem.clear();
    if (Drive.IsImage) return true;
    const int Fd = OpenSourceReadOnly(Drive.Path, &Grants);
    if (Fd >= 0) {
        ::close(Fd);
        return true;
    }
    // Failures other than rights, such as no medium, are left for the reads to report, so access
    // counts as gained.
    if (!OpenRefusedByRights(errno)) return true;
    return Grants.Gain(Drive.Path, Problem);
}

bool FactsOfAskableSource(const std::string& DevicePath, const SourceGrants* Grants,
                          SourceFacts& Facts) {
    dev_t Number;
    if (!BlockDeviceNumber(DevicePath, Number)) return false;
    const int Fd = OpenSourceReadOnly(DevicePath, Grants);
    if (Fd >= 0) {
        ::close(Fd);
        return false;
    }
    // Facts come from sysfs only when rights refuse the open and UDisks2 is there to be asked.
    if (!OpenRefusedByRights(errno) || !UDisksOnSystemBus()) return false;
    return FactsFromSysfs(Number, Facts);
}

std::string SourceAccessNote(const std::string& DevicePath, const SourceGrants* Grants) {
    dev_t Number;
    if (!BlockDeviceNumber(DevicePath, Number)) return {};
    const int Fd = OpenSourceReadOnly(DevicePath, Grants);
    if (Fd >= 0) {
        ::close(Fd);
        return {};
    }
    if (!OpenRefusedByRights(errno)) return {};
    if (UDisksOnSystemBus())
        return "You may not open this device yourself: when a scan starts, UDisks2 asks for "
               "your password and opens it for reading.";
    return "You may not read this device, and UDisks2 is not running to open it for you: run the "
           "program as root (sudo), or join the \"disk\" group, which gives every program you run "
           "read and write access to every disk.";
}
