// Shared pieces of the scan tests: a source image with headers at chosen sectors, a tiny
// catalogue of test formats, events that record what the scan tells, and a rig that runs one
// scan over an image attached as a drive.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drives/DriveMap.h"
#include "drives/Source.h"
#include "engine/RecoveryScan.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

// Test formats: 'A' sectors begin with "AAA" (prefix "a", extension "aaa"), 'B' sectors with
// "BBB" (prefix "b", extension "bbb"), 'C' sectors with "CCC" (a format the search skips).
// Every other sector holds a pattern unique to its number and starts with none of these.
std::vector<uint8_t> MakeImage(uint64_t Sectors, const std::map<uint64_t, char>& Headers,
                               uint32_t SectorSize = 512);
// The bytes of sectors [First, First + Count) of Image.
std::vector<uint8_t> SectorsOf(const std::vector<uint8_t>& Image, uint64_t First, uint64_t Count,
                               uint32_t SectorSize = 512);
// Image with the given sectors as zeros, as the scan writes sectors it cannot read.
std::vector<uint8_t> Zeroed(std::vector<uint8_t> Image, const std::vector<uint64_t>& Sectors,
                            uint32_t SectorSize = 512);
std::vector<uint8_t> ReadWholeFile(const std::string& Path);
void WriteWholeFile(const std::string& Path, const std::vector<uint8_t>& Bytes);
// The names of the entries of Folder, sorted.
std::vector<std::string> FolderEntries(const std::string& Folder);

// Puts the test formats into the catalogue (created on first use), replacing what was there.
// PrefixA / ExtensionA change format A's prefix and extension.
void UseTestCatalogue(const std::string& PrefixA = "a", const std::string& ExtensionA = "aaa");

const char* EndingName(ScanEnding Ending);

// Records every event. Progress figures are kept as values; every other event as text in the
// order it came: "Started(8)" (the total sectors), "Log(...)", "Warn(...)", "Confirm(...)",
// "Ended(Finished)".
class RecordingEvents : public ScanEvents {
public:
    std::vector<std::string> Calls;
    std::vector<std::string> Log;
    std::vector<ScanProgress> Figures;  // every Progress, in order
    ScanProgress StartFigures;
    std::string StartedFolder;
    std::vector<std::string> Questions;
    std::deque<bool> Answers;  // for ConfirmOverwrite; Yes when empty
    ScanOutcome Ending;        // what the last Ended told
    int EndedCalls = 0;
    // Run after the event was recorded; they may request a stop or throw.
    std::function<void(const ScanProgress&)> OnProgress;
    std::function<void(const std::string&)> OnLogLine;

    void Started(const ScanProgress& Start, const std::string& TargetFolder) override;
    void Progress(const ScanProgress& Now) override;
    void LogLine(const std::string& Line) override;
    void Ended(const ScanOutcome& Outcome) override;
    void WarnSameDrive(const std::string& Text) override;
    bool ConfirmOverwrite(const std::string& Text) override;

    // The last progress figures; the start's when no Progress came.
    const ScanProgress& Last() const { return Figures.empty() ? StartFigures : Figures.back(); }
    // The last log line and the last call; empty when there is none.
    std::string LastLine() const { return Log.empty() ? std::string() : Log.back(); }
    std::string LastCall() const { return Calls.empty() ? std::string() : Calls.back(); }
    // CurrentSector of every Progress, in order.
    std::vector<uint64_t> Sectors() const;
};

// Everything one scan needs: an image attached as a drive, the settings, a stop request.
struct ScanRig {
    std::string ImagePath;  // the shared image unless set before Attach
    uint32_t SectorSize = 512;
    DriveMap Drives;  // the rig's own: what another test attached is not in it
    char DriveLetter = 0;
    ScanSettings Settings{"", 1, 5000, DefaultNameSearchLimit};
    StopRequest Stop;
    bool WithDetector = true;
    ScanOutcome Outcome;  // what the last Run answered
    // What the scan reads instead of the drive's own source (a FakeSource); null: the drive.
    Source* From = nullptr;

    // Writes Image to ImagePath and attaches it; false (with a test failure) when it cannot.
    bool Attach(const std::vector<uint8_t>& Image);
    // Attaches Path (an image or a block device) as it is.
    bool AttachExisting(const std::string& Path);
    // The attached drive's own source, opened as the scan opens it; null with a test failure.
    std::unique_ptr<Source> OpenSource();
    // Runs StartRecovery over the attached drive with a detector of the test catalogue.
    ScanOutcome Run(ScanEvents& Events);

    std::string StartLine() const;
    // Name inside the folder the last scan wrote to.
    std::string File(const std::string& Name) const { return Outcome.TargetFolder + Name; }
};

// The image every test of this process scans: one path, so one drive letter.
std::string SharedImagePath();
