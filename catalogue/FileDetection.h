// The header detector: tells for one sector whether an enabled format's file begins there.
#pragma once

#include <cstdint>
#include <string>

// Sorts the catalogue by Order, counts every format's lines and parses every script once.
// Call before the first sector of a scan; the catalogue must not change until the scan ends.
void PrepareDetection();

// True when the sector holds the header of a format whose Search is on; then Prefix and
// Extension are that format's FilePrefix and FileExtension. On false both are left as they
// were. Reads only Sector[0 .. SectorSize-1]: an entry whose offset is negative or not below
// SectorSize counts as a difference. Uses what the last PrepareDetection parsed, never the
// catalogue itself.
bool DetectFileStart(const uint8_t* Sector, int32_t SectorSize, std::string& Prefix,
                     std::string& Extension);

// The end test; this program recognises no file ends: always false, nothing changed.
bool DetectFileEnd(const uint8_t* Sector, int32_t SectorSize, std::string& Prefix,
                   std::string& Extension);
