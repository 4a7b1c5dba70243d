// What an unfinished scan leaves in its destination folder so that it can be continued: the
// source it read and the settings and catalogue it used (a scan with others is a new scan), how
// far it got, and the file it was writing (which the continued scan writes again). A text file
// of "key=value" lines, written atomically after every chunk and every new file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The state file's name in the destination folder.
inline constexpr const char* ResumeStateName = "marrowind-resume.state";
// The report's name in the destination folder.
inline constexpr const char* ReportName = "report.xml";

struct ResumeState {
    // What the scan read, as "path size mtime" for a file or "block dev serial size" for a
    // device: the same text means the same source, unchanged.
    std::string SourceIdentity;
    std::string Settings;       // the settings that change what the scan writes, as text
    std::string CatalogueSha1;  // of the catalogue file
    uint32_t SectorSize = 512;
    uint64_t TotalSectors = 0;
    // Where a continued scan begins: the header sector of the file that was open, or the first
    // sector not yet read when none was.
    uint64_t ResumeSector = 0;
    std::string OpenName;           // the file that was open (written again), empty when none
    int32_t FilesFound = 0;         // files before the resume point
    int32_t NameSkips = 0;          // numbers skipped because the name was taken
    uint64_t ReportBytes = 0;       // the report's length up to its last file before the point
    uint64_t UnreadableBefore = 0;  // unreadable sectors before the resume point
    std::string ImagePath;          // the rescue image, empty when none
    bool operator==(const ResumeState&) const = default;
};

std::string ResumeStateText(const ResumeState& State);
// False with the reason when Text is not a state file this program wrote.
bool ParseResumeState(std::string_view Text, ResumeState& State, std::string& Problem);

// Why the scan that Saved describes cannot be continued by a scan of Now's source, settings and
// catalogue; empty when it can.
std::string ResumeRefusal(const ResumeState& Saved, const ResumeState& Now);
