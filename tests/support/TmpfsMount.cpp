/*
 * Mounts a tmpfs through the shell's mount command and unmounts it on destruction only when that
 * mount succeeded.
 */
#include "tests/support/TmpfsMount.h"

#include <sys/statvfs.h>

#include <filesystem>

#include "tests/support/RunCommand.h"

TmpfsMount::TmpfsMount(const std::string& MountPoint, const std::string& Size)
    : MountPoint(MountPoint) {
    std::error_code Ignored;
    std::filesystem::create_directories(MountPoint, Ignored);
    Mounted = RunCommand("mount -t tmpfs -o size=" + Size + " tmpfs '" + MountPoint + "'");
}

TmpfsMount::~TmpfsMount() {
    if (Mounted) RunCommand("umount '" + MountPoint + "'");
}

uint64_t FreeBytes(const std::string& Folder) {
    struct statvfs Info {};
    if (::statvfs(Folder.c_str(), &Info) != 0) return 0;
    // f_bavail leaves out the blocks kept for root; 1536 blocks of 4096 bytes give 6291456 bytes.
    return static_cast<uint64_t>(Info.f_bavail) * Info.f_frsize;
}
