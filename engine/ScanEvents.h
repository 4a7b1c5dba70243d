// What a scan tells its front end, and how the front end asks it to stop. The scan may run on
// a thread of its own: every call below comes on the scan's thread, and a front end with a
// window carries them over to the window's thread itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Where a scan stands. Percent is CurrentSector / TotalSectors x 100 rounded to the nearest
// whole number, halves to the even neighbour.
struct ScanProgress {
    uint64_t CurrentSector = 0;
    uint64_t TotalSectors = 0;
    int Percent = 0;
    int32_t FilesFound = 0;
    int32_t ReadErrors = 0;  // sectors that could not be read
};

enum class ScanEnding {
    NotStarted,  // nothing to scan (no sectors, no destination): nothing was shown or changed
    Finished,
    Cancelled,  // a stop request, or the destination lies on the source
    Fatal,      // a destination that cannot be written, a source that went away, an error
};

// Sectors First..Last, both included.
struct SectorRange {
    uint64_t First = 0;
    uint64_t Last = 0;
    bool operator==(const SectorRange&) const = default;
};

// How a recovered file came to its end.
enum class FileEnding {
    CheckedEnd,    // where its structure ends, and the file's own cross-references agree
    UncheckedEnd,  // where its structure ends by a marker alone
    NextHeader,    // where the next file's header begins (the format has no structure, or
                   // cutting is off)
    Broken,        // its structure stopped making sense; cut where the next header began
    EndOfDrive,    // the drive ended (or the scan stopped) inside it
    Bound,         // it stayed undecided for longer than its format's bound allows
};

// One file the scan wrote. A file is one run of the source's bytes: Length bytes from
// SourceOffset, with the unreadable sectors among them written as zeros.
struct RecoveredFile {
    std::string Name;    // in the destination folder
    std::string Format;  // the catalogue's description of its format
    uint64_t SourceOffset = 0;
    uint64_t Length = 0;
    FileEnding Ending = FileEnding::NextHeader;
    std::vector<SectorRange> UnreadableRanges;  // sectors of the source, ascending
};

struct ScanOutcome {
    ScanEnding Ending = ScanEnding::NotStarted;
    std::string Reason;             // with Fatal: why, in a few words for people
    bool SameDriveRefused = false;  // with Cancelled: the destination lies on the source
    std::string TargetFolder;       // the destination as the scan used it, ending in '/'
    int32_t FilesFound = 0;
    uint64_t UnreadableSectors = 0;
    std::vector<SectorRange> UnreadableRanges;  // ascending, adjacent sectors merged
    // Output files (names without folder) in which unreadable sectors stand as zeros.
    std::vector<std::string> FilesWithUnreadableSectors;
    // Every file the scan wrote, in the order their ends were settled.
    std::vector<RecoveredFile> Files;
    // Bytes written for headers met inside files that had not ended (candidates) beyond the
    // first write of the bytes the files keep: those copied out of the enclosing file into
    // files of their own, and those the enclosing file held past its end and gave up without
    // any file taking them (the rest of its last sector aside, which every file that ends
    // inside a sector writes and cuts away). 0 when no header was met inside an open file.
    uint64_t CandidateBytes = 0;
};

// A stop request that any thread, and a signal handler, may make.
class StopRequest {
public:
    void Request() noexcept { Flag.store(true, std::memory_order_relaxed); }
    void Clear() noexcept { Flag.store(false, std::memory_order_relaxed); }
    bool Requested() const noexcept { return Flag.load(std::memory_order_relaxed); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");
    std::atomic<bool> Flag{false};
};

// Sectors the scan has settled (read, or found unreadable), before they go to their files:
// Count sectors from First, their bytes in Bytes (unreadable ones as zeros), and the
// chunk-relative indexes of the unreadable ones, ascending.
struct SettledSectors {
    uint64_t First = 0;
    uint64_t Count = 0;
    uint32_t BytesPerSector = 0;
    const uint8_t* Bytes = nullptr;
    const std::vector<uint64_t>* Unreadable = nullptr;
};

// A new output file. Its number in its name is FilesFound + NameSkips: the files found
// so far (this one included) and the numbers skipped because their name was taken.
struct OpenedFile {
    std::string Name;
    uint64_t HeaderSector = 0;
    int32_t FilesFound = 0;
    int32_t NameSkips = 0;
};

class ScanEvents {
public:
    virtual ~ScanEvents() = default;
    // The scan has begun: Start.TotalSectors is known, nothing is read yet. TargetFolder is
    // the destination as the scan uses it (a '/' added where it lacked one).
    virtual void Started(const ScanProgress& Start, const std::string& TargetFolder) = 0;
    // After every chunk and every sector found unreadable. Cheap: a front end redraws on a
    // timer of its own.
    virtual void Progress(const ScanProgress& Now) = 0;
    virtual void LogLine(const std::string& Line) = 0;
    // The last call of every scan, also when it did not start.
    virtual void Ended(const ScanOutcome& Outcome) = 0;
    // A file is final: its bytes are written and its length will not change.
    virtual void FileSaved(const RecoveredFile& File) { (void)File; }
    // A new output file is about to be made under this name (when the name is taken, one the
    // user agreed to overwrite); told first, so that a front end keeping the scan's state can
    // name it before it exists. When it cannot be made, the scan ends fatally.
    virtual void FileOpened(const OpenedFile& File) { (void)File; }
    // Every chunk once it is read, before its sectors go to their files: whatever the files
    // events of the chunk say, these sectors are already known. The bytes are valid during the
    // call only.
    virtual void SectorsSettled(const SettledSectors& Sectors) { (void)Sectors; }
    // The two questions; the scan waits for the answer.
    virtual void WarnSameDrive(const std::string& Text) = 0;     // OK only
    virtual bool ConfirmOverwrite(const std::string& Text) = 0;  // Yes = true, No = false
};
