// Raw sector reads and drive geometry by drive number (A = 1 ... Z = 26). Read only.
#pragma once

#include <cstddef>
#include <cstdint>

enum TMediaKind : uint16_t {
    mkUnknown = 0,
    mkFloppy = 1,
    mkRemovable = 2,
    mkFixed = 3,
    mkCDROM = 4
};

struct TDriveGeometry {
    uint16_t MediaKind = mkUnknown;
    uint16_t Removable = 0;
    uint32_t Cylinders = 0;
    uint32_t TracksPerCylinder = 0;
    uint32_t SectorsPerTrack = 0;
    uint32_t BytesPerSector = 0;
    uint64_t TotalSectors = 0;  // exact sector count of the device; sectors 0 .. TotalSectors-1
    uint64_t SizeBytes = 0;     // the source's exact size in bytes, where it tells; 0 otherwise
};

// Reads Count whole sectors from FirstSector into Buffer, which holds Count * BytesPerSector
// bytes. True when all of them were read; on false Buffer may hold part of the data.
bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer);
// The same into a buffer of BufferBytes bytes: false, with nothing read, when Count sectors of
// the drive's sector size as it is now would not fit. A drive whose sectors grew since the
// caller sized its buffer can then never be read past its end.
bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer,
                 size_t BufferBytes);

// How one read went, for a caller that handles failing media itself.
struct TReadOutcome {
    bool Complete = false;     // every sector was read
    uint32_t SectorsRead = 0;  // whole sectors at the start of the buffer that hold data read
    int Error = 0;             // the system's error number of the failure; 0 when none or unknown
    // The source went away: the device is gone or has no medium (ENODEV, ENXIO, ENOMEDIUM,
    // ENOTCONN), or its size is no longer SizeBytes. Nothing more can be read from it.
    bool SourceGone = false;
};

// Reads Count sectors from FirstSector into Buffer, which holds BufferBytes bytes; refuses
// (nothing read) when Count sectors of the drive's sector size would not fit. SizeBytes is
// the size the caller knows the source by (0: do not check); after a failed read the source's
// size is asked again, and a changed size counts as the source gone. A last sector that the
// source holds only in part (an image whose size is not a whole number of sectors) is read
// with the rest of it as zeros.
TReadOutcome ReadSectorsChecked(uint8_t Drive, uint64_t FirstSector, uint32_t Count, void* Buffer,
                                size_t BufferBytes, uint64_t SizeBytes);

// Fills Geometry for Drive. True when the drive answered.
bool GetDriveGeometry(uint8_t Drive, TDriveGeometry& Geometry);

// Module start-up: family detection and the exit hook. Runs once, before any read.
void IORoutinesStart();
// Runs the exit hooks installed by the start-up step (closes the cached device handle).
void IORoutinesRunExitHooks();
