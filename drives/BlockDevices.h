// The machine's block devices as sysfs and /proc/self/mountinfo describe them, and the
// order in which they take drive letters. Pure reading; the drive map builds on this.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct BlockDevice {
    std::string Name;        // kernel name: sda1
    std::string Parent;      // whole disk of a partition: sda; empty for a whole disk
    std::string DevNumber;   // "major:minor"
    uint64_t SizeBytes = 0;  // from sysfs (512-byte units); 0: no medium
    bool Removable = false;
    bool ReadOnly = false;
    bool Optical = false;
    bool Floppy = false;
    std::string Model;  // vendor and model; a loop device's backing file; a mapped name
    // What makes this the same drive on the next refresh: the device number, where the device
    // sits in the device tree (a stick plugged in again sits under a new host there, a card
    // changed in a reader does not) and the model text (the backing file of a loop device, the
    // name of a mapped volume). See BlockDeviceIdentity.
    std::string Identity;
};

// Kernel names in natural order: digits compare as numbers (loop9 < loop10).
bool NaturalLess(const std::string& A, const std::string& B);

// The devices under SysBlockDir (normally /sys/block) that can hold a drive: whole disks and
// their partitions, card readers with and without media, optical drives, floppies, loop devices
// with a backing file and mapped volumes. Left out: ram and zram disks, loop devices without a
// backing file, and empty non-removable devices (an unconnected network block device).
// Order: floppies, then disks (sd/hd/vd/xvd, nvme, mmcblk, others), optical drives, mapped
// volumes, loop devices; natural order within each group; partitions right after their disk.
std::vector<BlockDevice> ScanBlockDevices(const std::string& SysBlockDir = "/sys/block");

// The identity (as ScanBlockDevices gives it) of the device with this "major:minor" number as
// it is now; empty when there is none.
std::string BlockDeviceIdentity(const std::string& DevNumber,
                                const std::string& SysDevBlockDir = "/sys/dev/block");

// The devices whose sectors hold the sectors of the device Name: Name itself, the disk of a
// partition, and the devices a mapped volume is stacked on (its slaves), to any depth.
std::vector<std::string> UnderlyingDevices(
    const std::string& Name, const std::string& SysClassBlockDir = "/sys/class/block");
// True when writing to one device can change the other: one of them lies within the other.
// Two partitions of one disk do not share sectors.
bool DevicesShareSectors(const std::string& A, const std::string& B,
                         const std::string& SysClassBlockDir = "/sys/class/block");

// Mount points per "major:minor" from a mountinfo file, escapes (\040) decoded, in file order.
std::map<std::string, std::vector<std::string>> ReadMountPoints(
    const std::string& MountInfoPath = "/proc/self/mountinfo");

struct MountEntry {
    std::string DevNumber;  // "major:minor" as the mount reports it
    std::string MountPoint;
    std::string Source;  // /dev/sdb1, tmpfs, ...
    uint64_t MountId = 0;
    std::string FsType;        // ext4, btrfs, overlay, ...
    std::string SuperOptions;  // as written: values keep their escapes until MountOption
};
std::vector<MountEntry> ReadMountTable(const std::string& MountInfoPath = "/proc/self/mountinfo");
// The value of Key=value among a mount's super options, escapes decoded (an overlay's
// "upperdir"); empty when it has none.
std::string MountOption(const MountEntry& Mount, const std::string& Key);

// A small text file of sysfs, trimmed; empty when it cannot be read.
std::string ReadSysText(const std::string& Path);
