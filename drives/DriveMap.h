// The drive map: the stand-in for drive letters. Floppies take A and B; whole disks and their
// partitions take C, D, ... in a stable order; attached disk images take free letters.
// A drive keeps its letter for the life of the program: devices that appear later take free
// letters and never move a known one (see drives/DriveLetters.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MappedDrive {
    char Letter = 0;         // 'A'..'Z'
    std::string Path;        // /dev/sdb1, or the image file
    std::string KernelName;  // sdb1; empty for an image
    bool IsImage = false;
    uint32_t ImageSectorSize = 512;  // images only
    bool ExpertWitness = false;      // an image that is an E01 segment set (read by libewf)
    bool IsPartition = false;
    std::string ParentDisk;  // kernel name of the whole disk a partition belongs to
    bool Removable = false;
    bool ReadOnly = false;
    bool Optical = false;
    bool Floppy = false;
    bool HasMedia = true;  // false: an empty card reader slot or drive
    std::string Model;     // vendor and model text
    std::vector<std::string> MountPoints;
    // The same text as long as the letter means the same drive: a block device's identity
    // (BlockDevice::Identity), or "image " and the image file's path.
    std::string Identity;
};

// Re-reads the machine's block devices. Drives seen before and attached images keep their
// letters; new devices take free letters; a device that has gone away leaves its letter free.
void DriveMapRefresh();
// Bit mask of the letters present, bit 0 = A (the stand-in for GetLogicalDrives).
uint32_t GetLogicalDrives();
// The drive behind a letter ('A'..'Z', any case) or a number (1..26); null when none. The
// pointer stays valid until a refresh, attach or detach changes the number of drives.
const MappedDrive* FindDrive(char Letter);
const MappedDrive* FindDriveNumber(uint8_t Drive);
std::vector<MappedDrive> MappedDrives();

// Attaches an image file under a free letter (its old one when it was attached before). Answers the
// letter, or 0 with a reason in Error (no such file, not a regular file or block device, no free
// letter, bad sector size). A block device given here is mapped to its existing letter when it has
// one.
char AttachImage(const std::string& Path, uint32_t SectorSize, std::string& Error);
// Gives an attached image's letter back; false when Letter is not an attached image.
bool DetachImage(char Letter);
// Changes whenever a letter may have come to mean another device or image (a refresh, an
// attach or a detach), so holders of open handles know to reopen.
uint64_t DriveMapGeneration();

// True when writing into Folder (or its nearest existing parent) can change what Drive reads:
// the folder's file system is on the same device, a partition of it, the disk it belongs to or
// a mapped device stacked on it; or on a loop device (at any depth of loop devices, partitions
// and file systems) whose file is the scanned image, lives on the scanned device, or is the
// file of a loop device being scanned. A btrfs file system counts all its devices, an overlay
// the folders it writes into. A folder whose device cannot be told (tmpfs, network and FUSE
// file systems) does not conflict.
bool FolderIsOnDrive(uint8_t Drive, const std::string& Folder);

// The drive type code (DRIVE_* of drives/FileUtils.h) of a mapped drive: optical drives are
// CDROM, removable media and floppies Removable, everything else (images included) Fixed.
uint32_t MappedDriveType(const MappedDrive& Drive);
