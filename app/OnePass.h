// What a scan keeps besides the files, in the wizard and in the scanner alike: the report, the
// resume state and, when asked for, the rescue image and its map. Checks made before the scan
// starts, so that a shortage is never found halfway.
#pragma once

#include <cstdint>
#include <string>

#include "drives/DriveMap.h"
#include "drives/IORoutines.h"
#include "engine/keep/ScanKeeper.h"

// What the front end asks of one scan.
struct OnePassOptions {
    std::string Source;       // the image file or block device read
    std::string Destination;  // the folder of the recovered files
    // The rescue image to write; empty: none, or, continuing, the one the unfinished scan
    // writes.
    std::string Image;
    bool Resume = false;  // continue the unfinished scan in Destination
    bool WholeSectors = false;
    uint32_t SectorSize = 512;
};

struct OnePassSource {
    std::string CatalogueFile;
    // The catalogue's identity in the state; empty: the SHA-1 of CatalogueFile. A front end
    // whose catalogue in memory may differ from its file gives the digest of what it uses.
    std::string CatalogueSha1;
    std::string CommandLine;
    MappedDrive Drive;  // a copy of the scanned drive's entry in the drive map
    TDriveGeometry Geometry;
    int32_t Retries = 0;
    int32_t SectorsPerRead = 0;
};

// Fills Setup for a scan of Source into Options.Destination (created here). False with a
// message for the user when the image cannot be made: it would be the source itself or lie on
// the scanned drive, or its folder has too little room for the drive's size (continuing: for
// the part of the drive the image does not hold yet).
bool PrepareOnePass(const OnePassOptions& Options, const OnePassSource& Source, KeeperSetup& Setup,
                    std::string& Problem);

// The settings that change which files a scan writes: a scan continued with others would not
// give the files of one uninterrupted scan.
std::string ResumeSettingsText(const OnePassOptions& Options);
