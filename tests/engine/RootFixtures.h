// Real block devices and mounts for the scan tests that need root: an ext4 image on a loop
// device mounted on a temporary folder, and a size-limited tmpfs. Each undoes itself.
#pragma once

#include <string>

#include "tests/support/RunCommand.h"
#include "tests/support/TmpfsMount.h"

class LoopMount {
public:
    // Makes an ext4 file system of SizeMiB in ImagePath, attaches it to a loop device and
    // mounts it on MountPoint (created if needed). Ready() tells whether all of it worked.
    LoopMount(const std::string& ImagePath, const std::string& MountPoint, int SizeMiB);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;
    bool Ready() const { return Mounted; }
    const std::string& Device() const { return LoopDevice; }

private:
    std::string MountPoint;
    std::string LoopDevice;
    bool Mounted = false;
};
