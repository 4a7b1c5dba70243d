// The recovery scan: walks a drive chunk by chunk, asks the detector about every sector, and
// writes each recognised file into the destination folder. It speaks to its front end only
// through ScanEvents and owns nothing that the front end uses meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "drives/DriveMap.h"
#include "engine/ScanEvents.h"

class HeaderDetector;
class Source;
class SourceGrants;

// A name search gives up once this many names in a row were taken.
inline constexpr int32_t DefaultNameSearchLimit = 100000;

// 256 MiB: larger than the files cameras and phones write, apart from videos.
inline constexpr uint64_t DefaultUndecidedLimit = uint64_t{256} << 20;

// The settings one scan uses, copied when it starts.
struct ScanSettings {
    std::string TargetFolder;  // a '/' is added when it lacks one
    int32_t RetryCount = 3;    // further single-sector attempts at an unreadable sector
    int32_t SectorsToRead = 5000;
    int32_t NameSearchLimit = DefaultNameSearchLimit;
    // Cut each file where its format's structure says it ends (formats that name a FileEnd
    // the scan knows); off: every file runs to the next header.
    bool CutAtEnd = false;
    // Where a scan that goes on from an earlier one begins: the first sector, and the count of
    // files and of skipped names the earlier scan reached before it.
    uint64_t StartSector = 0;
    int32_t StartFilesFound = 0;
    int32_t StartNameSkips = 0;
    // How far past the first header met inside it a file may run while its structure has
    // not ended: beyond that it is cut back at that header. It bounds what the scan writes
    // for headers it keeps as candidates, and how long a file stays undecided.
    uint64_t UndecidedLimit = DefaultUndecidedLimit;
};

struct ScanJob {
    char DriveLetter = 0;
    // The drive to scan: a copy of its drive map entry, so that the scan, on a thread of its
    // own, never looks at the map that the window's thread may refresh meanwhile. No letter:
    // no drive (a source given in From only), and no destination is on it.
    MappedDrive Drive;
    // The UDisks2 grants the drive's block device is opened through; may be null. Shared, and
    // locked inside, with the threads that survey the drives.
    std::shared_ptr<const SourceGrants> Grants;
    const HeaderDetector* Detector = nullptr;
    ScanSettings Settings;
    // What to read; null: the drive's own source, opened when the scan starts. Not owned.
    Source* From = nullptr;
};

// The largest chunk of a scan (10 MiB plus one byte); a chunk never holds more bytes.
inline constexpr size_t RecoveryBufferSize = 10485761;

// The texts of the scan that front ends and tests compare against.
inline constexpr const char* SameDriveWarning =
    "Destination folder is on the same drive as source.\n\n"
    "Click \"Back\" and then \"Advanced Parameters\" to change destination location of "
    "recovered files.";
inline constexpr const char* FinishedLine = "Recovery finished.";
inline constexpr const char* CancelledLine = "Recovery cancelled.";
inline constexpr const char* FatalErrorLine = "Recovery encountered an fatal error.";
inline constexpr const char* NoDestinationLine = "Error: Destination folder is not set.";

// Runs one complete scan on the calling thread and answers how it ended; Events.Ended gets
// the same answer as its last call. Stop is read before every read of the source.
ScanOutcome StartRecovery(const ScanJob& Job, ScanEvents& Events, const StopRequest& Stop);
