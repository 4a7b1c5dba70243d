/*
 * Serves the bytes held in memory as a drive Source. SetMemoryCard replaces those bytes, and the
 * one static source from MemoryCardSource reads them anew on each call, so a card set later is
 * still what it reads. Opening a mapped drive always gives no source, and no folder is ever on the
 * drive.
 */
#include "fuzz/MemoryDrive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "drives/DriveMap.h"
#include "drives/DriveSources.h"
#include "drives/Source.h"

namespace {
constexpr uint32_t SectorBytes = 512;
std::vector<uint8_t> Memory;

class MemorySource : public Source {
public:
    // Rounded down to whole sectors: 1300 bytes give 1024, and the last 276 are never read.
    uint64_t SizeBytes() const override { return Memory.size() / SectorBytes * SectorBytes; }
    uint32_t SectorSize() const override { return SectorBytes; }
    std::string Identity() const override { return "memory card"; }
    SourceRead ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) override {
        SourceRead Read;
        const uint64_t Size = SizeBytes();
        // A read starting at or past the size returns the default SourceRead, with no bytes
        // copied.
        if (Offset >= Size) return Read;
        // Clipped at the end: offset 1000 asking 100 bytes of 1024 gets 24.
        Read.Bytes = static_cast<size_t>(std::min<uint64_t>(Bytes, Size - Offset));
        std::memcpy(Buffer, Memory.data() + Offset, Read.Bytes);
        return Read;
    }
};
}  // namespace

void SetMemoryCard(std::vector<uint8_t> Card) {
    Memory = std::move(Card);
}

Source& MemoryCardSource() {
    static MemorySource Card;
    return Card;
}

std::unique_ptr<Source> OpenMappedSource(const MappedDrive&, const SourceGrants*, std::string&) {
    return nullptr;
}

bool FolderIsOnDrive(const MappedDrive&, const std::string&) {
    return false;
}
