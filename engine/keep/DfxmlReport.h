// The scan's report in Digital Forensics XML: who made it, what source with which settings and
// formats, then one fileobject per recovered file as each file becomes final. Written as the
// scan goes; the closing tag comes at the end. After a crash the report is cut back to the end
// of its last whole fileobject (the resume state keeps that offset) and goes on from there.
//
//   <fileobject>
//     <filename>f0000001.jpg</filename>
//     <filesize>4096</filesize>
//     <byte_runs>                      runs of the source, in file order; unreadable sectors
//       <byte_run offset= img_offset= len=/>    are runs with fill="0" (held as zeros)
//     </byte_runs>
//     <hashdigest type="sha1">…</hashdigest>   of the file as saved, read back; written as
//                                      forty '-' first and filled in when it is worked out
//     <mw:format>…</mw:format>  <mw:ending>checked end</mw:ending>
//     <mw:unreadable_sectors count=>  <mw:sectors first= last=/> … </mw:unreadable_sectors>
//   </fileobject>
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/ScanEvents.h"

// The words the report uses for each ending.
const char* FileEndingText(FileEnding Ending);

// What the report says of the scan before its first file.
struct ReportHeader {
    std::string ProgramVersion;
    std::string CommandLine;
    std::string StartTime;  // ISO 8601
    std::string Source;     // the path the scan read
    std::string SourceIdentity;
    uint64_t SourceBytes = 0;
    uint32_t SectorSize = 512;
    std::vector<std::pair<std::string, std::string>> Settings;  // name, value
    std::string CatalogueFile;
    std::string CatalogueSha1;
    std::vector<std::string> Formats;  // the catalogue's formats the search looks for
};

// The text with &, <, >, " and ' written as entities and control characters that XML 1.0
// cannot hold replaced by '?'; bytes that are not UTF-8 are taken as Latin-1.
std::string XmlEscaped(const std::string& Text);
// The five entities of XmlEscaped back to their characters.
std::string XmlUnescaped(const std::string& Text);

// An entry whose digest was still awaited: its file's name, and where its digest line begins.
struct AwaitedDigest {
    std::string Name;
    uint64_t DigestAt = 0;
};

class DfxmlReport {
public:
    DfxmlReport() = default;
    DfxmlReport(const DfxmlReport&) = delete;
    DfxmlReport& operator=(const DfxmlReport&) = delete;
    ~DfxmlReport();

    // A new report at Path with the header. False with Problem when it cannot be written.
    bool Create(const std::string& Path, const ReportHeader& Header, std::string& Problem);
    // An earlier report at Path, cut back to its first GoodBytes (the end of its last whole
    // fileobject) and continued.
    bool Continue(const std::string& Path, uint64_t GoodBytes, std::string& Problem);

    // One file; Sha1Hex empty when it could not be read back.
    bool Add(const RecoveredFile& File, uint32_t SectorSize, const std::string& Sha1Hex);
    // One file whose digest is worked out later (on another thread): its line holds forty '-'
    // until SetDigest fills it in. DigestAt is where that line begins in the report.
    bool AddAwaitingDigest(const RecoveredFile& File, uint32_t SectorSize, uint64_t& DigestAt);
    // Fills in an awaited digest; empty Sha1Hex puts a comment of the same length there. Safe
    // beside the other calls on another thread: the entry is already out of the buffer.
    bool SetDigest(uint64_t DigestAt, const std::string& Sha1Hex);
    // The entries in a report's Text whose digests were still awaited (a scan killed before
    // it had worked them out); only names of files in the report's own folder.
    static std::vector<AwaitedDigest> AwaitedDigests(const std::string& Text);

    // How the scan ended, and the closing tag. The report is whole after it; GoodBytes() stays
    // where the next file would go, for a scan that goes on later.
    bool Finish(const std::string& Ending, uint64_t FilesFound, uint64_t UnreadableSectors);
    // Bytes of the report up to the end of its last whole entry (pushed to the system).
    uint64_t GoodBytes() const { return Good; }
    bool Flush();

private:
    bool Write(const std::string& Text);
    // One fileobject; DigestAt is where DigestLine begins within it.
    static std::string EntryText(const RecoveredFile& Entry, uint32_t SectorSize,
                                 const std::string& DigestLine, size_t& DigestAt);
    // The digest's line, empty for an empty digest.
    static std::string DigestLine(const std::string& Sha1Hex);
    static std::string AwaitedDigestLine();

    std::FILE* File = nullptr;
    int Fd = -1;  // File's descriptor, for SetDigest without touching File
    std::string FilePath;
    uint64_t Good = 0;
    bool Failed = false;
};
