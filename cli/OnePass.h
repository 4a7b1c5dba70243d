// What the scanner keeps besides the files: the report, the resume state and, with --image,
// the rescue image and its map. Checks made before the scan starts, so that a shortage is
// never found halfway.
#pragma once

#include <cstdint>
#include <string>

#include "cli/ScanOptions.h"
#include "drives/DriveMap.h"
#include "drives/IORoutines.h"
#include "engine/keep/ScanKeeper.h"

struct OnePassSource {
    std::string CatalogueFile;
    std::string CommandLine;
    MappedDrive Drive;  // a copy of the scanned drive's entry in the drive map
    TDriveGeometry Geometry;
    int32_t Retries = 0;
    int32_t SectorsPerRead = 0;
};

// Fills Setup for a scan of Source into Options.Destination (created here). False with a
// message for the user when the image cannot be made: it would be the source itself or lie on
// the scanned drive, or its folder has too little room for the drive's size.
bool PrepareOnePass(const ScanOptions& Options, const OnePassSource& Source, KeeperSetup& Setup,
                    std::string& Problem);

// The settings that change which files a scan writes: a scan continued with others would not
// give the files of one uninterrupted scan.
std::string ResumeSettingsText(const ScanOptions& Options);
