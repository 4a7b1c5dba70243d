// The source behind a drive letter: the block device or image file the drive map names,
// opened read-only as the kind of source it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drives/Source.h"

class DriveMap;
class SourceGrants;
struct MappedDrive;

// Opens what Drive (an entry of a drive map, or a copy of one) reads now: its block device
// (through a grant of Grants, which may be null, when this user may not open it directly), an
// image file in its sectors of the size it was attached with, or an Expert Witness image set.
// Null with the reason in Problem when it cannot be opened. Asks nobody for a password. Safe
// on any thread: it never looks at the map.
std::unique_ptr<Source> OpenMappedSource(const MappedDrive& Drive, const SourceGrants* Grants,
                                         std::string& Problem);
// What is known of an Expert Witness set without opening it again (libewf reads every
// segment's sections to open a set): its size and sector size were read when it was attached,
// and hold while its first segment is there.
enum class AttachedSetFacts {
    Unknown,  // not such a set, or it could not be read when attached: open it to ask
    Held,     // Drive.EwfMediaBytes and Drive.EwfSectorSize answer
    Gone,     // its first segment can no longer be read
};
AttachedSetFacts FactsOfAttachedSet(const MappedDrive& Drive);
// The same for the drive behind a number (A = 1 ... Z = 26) of Map, through Map's grants; null
// with the reason when Map has no such drive.
std::unique_ptr<Source> OpenDriveSource(DriveMap& Map, uint8_t Drive, std::string& Problem);
