// The one place that opens a source (a drive's block device or a disk image) and the facts
// read from an open source. Sources are only ever opened read-only.
#pragma once

#include <cstdint>
#include <string>

class SourceGrants;

// Opens Path with O_RDONLY | O_CLOEXEC (never a write mode); -1 on failure with errno set. A block
// device this user may not open answers a copy of the read-only descriptor UDisks2 handed over
// for it, when Grants (drives/SourceAccess.h; may be null) holds one.
int OpenSourceReadOnly(const std::string& Path, const SourceGrants* Grants);

struct SourceFacts {
    bool IsBlockDevice = false;
    uint64_t SizeBytes = 0;          // exact length of the device or file
    uint32_t LogicalSectorSize = 0;  // block devices: BLKSSZGET; 0 for a file
    bool DeviceReadOnly = false;     // block devices: BLKROGET
    bool HasGeometry = false;        // block devices that answered HDIO_GETGEO
    uint32_t Heads = 0, SectorsPerTrack = 0, Cylinders = 0;
};
// Reads the facts of an open source; false when fstat or the size query fails.
bool ReadSourceFacts(int Fd, SourceFacts& Facts);
