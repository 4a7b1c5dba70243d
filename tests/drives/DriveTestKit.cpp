/*
 * Supplies the drive tests with ways to read a file's bytes, size and hash, and with loop devices
 * and mounts whose lifetime matches the object. The constructors run losetup or mount through
 * RunCommand and keep a path or a flag only on success. Each destructor uses that path or flag, so
 * it undoes only what was actually set up.
 */
#include "tests/drives/DriveTestKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "drives/DriveMap.h"

std::vector<uint8_t> FileBytes(const std::string& Path, uint64_t Offset, size_t Length) {
    std::ifstream In(Path, std::ios::binary);
    std::vector<uint8_t> Bytes(Length);
    In.seekg(static_cast<std::streamoff>(Offset));
    In.read(reinterpret_cast<char*>(Bytes.data()), static_cast<std::streamsize>(Length));
    // A read past the end shrinks the result to what was read. Offset 1000 in a 1024-byte file
    // with Length 100 gives 24 bytes, and an offset beyond the end gives none.
    Bytes.resize(static_cast<size_t>(In.gcount()));
    return Bytes;
}

uint64_t FileSize(const std::string& Path) {
    std::error_code Ec;
    const auto Size = std::filesystem::file_size(Path, Ec);
    // A missing file reads as size 0, the same as an empty one.
    return Ec ? 0 : Size;
}

std::string FileHash(const std::string& Path) {
    const std::string Line = CommandOutput("sha256sum '" + Path + "'");
    // sha256sum prints the hash, two spaces, then the path, so the first word is kept. A failed
    // command gives an empty string.
    return Line.substr(0, Line.find(' '));
}

LoopDevice::LoopDevice(const std::string& Image, const std::string& Options) {
    Path = CommandOutput("losetup -f --show " + Options + " '" + Image + "'");
    // If losetup printed an error instead of a device, it must not be kept, or the destructor
    // would try to detach it.
    if (Path.rfind("/dev/loop", 0) != 0) Path.clear();
    if (Path.empty()) return;
    // Some kernels are built without partition table parsers; partx reads the table itself
    // and adds the partitions it finds.
    if (Options.find("-P") != std::string::npos && !std::filesystem::exists(Path + "p1"))
        RunCommand("partx -a " + Path);
    // Waiting for udev ensures that the device and partition nodes exist before the test opens
    // them.
    RunCommand("udevadm settle");
}

LoopDevice::LoopDevice(const std::string& Image, const std::string& Options,
                       const std::string& Device) {
    // A device given up a moment ago may still be held by udev's probe; it goes soon after.
    for (int Try = 0; Try < 20; ++Try) {
        RunCommand("udevadm settle");
        if (RunCommand("losetup " + Options + " " + Device + " '" + Image + "'")) {
            Path = Device;
            RunCommand("udevadm settle");
            return;
        }
        RunCommand("sleep 0.1");
    }
}

LoopDevice::~LoopDevice() {
    if (!Path.empty()) RunCommand("losetup -d " + Path);
}

Mount::Mount(const std::string& Device, const std::string& MountFolder, const std::string& Options)
    : Folder(MountFolder) {
    // Only tmpfs and overlay need an explicit type. Any other device is passed as is, and mount
    // detects its file system.
    const std::string Type = Device == "tmpfs" || Device == "overlay" ? "-t " + Device + " " : "";
    Done = RunCommand("mount " + Type + "-o " + Options + " " + Device + " '" + Folder + "'");
}

Mount::~Mount() {
    if (Done) RunCommand("umount '" + Folder + "'");
}

char AttachOrFail(DriveMap& Drives, const std::string& Path, uint32_t SectorSize) {
    std::string Error;
    const char Letter = Drives.Attach(Path, SectorSize, Error);
    // EXPECT rather than ASSERT marks the test failed but lets it go on, so callers still receive
    // the 0 and must not use it as a drive.
    EXPECT_NE(Letter, 0) << "attaching " << Path << ": " << Error;
    return Letter;
}
