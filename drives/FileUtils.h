// The survey of one drive letter: type, label, serial number, sizes, readiness, write protection.
#pragma once

#include <cstdint>
#include <string>

class DriveMap;
class SourceGrants;
struct MappedDrive;

struct TViewDriveParams {
    char Letter = 0;
    std::string TypeName;
    std::string Access;      // "R/O" or "R/W" for a ready drive, empty otherwise
    int64_t TotalSpace = 0;  // -1 when the size query failed after the ready test
    int64_t FreeSpace = 0;
    uint32_t SerialNumber = 0;
    std::string VolumeLabel;
    bool Ready = false;
};

// Drive type codes, as the survey reports them.
enum : uint32_t {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6
};

// The survey of the drive behind Letter in Map.
void GetDriveInfo(DriveMap& Map, char Letter, TViewDriveParams& Params);
// GetDriveInfo for a copy of a drive map entry, opening devices through Grants (may be null):
// it never looks at the drive map, so it may run on any thread while the map changes (and for
// as long as a failing drive takes to answer).
void SurveyDrive(const MappedDrive& Drive, const SourceGrants* Grants, TViewDriveParams& Params);
bool IsDriveReadOnly(DriveMap& Map, char Letter);
bool IsDriveReady(DriveMap& Map, char Letter);
std::string DriveTypeName(uint32_t DriveType);

enum : int { CSIDL_PERSONAL = 5 };
// The path of a special folder (CSIDL_PERSONAL: the user's documents); empty when unknown.
void GetSpecialFolder(int Folder, std::string& Path);

// The serial number behind a volume id as libblkid spells it: a FAT or exFAT id ("1234-ABCD")
// as its 32-bit number, an NTFS id's low 32 bits, any other UUID's first 32 bits; 0 when the
// id is not hexadecimal.
uint32_t VolumeSerialFromId(const std::string& FileSystemType, const std::string& Id);
