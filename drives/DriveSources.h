// The source behind a drive letter: the block device or image file the drive map names,
// opened read-only as the kind of source it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drives/Source.h"

struct MappedDrive;

// Opens what Drive reads now: its block device (through a UDisks2 grant when this user may
// not open it directly), an image file in its sectors of the size it was attached with, or
// an Expert Witness image set. Null with the reason in Problem when there is no such drive or
// it cannot be opened. Asks nobody for a password.
std::unique_ptr<Source> OpenDriveSource(uint8_t Drive, std::string& Problem);
std::unique_ptr<Source> OpenMappedSource(const MappedDrive& Drive, std::string& Problem);
