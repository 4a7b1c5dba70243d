// The drive map: the stand-in for drive letters. Floppies take A and B; whole disks and their
// partitions take C, D, ... in a stable order; attached disk images take free letters.
// A drive keeps its letter for the life of the program: devices that appear later take free
// letters and never move a known one (see drives/DriveLetters.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drives/BlockDevices.h"
#include "drives/DriveLetters.h"
#include "drives/SourceAccess.h"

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
    // An Expert Witness set's media, as libewf answered when the set was attached; 0 when it
    // did not open then (it is opened again, and its problem told, when the scan starts).
    uint64_t EwfMediaBytes = 0;
    uint32_t EwfSectorSize = 0;
};

// The letters of this program's drives, owned by the application: the wizard's start-up and
// the scanner's main make one and hand it to what needs it. It is not locked: it belongs to the
// thread that made it (the window's, the scanner's main). Other threads get copies of its
// entries (MappedDrive) and share only its SourceGrants, which are locked.
class DriveMap {
public:
    // A map with grants of its own, through which its block devices are opened when this user
    // may not open them.
    DriveMap();
    ~DriveMap();
    DriveMap(const DriveMap&) = delete;
    DriveMap& operator=(const DriveMap&) = delete;

    // Re-reads the machine's block devices. Drives seen before and attached images keep their
    // letters; new devices take free letters; a device that has gone away leaves its letter
    // free. The first question asked of a map that was never refreshed refreshes it.
    void Refresh();
    // Bit mask of the letters present, bit 0 = A.
    uint32_t LogicalDrives();
    // The drive behind a letter ('A'..'Z', any case) or a number (1..26); null when none. The
    // pointer stays valid until a refresh, attach or detach changes the number of drives.
    const MappedDrive* Find(char Letter);
    const MappedDrive* FindNumber(uint8_t Drive);
    std::vector<MappedDrive> Drives();

    // Attaches an image file under a free letter (its old one when it was attached before).
    // Answers the letter, or 0 with a reason in Error (no such file, not a regular file or
    // block device, no free letter, bad sector size). A block device given here is mapped to
    // its existing letter when it has one. An Expert Witness set is opened once here for its
    // size and sector size, which its entry then keeps.
    char Attach(const std::string& Path, uint32_t SectorSize, std::string& Error);
    // Gives an attached image's letter back; false when Letter is not an attached image.
    bool Detach(char Letter);
    // Changes whenever a letter may have come to mean another device or image (a refresh, an
    // attach or a detach), so holders of open sources know to reopen.
    uint64_t Generation();

    // The grants the drives' block devices are opened through; share them with the threads
    // that open sources (the survey, the scan).
    const std::shared_ptr<SourceGrants>& Grants() const { return SharedGrants; }

    // An image attached by Attach, as the map keeps it.
    struct AttachedImage;

private:
    void Rebuild();
    void EnsureFilled();

    std::shared_ptr<SourceGrants> SharedGrants;
    bool Filled = false;
    uint64_t Changes = 1;             // what Generation answers
    std::vector<MappedDrive> Mapped;  // sorted by letter
    std::vector<AttachedImage> Images;
    std::vector<BlockDevice> Devices;  // from the last refresh, for the block-device lookups
    DriveLetterBook Book;
};

// True when writing into Folder (or its nearest existing parent) can change what Drive (an entry
// of a drive map, or a copy of one; safe on any thread) reads:
// the folder's file system is on the same device, a partition of it, the disk it belongs to or
// a mapped device stacked on it; or on a loop device (at any depth of loop devices, partitions
// and file systems) whose file is the scanned image, lives on the scanned device, or is the
// file of a loop device being scanned. A btrfs file system counts all its devices, an overlay
// the folders it writes into. A folder whose device cannot be told (tmpfs, network and FUSE
// file systems) does not conflict.
bool FolderIsOnDrive(const MappedDrive& Drive, const std::string& Folder);
// The same for the drive behind a number (A = 1 ... Z = 26) of Map; false when there is none.
bool FolderIsOnDrive(DriveMap& Map, uint8_t Drive, const std::string& Folder);

// The drive type code (DRIVE_* of drives/FileUtils.h) of a mapped drive: optical drives are
// CDROM, removable media and floppies Removable, everything else (images included) Fixed.
uint32_t MappedDriveType(const MappedDrive& Drive);
