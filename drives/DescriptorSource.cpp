/*
 * Implements the sources read through a descriptor: a block device opened by path or adopted from
 * a handed-over descriptor, and a regular image file. Each opener checks what the descriptor is,
 * records its size, sector size and an identity text, and then gives the descriptor to
 * DescriptorSource, which closes it when the source is destroyed. ReadAt repeats pread until the
 * range is full. After a short read it sorts the failure by errno and by asking the subclass's
 * SizeNow whether the size has changed. A failed open leaves a reason in Problem, returns null and
 * closes any descriptor it opened.
 */
#include "drives/DescriptorSource.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "drives/SourceDevice.h"
#include "drives/SourceIdentity.h"

namespace {

// These errno values mean the device or its medium is no longer there, not that a sector is bad;
// ReadAt reports them as Gone.
bool GoneError(int Error) {
    return Error == ENODEV || Error == ENXIO || Error == ENOMEDIUM || Error == ENOTCONN;
}

// Gives the sysfs form: major 8, minor 17 gives "8:17".
std::string DevNumberOf(dev_t Device) {
    return std::to_string(major(Device)) + ":" + std::to_string(minor(Device));
}

// A block device's identity: its number and where it sits in sysfs.
std::string DeviceText(const struct stat& St) {
    char Target[4096];
    const std::string Link = "/sys/dev/block/" + DevNumberOf(St.st_rdev);
    // readlink writes no terminating null, so the string is built from the returned length. When
    // the link cannot be read, the text holds only the number.
    const ssize_t Length = ::readlink(Link.c_str(), Target, sizeof Target - 1);
    const std::string SysPath = Length > 0 ? std::string(Target, static_cast<size_t>(Length)) : "";
    return "block " + DevNumberOf(St.st_rdev) + " " + SysPath;
}

// Includes the filesystem device, inode and size, so a file replaced under the same path, or
// resized, gives a different text.
std::string FileText(const std::string& Path, const struct stat& St) {
    return "file " + Path + " inode " + DevNumberOf(St.st_dev) + ":" + std::to_string(St.st_ino) +
           " size " + std::to_string(St.st_size);
}

// Must run right after the failed open, while errno still holds its error.
std::string OpenProblem(const std::string& Path) {
    return "cannot open '" + Path + "' for reading: " + std::strerror(errno);
}

}  // namespace

DescriptorSource::DescriptorSource(int Fd, uint64_t SizeBytes, uint32_t SectorSize,
                                   std::string Identity)
    : Fd(Fd), Size(SizeBytes), Sector(SectorSize), Ident(std::move(Identity)) {}

DescriptorSource::~DescriptorSource() {
    ::close(Fd);
}

SourceRead DescriptorSource::ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) {
    SourceRead Read;
    auto* Into = static_cast<uint8_t*>(Buffer);
    // pread may return fewer bytes than asked for; each pass continues where the last one stopped,
    // and an interrupted call is retried.
    while (Read.Bytes < Bytes) {
        const ssize_t Got = ::pread(Fd, Into + Read.Bytes, Bytes - Read.Bytes,
                                    static_cast<off_t>(Offset + Read.Bytes));
        if (Got < 0 && errno == EINTR) continue;
        if (Got < 0) {
            Read.Error = errno;
            break;
        }
        if (Got == 0) {
            // The end of the source: where it was when opened, or it has shrunk since.
            if (Offset + Read.Bytes >= Size) return Read;
            break;
        }
        Read.Bytes += static_cast<size_t>(Got);
    }
    // Only a full read skips sorting the failure. After an early end of file Error stays 0, so
    // only the size check can make it Gone.
    if (Read.Bytes == Bytes) return Read;
    // After a failure the size is asked again: a card swapped or an image cut short is gone.
    Read.Failure =
        GoneError(Read.Error) || SizeNow() != Size ? ReadFailure::Gone : ReadFailure::Unreadable;
    return Read;
}

std::unique_ptr<BlockDeviceSource> BlockDeviceSource::Open(const std::string& Path,
                                                           const SourceGrants* Grants,
                                                           std::string& Problem,
                                                           const std::string& DriveIdentity) {
    const int Fd = OpenSourceReadOnly(Path, Grants);
    if (Fd < 0) {
        Problem = OpenProblem(Path);
        return nullptr;
    }
    if (!DriveIdentity.empty() && !OpenSourceIsDevice(Fd, DriveIdentity)) {
        // Another device has come under the name since the drive map was read: the drive's
        // own device is gone, and this one has no letter yet.
        ::close(Fd);
        Problem = "'" + Path + "' now names another device";
        return nullptr;
    }
    return Adopt(Fd, Problem);
}

std::unique_ptr<BlockDeviceSource> BlockDeviceSource::Adopt(int Fd, std::string& Problem) {
    struct stat St {};
    uint64_t Size = 0;
    int SectorSize = 0;
    // The short-circuit runs the ioctls only on a block device. Adopt owns Fd, so every refusal
    // closes it.
    if (::fstat(Fd, &St) != 0 || !S_ISBLK(St.st_mode) || ::ioctl(Fd, BLKGETSIZE64, &Size) != 0 ||
        ::ioctl(Fd, BLKSSZGET, &SectorSize) != 0 || SectorSize <= 0) {
        Problem = "not a block device that answers its size";
        ::close(Fd);
        return nullptr;
    }
    return std::unique_ptr<BlockDeviceSource>(
        new BlockDeviceSource(Fd, Size, static_cast<uint32_t>(SectorSize), DeviceText(St)));
}

uint64_t BlockDeviceSource::SizeNow() const {
    uint64_t Size = 0;
    // Answering 0 on failure differs from any nonzero opened size, so ReadAt then reports the
    // device as Gone.
    return ::ioctl(Descriptor(), BLKGETSIZE64, &Size) == 0 ? Size : 0;
}

std::unique_ptr<ImageFileSource> ImageFileSource::Open(const std::string& Path, uint32_t SectorSize,
                                                       std::string& Problem) {
    // An image file is opened directly: grants are for block devices only.
    const int Fd = OpenSourceReadOnly(Path, nullptr);
    if (Fd < 0) {
        Problem = OpenProblem(Path);
        return nullptr;
    }
    struct stat St {};
    // Only regular files pass; their st_size is the image's size.
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        Problem = "'" + Path + "' is not a disk image file";
        ::close(Fd);
        return nullptr;
    }
    return std::unique_ptr<ImageFileSource>(
        new ImageFileSource(Fd, static_cast<uint64_t>(St.st_size), SectorSize, FileText(Path, St)));
}

uint64_t ImageFileSource::SizeNow() const {
    struct stat St {};
    // Asks the open descriptor, so a truncated image answers its new, smaller size.
    return ::fstat(Descriptor(), &St) == 0 ? static_cast<uint64_t>(St.st_size) : 0;
}
