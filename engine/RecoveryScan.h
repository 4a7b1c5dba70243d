// The recovery scan: walks a drive chunk by chunk, asks the detector about every sector, and
// writes each recognised file into the destination folder. It speaks to its front end only
// through ScanDisplay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drives/IORoutines.h"

// What the scan shows and asks. The wizard, the headless scanner and the tests implement it.
// The per-sector calls (ShowCurrentSector, SetProgress, ShowFilesFound, Pump) come for every
// sector: a front end keeps them cheap and redraws on a timer.
class ScanDisplay {
public:
    virtual ~ScanDisplay() = default;
    virtual void SetStartEnabled(bool Enabled) = 0;
    virtual void SetStopEnabled(bool Enabled) = 0;
    virtual void ShowReadErrors(int32_t Count) = 0;
    virtual void ShowTotalSectors(uint64_t Total) = 0;
    virtual void ShowStatus(const std::string& Word) = 0;  // "Busy" / "Idle"
    virtual void SetAnimation(bool Running) = 0;           // started+shown / stopped+hidden
    virtual void ShowCurrentSector(uint64_t Sector) = 0;
    virtual void SetProgress(int Percent) = 0;
    virtual void ShowFilesFound(int32_t Count) = 0;
    virtual void AppendLog(const std::string& Line) = 0;
    virtual void Pump() = 0;                                     // let the window breathe
    virtual void CheckState() = 0;                               // the wizard's button states
    virtual void WarnSameDrive(const std::string& Text) = 0;     // modal warning, OK only
    virtual bool ConfirmOverwrite(const std::string& Text) = 0;  // Yes = true, No = false
};

// The window's state fields that the scan reads and writes.
struct ScanState {
    char FDriveLetter = 0;
    uint8_t FDriveNumber = 0;
    TDriveGeometry FGeometry;
    bool FScanning = false;
    bool FStopRequested = false;
    bool FScanDone = false;
    int32_t FFilesFound = 0;
};

// The settings the scan uses, by reference: the scan appends the trailing '/' to the
// destination folder itself, and reads the two numbers afresh for every chunk.
struct ScanSettings {
    std::string& TargetFolder;
    const int32_t& RetryCount;
    const int32_t& SectorsToRead;
};

// The one chunk buffer of a scan (10 MiB plus one byte); a chunk never holds more bytes.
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

// Runs one complete scan and returns when it has ended.
void StartRecovery(ScanState& State, ScanSettings& Settings, ScanDisplay& Display);
