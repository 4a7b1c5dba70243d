/*
 * Opens sources read-only, falling back on a UDisks2 grant when rights refuse, and reads size,
 * sector size, write protection and geometry from an open descriptor.
 */
#include "drives/SourceDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drives/SourceAccess.h"

int OpenSourceReadOnly(const std::string& Path, const SourceGrants* Grants) {
    int Fd;
    // Retries an open interrupted by a signal.
    do {
        Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0 && Grants != nullptr && OpenRefusedByRights(errno)) {
        // A device this user may not open: the read-only descriptor UDisks2 handed over, if any.
        const int Refused = errno;
        Fd = Grants->Descriptor(Path);
        if (Fd < 0) errno = Refused;
    }
    return Fd;
}

bool ReadSourceFacts(int Fd, SourceFacts& Facts) {
    Facts = SourceFacts{};
    struct stat St {};
    if (::fstat(Fd, &St) != 0) return false;
    if (S_ISREG(St.st_mode)) {
        Facts.SizeBytes = static_cast<uint64_t>(St.st_size);
        return true;
    }
    if (!S_ISBLK(St.st_mode)) return false;
    Facts.IsBlockDevice = true;
    uint64_t Size = 0;
    if (::ioctl(Fd, BLKGETSIZE64, &Size) != 0) return false;
    Facts.SizeBytes = Size;
    // Sector size, write protection and geometry are optional: a failed query keeps the default
    // and still returns true. Geometry counts only with nonzero heads and sectors.
    int SectorSize = 0;
    if (::ioctl(Fd, BLKSSZGET, &SectorSize) == 0 && SectorSize > 0)
        Facts.LogicalSectorSize = static_cast<uint32_t>(SectorSize);
    int ReadOnly = 0;
    if (::ioctl(Fd, BLKROGET, &ReadOnly) == 0) Facts.DeviceReadOnly = ReadOnly != 0;
    struct hd_geometry Geo {};
    if (::ioctl(Fd, HDIO_GETGEO, &Geo) == 0 && Geo.heads > 0 && Geo.sectors > 0) {
        Facts.HasGeometry = true;
        Facts.Heads = Geo.heads;
        Facts.SectorsPerTrack = Geo.sectors;
        Facts.Cylinders = Geo.cylinders;
    }
    return true;
}
