// Fixtures for the drive layer's tests: temporary folders, disk images made by the real tools,
// loop devices and mounts that are always undone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs a shell command with its output thrown away; true when it exited with 0.
bool RunCommand(const std::string& Command);
// Runs a shell command and answers its standard output without the trailing newline.
std::string CommandOutput(const std::string& Command);
bool RunningAsRoot();

// A folder under /tmp that is removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return Folder; }
    std::string operator/(const std::string& Name) const { return Folder + "/" + Name; }

private:
    std::string Folder;
};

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

// The letter an attached image or block device got; fails the test when there is none.
char AttachOrFail(const std::string& Path, uint32_t SectorSize = 512);
