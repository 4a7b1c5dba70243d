/*
 * LoopMount's constructor builds, attaches and mounts an ext4 image step by step, and its
 * destructor undoes only the steps that succeeded.
 */
#include "tests/engine/RootFixtures.h"

#include <filesystem>

LoopMount::LoopMount(const std::string& ImagePath, const std::string& MountPoint, int SizeMiB)
    : MountPoint(MountPoint) {
    std::filesystem::create_directories(MountPoint);
    // A failed step returns early with Mounted false, so Ready() is false and later steps are
    // never tried.
    if (!RunCommand("truncate -s " + std::to_string(SizeMiB) + "M '" + ImagePath + "'")) return;
    if (!RunCommand("mkfs.ext4 -q -F '" + ImagePath + "'")) return;
    LoopDevice = CommandOutput("losetup -f --show '" + ImagePath + "'");
    if (LoopDevice.empty()) return;
    Mounted = RunCommand("mount '" + LoopDevice + "' '" + MountPoint + "'");
}

LoopMount::~LoopMount() {
    if (Mounted) RunCommand("umount '" + MountPoint + "'");
    if (!LoopDevice.empty()) RunCommand("losetup -d '" + LoopDevice + "'");
}
