// Fixtures for the drive layer's tests: disk images made by the real tools, loop devices and
// mounts that are always undone. Temporary folders and commands come from tests/support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

std::vector<uint8_t> FileBytes(const std::string& Path, uint64_t Offset, size_t Length);
uint64_t FileSize(const std::string& Path);
// A hash of the whole file, to prove that it did not change.
std::string FileHash(const std::string& Path);

// A loop device over an image file, detached when it goes.
class LoopDevice {
public:
    // Options: extra losetup options such as "-P", "-r", "-b 4096".
    LoopDevice(const std::string& Image, const std::string& Options);
    // Attaches Image to the loop device given (/dev/loop5) rather than the first free one.
    LoopDevice(const std::string& Image, const std::string& Options, const std::string& Device);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& Device() const { return Path; }         // /dev/loop3
    std::string KernelName() const { return Path.substr(5); }  // loop3
    std::string Partition(int Number) const { return Path + "p" + std::to_string(Number); }

private:
    std::string Path;
};

// A mount, unmounted when it goes. Device "tmpfs" mounts a tmpfs, "overlay" an overlay whose
// folders the options name.
class Mount {
public:
    Mount(const std::string& Device, const std::string& Folder, const std::string& Options);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool Mounted() const { return Done; }

private:
    std::string Folder;
    bool Done = false;
};

class DriveMap;

// The letter an image or block device attached to Drives got; fails the test when there is none.
char AttachOrFail(DriveMap& Drives, const std::string& Path, uint32_t SectorSize = 512);
