/*
 * Room on a file system and a file's real use on disk, read from statvfs and stat.
 */
#include "drives/FreeSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

std::optional<uint64_t> FreeBytesAt(const std::string& Folder) {
    struct statvfs Fs {};
    if (::statvfs(Folder.c_str(), &Fs) != 0) return std::nullopt;
    return static_cast<uint64_t>(Fs.f_bavail) * Fs.f_frsize;
}

uint64_t BytesAllocated(const std::string& Path) {
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0) return 0;
    // st_blocks counts 512-byte units whatever the file system's block size.
    return static_cast<uint64_t>(St.st_blocks) * 512;
}
