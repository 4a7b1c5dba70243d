#include "fuzz/MemoryDrive.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "drives/DriveMap.h"
#include "drives/IORoutines.h"

namespace {
constexpr uint32_t SectorBytes = 512;
std::vector<uint8_t> Memory;
}  // namespace

void SetMemoryCard(std::vector<uint8_t> Card) {
    Memory = std::move(Card);
}

bool GetDriveGeometry(uint8_t, TDriveGeometry& Geometry) {
    Geometry = TDriveGeometry{};
    Geometry.BytesPerSector = SectorBytes;
    Geometry.TotalSectors = Memory.size() / SectorBytes;
    Geometry.SizeBytes = Geometry.TotalSectors * SectorBytes;
    return true;
}

TReadOutcome ReadSectorsChecked(uint8_t, uint64_t FirstSector, uint32_t Count, void* Buffer,
                                size_t BufferBytes, uint64_t) {
    TReadOutcome Outcome;
    const uint64_t Start = FirstSector * SectorBytes;
    const uint64_t Bytes = uint64_t{Count} * SectorBytes;
    if (Start + Bytes > Memory.size() || Bytes > BufferBytes) return Outcome;
    std::memcpy(Buffer, Memory.data() + Start, Bytes);
    Outcome.Complete = true;
    Outcome.SectorsRead = Count;
    return Outcome;
}

bool FolderIsOnDrive(uint8_t, const std::string&) {
    return false;
}
