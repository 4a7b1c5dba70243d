/*
 * Opens the read source behind a mapped drive: a block device through the optional grants, an
 * Expert Witness set through libewf, or an image file in its attached sector size, falling back to
 * the block device when the image file does not open. Also tells whether an attached set's
 * recorded facts still answer, judged only by whether its first segment is readable.
 */
#include "drives/DriveSources.h"

#include <unistd.h>

#include "drives/DescriptorSource.h"
#include "drives/DriveMap.h"
#include "drives/EwfSource.h"

std::unique_ptr<Source> OpenMappedSource(const MappedDrive& Drive, const SourceGrants* Grants,
                                         std::string& Problem) {
    // Only a mapped device passes its identity; the fallback below opens with none.
    if (!Drive.IsImage) return BlockDeviceSource::Open(Drive.Path, Grants, Problem, Drive.Identity);
    if (Drive.ExpertWitness) return EwfSource::Open(Drive.Path, Problem);
    std::unique_ptr<Source> Opened =
        ImageFileSource::Open(Drive.Path, Drive.ImageSectorSize, Problem);
    if (Opened) return Opened;
    // A block device attached by path, which has no letter of its own in the map.
    return BlockDeviceSource::Open(Drive.Path, Grants, Problem);
}

AttachedSetFacts FactsOfAttachedSet(const MappedDrive& Drive) {
    // Zero media bytes means the set did not open when attached, so nothing recorded can answer.
    if (!Drive.ExpertWitness || Drive.EwfMediaBytes == 0) return AttachedSetFacts::Unknown;
    return ::access(Drive.Path.c_str(), R_OK) == 0 ? AttachedSetFacts::Held
                                                   : AttachedSetFacts::Gone;
}

std::unique_ptr<Source> OpenDriveSource(DriveMap& Map, uint8_t Drive, std::string& Problem) {
    const MappedDrive* Mapped = Map.FindNumber(Drive);
    if (Mapped == nullptr) {
        // Drive 3 gives "no drive C:".
        Problem = "no drive " + std::string(1, static_cast<char>('A' + Drive - 1)) + ":";
        return nullptr;
    }
    return OpenMappedSource(*Mapped, Map.Grants().get(), Problem);
}
