/*
 * Builds a text that names a source by what stays with the medium rather than by its path. A block
 * device is named by its device number, the serial of its whole disk and its size. A file is named
 * by its absolute path, size and modification time.
 */
#include "drives/LastingIdentity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "drives/BlockDevices.h"

namespace fs = std::filesystem;

namespace {

// Card readers and USB sticks keep their serial in different places.
std::string SerialOf(const fs::path& Disk) {
    // The first non-empty entry in this order is taken.
    for (const char* Where : {"device/serial", "serial", "device/wwid", "wwid"}) {
        const std::string Text = ReadSysText((Disk / Where).string());
        if (!Text.empty()) return Text;
    }
    return {};
}

}  // namespace

std::string LastingSourceIdentity(const std::string& Path) {
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0) return {};
    if (S_ISBLK(St.st_mode)) {
        const std::string Number =
            std::to_string(major(St.st_rdev)) + ":" + std::to_string(minor(St.st_rdev));
        const fs::path Dir = "/sys/dev/block/" + Number;
        std::error_code Ec;
        // A partition's sysfs folder holds a partition file, and its serial is read from the
        // parent disk's folder.
        const fs::path Disk = fs::exists(Dir / "partition", Ec) ? Dir / ".." : Dir;
        uint64_t Bytes = 0;
        const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd >= 0) {
            // The size stays 0 when the device cannot be opened or the size query fails.
            if (::ioctl(Fd, BLKGETSIZE64, &Bytes) != 0) Bytes = 0;
            ::close(Fd);
        }
        return "block " + Number + " serial " + SerialOf(Disk) + " size " + std::to_string(Bytes);
    }
    std::error_code Ec;
    const fs::path Absolute = fs::absolute(Path, Ec);
    // When the path cannot be made absolute, it stands as given.
    return "file " + (Ec ? Path : Absolute.lexically_normal().string()) + " size " +
           std::to_string(St.st_size) + " mtime " + std::to_string(St.st_mtim.tv_sec) + "." +
           std::to_string(St.st_mtim.tv_nsec);
}
