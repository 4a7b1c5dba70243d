/*
 * Each call opens a drive's source, answers once and lets it close again. ReadSectors opens the
 * source by drive number through the map. Geometry goes through MappedDriveGeometry, which works
 * from a map entry alone. It first takes the facts held for an attached Expert Witness set, then
 * tries the opened source, and last asks sysfs for a device only UDisks2 may open.
 */
#include "drives/IORoutines.h"

#include <algorithm>
#include <memory>
#include <string>

#include "drives/DriveMap.h"
#include "drives/DriveSources.h"
#include "drives/SourceAccess.h"
#include "drives/SourceDevice.h"

namespace {

void FillKind(const MappedDrive& Drive, TDriveGeometry& Geometry) {
    Geometry.Removable = Drive.Floppy || Drive.Removable || Drive.Optical ? 1 : 0;
    Geometry.MediaKind = Drive.Optical     ? mkCDROM
                         : Drive.Floppy    ? mkFloppy
                         : Drive.Removable ? mkRemovable
                                           : mkFixed;
}

void FillSizes(uint64_t SizeBytes, uint32_t SectorSize, TDriveGeometry& Geometry) {
    Geometry.SizeBytes = SizeBytes;
    Geometry.BytesPerSector = SectorSize;
    // Rounds up so a partial last sector counts: 1000 bytes with 512-byte sectors gives 2.
    Geometry.TotalSectors = (SizeBytes + SectorSize - 1) / SectorSize;
}

}  // namespace

bool ReadSectors(DriveMap& Map, uint8_t Drive, uint64_t FirstSector, uint32_t Count, void* Buffer,
                 size_t BufferBytes) {
    std::string Problem;
    const std::unique_ptr<Source> From = OpenDriveSource(Map, Drive, Problem);
    // A null buffer is allowed only for a read of zero sectors.
    if (!From || (Buffer == nullptr && Count > 0)) return false;
    const uint32_t SectorSize = From->SectorSize();
    uint64_t Bytes = 0, Offset = 0, End = 0;
    // Any byte count or end offset that overflows 64 bits, or a read larger than the buffer, is
    // refused before anything is read.
    if (__builtin_mul_overflow(uint64_t{Count}, uint64_t{SectorSize}, &Bytes) ||
        Bytes > BufferBytes || __builtin_mul_overflow(FirstSector, uint64_t{SectorSize}, &Offset) ||
        __builtin_add_overflow(Offset, Bytes, &End))
        return false;
    // A last sector the source holds only in part is read; one beyond it is not.
    const uint64_t Size = From->SizeBytes();
    if (Offset >= Size && Bytes > 0) return false;
    // With Size 1000 and 512-byte sectors, sector 1 (end 1024, 24 past) is read, while sectors 0
    // to 2 (end 1536, 536 past) are refused.
    if (End > Size && End - Size >= SectorSize) return false;
    const SourceRead Read = From->ReadAt(Offset, Buffer, static_cast<size_t>(Bytes));
    if (Read.Failure != ReadFailure::None) return false;
    // The bytes of the partial last sector beyond the source's end come back as zeros.
    if (Read.Bytes < Bytes)
        std::fill(static_cast<uint8_t*>(Buffer) + Read.Bytes, static_cast<uint8_t*>(Buffer) + Bytes,
                  uint8_t{0});
    return true;
}

bool GetDriveGeometry(DriveMap& Map, uint8_t Drive, TDriveGeometry& Geometry) {
    const MappedDrive* Found = Map.FindNumber(Drive);
    return Found != nullptr && MappedDriveGeometry(*Found, Map.Grants().get(), Geometry);
}

bool MappedDriveGeometry(const MappedDrive& Mapped, const SourceGrants* Grants,
                         TDriveGeometry& Geometry) {
    Geometry = TDriveGeometry{};
    FillKind(Mapped, Geometry);
    // An attached set answers from the facts kept in the map entry, without opening its segments.
    switch (FactsOfAttachedSet(Mapped)) {
        case AttachedSetFacts::Held:
            FillSizes(Mapped.EwfMediaBytes, Mapped.EwfSectorSize, Geometry);
            return true;
        case AttachedSetFacts::Gone:
            return false;
        case AttachedSetFacts::Unknown:
            break;
    }
    std::string Problem;
    if (const std::unique_ptr<Source> From = OpenMappedSource(Mapped, Grants, Problem)) {
        // A source that opens but reports no size gives no geometry.
        if (From->SizeBytes() == 0) return false;
        FillSizes(From->SizeBytes(), From->SectorSize(), Geometry);
        return true;
    }
    SourceFacts Facts;
    // Only a block device may be answered from sysfs. An image file that did not open has no other
    // way to answer.
    if (Mapped.IsImage || !FactsOfAskableSource(Mapped.Path, Grants, Facts) || Facts.SizeBytes == 0)
        return false;
    FillSizes(Facts.SizeBytes, Facts.LogicalSectorSize ? Facts.LogicalSectorSize : 512, Geometry);
    return true;
}
