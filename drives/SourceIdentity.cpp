/*
 * Builds comparable identity texts for a source, either from an open descriptor or from a path
 * without opening it, and checks an open descriptor against a drive's BlockDevice identity. Both
 * builders go through BlockText and FileText. For the same block device, a text such as block 8:16
 * node 1234 seq 7 sector 512 therefore comes out the same either way, unless the node, medium or
 * sector size changed.
 */
#include "drives/SourceIdentity.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>

#include "drives/BlockDevices.h"

namespace fs = std::filesystem;

namespace {

std::string DevNumberOf(dev_t Device) {
    return std::to_string(major(Device)) + ":" + std::to_string(minor(Device));
}

std::string BlockText(const struct stat& St, const std::string& Sequence,
                      const std::string& SectorSize) {
    return "block " + DevNumberOf(St.st_rdev) + " node " + std::to_string(St.st_ino) + " seq " +
           Sequence + " sector " + SectorSize;
}

std::string FileText(const struct stat& St) {
    return "file " + DevNumberOf(St.st_dev) + " " + std::to_string(St.st_ino);
}

}  // namespace

std::string OpenSourceIdentity(int Fd) {
    struct stat St {};
    if (::fstat(Fd, &St) != 0) return {};
    if (!S_ISBLK(St.st_mode)) return FileText(St);
    std::string Sequence, SectorSize;
#ifdef BLKGETDISKSEQ
    uint64_t Seq = 0;
    if (::ioctl(Fd, BLKGETDISKSEQ, &Seq) == 0) Sequence = std::to_string(Seq);
#endif
    int Size = 0;
    if (::ioctl(Fd, BLKSSZGET, &Size) == 0 && Size > 0) SectorSize = std::to_string(Size);
    return BlockText(St, Sequence, SectorSize);
}

std::string PathSourceIdentity(const std::string& Path) {
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0) return {};
    if (!S_ISBLK(St.st_mode)) return FileText(St);
    // The sequence number and the queue belong to the whole disk, also for a partition.
    const fs::path Dir = "/sys/dev/block/" + DevNumberOf(St.st_rdev);
    std::error_code Ec;
    // Dir is the major:minor symlink, so .. resolves against its target and reaches the whole
    // disk's folder.
    const fs::path Disk = fs::exists(Dir / "partition", Ec) ? Dir / ".." : Dir;
    return BlockText(St, ReadSysText((Disk / "diskseq").string()),
                     ReadSysText((Disk / "queue" / "logical_block_size").string()));
}

bool OpenSourceIsDevice(int Fd, const std::string& DriveIdentity) {
    struct stat St {};
    if (::fstat(Fd, &St) != 0) return false;
    // Anything but a block device passes: a file is taken to be what its path names.
    if (!S_ISBLK(St.st_mode)) return true;
    return BlockDeviceIdentity(DevNumberOf(St.st_rdev)) == DriveIdentity;
}
