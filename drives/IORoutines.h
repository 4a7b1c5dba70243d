// Whole-sector reads and the size of a drive by drive number (A = 1 ... Z = 26), for callers
// that want one answer about a drive rather than a source to keep open. Read only.
#pragma once

#include <cstddef>
#include <cstdint>

class DriveMap;
class SourceGrants;
struct MappedDrive;

enum TMediaKind : uint16_t {
    mkUnknown = 0,
    mkFloppy = 1,
    mkRemovable = 2,
    mkFixed = 3,
    mkCDROM = 4
};

// A drive's sizes as its source answers them; nothing here is derived from a cylinder count.
struct TDriveGeometry {
    uint16_t MediaKind = mkUnknown;
    uint16_t Removable = 0;
    uint32_t BytesPerSector = 0;
    // Sectors 0 .. TotalSectors-1; a last sector the source holds only in part counts.
    uint64_t TotalSectors = 0;
    uint64_t SizeBytes = 0;  // the source's exact size in bytes
};

// Reads Count whole sectors from FirstSector into Buffer, which holds BufferBytes bytes. True
// when all of them were read; false, with nothing read, when Count sectors of the drive's
// sector size as it is now would not fit, and false for a read that reaches past the end.
bool ReadSectors(DriveMap& Map, uint8_t Drive, uint64_t FirstSector, uint32_t Count, void* Buffer,
                 size_t BufferBytes);

// Fills Geometry for Drive. True when the drive answered. A block device that only UDisks2 may
// open for this user answers from sysfs: asking for a drive's size never asks for a password.
bool GetDriveGeometry(DriveMap& Map, uint8_t Drive, TDriveGeometry& Geometry);
// The same for a copy of a drive map entry, opening devices through Grants (may be null); safe
// on any thread. An Expert Witness set answers the facts read when it was attached.
bool MappedDriveGeometry(const MappedDrive& Drive, const SourceGrants* Grants,
                         TDriveGeometry& Geometry);
