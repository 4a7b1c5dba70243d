// Keeps what one pass over a drive gives, beside the recovered files: the report of every file,
// the state that lets an interrupted scan go on, and, when asked for, the rescue image with its
// map. It sits between the scan and its front end: every event goes on to the front end
// unchanged, and the keeper writes its files from the same events.
//
// Order of writing, so that the files agree after a kill at any point:
// - a file's entry is appended to the report when the file is final, and its digest filled in
//   by the digest queue's thread when worked out (a continued scan works out those a kill left
//   awaited);
// - a chunk goes into the image as soon as it is read, before it is carved, so the image
//   always reaches beyond the point a continued scan begins at;
// - the map is written every few seconds after the image is synced, so it never claims sectors
//   the disk lacks (a continued scan in the same boot extends it to its resume point);
// - the state is rewritten for every newly opened file, and between files after chunks read at
//   most every tenth of a second, and names the report's length at that point.
// A continued scan cuts the report back to that length, writes the open file again from its
// header (or, when no file was open, carves again the chunks after the state's) and finds every
// file before it in place.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "drives/Source.h"
#include "engine/ScanEvents.h"
#include "engine/keep/DfxmlReport.h"
#include "engine/keep/DigestQueue.h"
#include "engine/keep/LateCloser.h"
#include "engine/keep/RescueImage.h"
#include "engine/keep/RescueMap.h"
#include "engine/keep/ResumeState.h"

struct KeeperSetup {
    std::string Folder;     // the destination, ending in '/'
    std::string ImagePath;  // empty: no rescue image
    ReportHeader Header;    // also names the source and its sector size
    // The source, settings and catalogue as the state names them; the position fields unused.
    ResumeState Identity;
};

// Where the scan begins: sector 0 for a new scan, the resume point for a continued one.
struct KeeperStart {
    uint64_t Sector = 0;
    int32_t FilesFound = 0;
    int32_t NameSkips = 0;
};

// The rescue image's map lives beside it under this name.
std::string MapPathFor(const std::string& ImagePath);

class ScanKeeper : public ScanEvents {
public:
    ScanKeeper(ScanEvents& Display, KeeperSetup Setup);

    // A new scan: the report, the image and its map, the state. False with Problem.
    bool BeginNew(KeeperStart& Start, std::string& Problem);
    // Goes on with the unfinished scan whose state is in the folder. False with the reason
    // (no unfinished scan, another source, settings or catalogue, a damaged state or map).
    bool BeginResume(KeeperStart& Start, std::string& Problem);
    // What the scan is to read after BeginResume: when the unfinished scan kept a rescue image,
    // a source that takes from it every sector already read, and from Drive only the rest;
    // otherwise null (Drive itself), also with Problem set when the image cannot be read.
    std::unique_ptr<Source> ContinuedSource(Source& Drive, std::string& Problem) const;

    // Files of this run: how many ended cleanly (at their structure's end or the next
    // header), how many hold unreadable sectors as zeros.
    int32_t CleanFiles() const { return Clean; }
    int32_t FilesWithZeros() const { return WithZeros; }

    // ScanEvents: each goes on to the display.
    void Started(const ScanProgress& Start, const std::string& TargetFolder) override;
    void Progress(const ScanProgress& Now) override;
    void LogLine(const std::string& Line) override;
    void Ended(const ScanOutcome& Outcome) override;
    void FileSaved(const RecoveredFile& File) override;
    void FileOpened(const OpenedFile& File) override;
    void SectorsSettled(const SettledSectors& Sectors) override;
    // On the reader's thread: the chunk goes into the image there, beside the carving.
    void ChunkReadAhead(const SettledSectors& Sectors) override;
    void WarnSameDrive(const std::string& Text) override;
    bool ConfirmOverwrite(const std::string& Text) override;

private:
    void Record(const RecoveredFile& File);
    // The digests a killed scan left awaited in the report's first GoodBytes.
    bool FillAwaitedDigests(uint64_t GoodBytes, std::string& Problem);
    void SayReportFailed();
    // The state as it stands; Durable waits for the disk, also for the image, the map and the
    // report. The map is written with a durable save, or at once when urgent.
    void SaveState(bool Durable);
    // Each replaced atomically; the map after the image is synced.
    void WriteState(bool Durable);
    void WriteMap(bool Durable);
    void ImageFailed(const std::string& Problem);
    // Where a continued scan would begin now; never moves back.
    void MoveResumePoint(uint64_t Sector);

    ScanEvents& Display;
    KeeperSetup Setup;
    ResumeState State;  // as it will be written next
    DfxmlReport Report;
    bool ReportFailed = false;
    std::atomic<bool> DigestFailed{false};
    // Works out the digests of the report's entries; after Report and DigestFailed, so that
    // it stops before them.
    DigestQueue Digests{[this](uint64_t DigestAt, const std::string& Sha1Hex) {
        if (!Report.SetDigest(DigestAt, Sha1Hex)) DigestFailed = true;
    }};
    bool StateFailed = false;
    LateCloser StateCloser;  // lets go of each state the next one replaced
    // The state as last written, and whether that write waited for the disk.
    std::string WrittenState;
    bool WrittenStateDurable = false;
    std::atomic<bool> Imaging{false};  // also read on the reader's thread
    RescueImage Image;
    RescueMap Map;
    // The map as the unfinished scan left it, which the continued scan reads by.
    std::optional<RescueMap> MapBefore;
    // Chunks the reader's thread wrote into the image (first sector, count), in order, and
    // the first failure there; taken up on the scan's thread when the chunk is settled.
    std::mutex AheadLock;
    std::deque<std::pair<uint64_t, uint64_t>> WrittenAhead;
    std::string AheadProblem;
    // The map changed since it was last written, and since it was last written durably;
    // urgent: it is written with the next state.
    bool MapChanged = false;
    bool MapNotDurable = false;
    bool MapUrgent = false;
    bool FileOpen = false;
    uint64_t OpenHeaderSector = 0;
    // The last file the scan closed at its end steps: it is written to the report only when the
    // scan finished; otherwise it is the open file that a continued scan writes again.
    std::optional<RecoveredFile> LastFile;
    using Clock = std::chrono::steady_clock;
    Clock::time_point NextDurableSave;
    // Between files: the state is written again at the earliest then.
    static constexpr std::chrono::milliseconds StateInterval{100};
    Clock::time_point NextStateWrite;
    // Unreadable sectors this run found at or after the resume point, ascending; those before
    // it are counted in State.UnreadableBefore.
    std::deque<uint64_t> BadAhead;
    int32_t Clean = 0;
    int32_t WithZeros = 0;
};
