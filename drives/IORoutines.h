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
};

// Reads Count whole sectors from FirstSector into Buffer, which holds Count * BytesPerSector
// bytes. True when all of them were read; on false Buffer may hold part of the data.
bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer);
// The same into a buffer of BufferBytes bytes: false, with nothing read, when Count sectors of
// the drive's sector size as it is now would not fit. A drive whose sectors grew since the
// caller sized its buffer can then never be read past its end.
bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer,
                 size_t BufferBytes);

// Fills Geometry for Drive. True when the drive answered.
bool GetDriveGeometry(uint8_t Drive, TDriveGeometry& Geometry);

// Module start-up: family detection and the exit hook. Runs once, before any read.
void IORoutinesStart();
// Runs the exit hooks installed by the start-up step (closes the cached device handle).
void IORoutinesRunExitHooks();
