#include "engine/RecoveryScan.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "catalogue/HeaderDetector.h"
#include "drives/DriveMap.h"
#include "drives/DriveSources.h"
#include "engine/ChunkReader.h"
#include "engine/OutputFolder.h"
#include "engine/structure/FileStructure.h"

namespace {

// How many sectors ahead of the detector the start of a sector is fetched into the cache.
constexpr uint64_t PrefetchDistance = 16;

// Current ÷ Total × 100 rounded to the nearest whole number, halves to the even neighbour,
// in exact integer arithmetic.
template <typename Wide>
int RoundedPercentIn(uint64_t Current, uint64_t Total) {
    const Wide Scaled = static_cast<Wide>(Current) * 100u;
    uint64_t Quotient = static_cast<uint64_t>(Scaled / Total);
    const Wide Twice = (Scaled % Total) * 2u;
    if (Twice > Total || (Twice == Total && (Quotient & 1u) != 0)) ++Quotient;
    return static_cast<int>(Quotient);
}

int RoundedPercent(uint64_t Current, uint64_t Total) {
    // 64 bits hold every product of drives below 2^56 sectors; wider only beyond.
    constexpr uint64_t Narrow = uint64_t{1} << 56;
    return Current < Narrow && Total < Narrow ? RoundedPercentIn<uint64_t>(Current, Total)
                                              : RoundedPercentIn<unsigned __int128>(Current, Total);
}

void Increment(int32_t& Count) {
    if (Count < std::numeric_limits<int32_t>::max()) ++Count;
}

// One scan from its first chunk to its end steps.
class RecoveryRun {
public:
    RecoveryRun(const ScanJob& Job, Source& From, ScanEvents& Events, const StopRequest& Stop)
        : From(From),
          Job(Job),
          Settings(Job.Settings),
          Events(Events),
          Stop(Stop),
          BytesPerSector(From.SectorSize()),
          TotalSectors((From.SizeBytes() + BytesPerSector - 1) / BytesPerSector),
          CurrentSector(Job.Settings.StartSector),
          FilesFound(Job.Settings.StartFilesFound),
          NameSkips(Job.Settings.StartNameSkips) {}

    ScanOutcome Run();

private:
    Source& From;
    const ScanJob& Job;
    const ScanSettings& Settings;
    ScanEvents& Events;
    const StopRequest& Stop;

    ScanOutcome Outcome;
    std::string Folder;  // the destination, ending in '/'
    OutputFolder Output;
    const uint32_t BytesPerSector;
    const uint64_t TotalSectors;
    uint64_t CurrentSector;
    int32_t FilesFound;
    int32_t NameSkips;
    int32_t ReadErrors = 0;
    bool Fatal = false;
    bool SourceGone = false;

    // The open output file.
    std::string OpenName;                    // its name in Folder
    const TDetectedFormat* Found = nullptr;  // the current sector's header, if any
    // The structure reader of the open file, while it follows the file; null when its format
    // names none, cutting is off, or the reader lost the structure (then the next header
    // ends the file, as for every format without one).
    std::unique_ptr<FileStructureReader> Structure;
    uint64_t OpenLength = 0;  // bytes of the open file so far, pending ones included
    // What the scan will say of the open file once it is final.
    RecoveredFile OpenRecord;
    // Its structure reader gave up on it: it ends at the next header as a broken file.
    bool OpenBroke = false;

    // Sectors of the open file from the current chunk that still wait to be written.
    const uint8_t* PendingStart = nullptr;
    size_t PendingSectors = 0;

    void Begin();
    void ChunkLoop();
    uint64_t ChunkSize() const;
    // Counts the unreadable Sector, which the reader has zeroed, and shows it at once.
    void MarkUnreadable(uint64_t Sector);
    void ShowProgress();
    void ProcessSector(const uint8_t* Sector, bool Unreadable);
    // The whole sector goes to the open file, written with the chunk's other waiting ones.
    void AppendSector(const uint8_t* Sector);
    void NoteUnreadable(bool Unreadable);
    // Feeds the sector to the open file's structure reader and acts on the answer. True when
    // the sector is used up (part of the file, or the file's end lay inside it).
    bool FollowStructure(const uint8_t* Sector);
    // Ends the open file at Length bytes, which lie within what it holds.
    void CutOpenFile(uint64_t Length);
    // Opens the next output file for the header Found; Reader, when given, follows its
    // structure and has been fed the header sector.
    void OpenNextFile(std::unique_ptr<FileStructureReader> Reader);
    // The first free name from the current number on, or the last one tried (Taken) when the
    // search gave up.
    std::string FindFreeName(bool& Taken);
    void FlushPending();
    void LogWriteError();
    void CloseOpenFile(FileEnding Ending);
    void End();
    ScanProgress Now() const;
};

ScanProgress RecoveryRun::Now() const {
    ScanProgress Progress;
    Progress.CurrentSector = CurrentSector;
    Progress.TotalSectors = TotalSectors;
    Progress.Percent = RoundedPercent(std::min(CurrentSector, TotalSectors), TotalSectors);
    Progress.FilesFound = FilesFound;
    Progress.ReadErrors = ReadErrors;
    return Progress;
}

void RecoveryRun::ShowProgress() {
    Events.Progress(Now());
}

ScanOutcome RecoveryRun::Run() {
    Begin();
    try {
        if (!Outcome.SameDriveRefused) {
            Output.Open(Folder);
            ChunkLoop();
        }
    } catch (const std::bad_alloc&) {
        Fatal = true;
        Outcome.Reason = "not enough memory";
        Events.LogLine("Error: Not enough memory to go on.");
    } catch (const std::exception& Error) {
        Fatal = true;
        Outcome.Reason = Error.what();
        Events.LogLine(std::string("Error: ") + Error.what());
    } catch (...) {
        Fatal = true;
        Outcome.Reason = "an unexpected error";
        Events.LogLine("Error: An unexpected error ended the scan.");
    }
    End();
    return Outcome;
}

void RecoveryRun::Begin() {
    Folder = Settings.TargetFolder;
    if (Folder.back() != '/') Folder += '/';
    Outcome.TargetFolder = Folder;
    Events.Started(Now(), Folder);
    Events.LogLine(std::string("Recovery started. Current disk ") + Job.DriveLetter + ":\\");

    if (FolderIsOnDrive(Job.DriveNumber, Folder)) {
        Events.WarnSameDrive(SameDriveWarning);
        Outcome.SameDriveRefused = true;
    }
}

uint64_t RecoveryRun::ChunkSize() const {
    const uint64_t Count = static_cast<uint64_t>(std::max<int32_t>(Settings.SectorsToRead, 1));
    return std::min(Count, RecoveryBufferSize / BytesPerSector);
}

void RecoveryRun::ChunkLoop() {
    ChunkReader::Layout Shape;
    Shape.SectorSize = BytesPerSector;
    Shape.TotalSectors = TotalSectors;
    Shape.StartSector = CurrentSector;
    Shape.ChunkSectors = ChunkSize();
    Shape.RetryCount = Settings.RetryCount;
    ChunkReader Reader(From, Shape, Stop, [this](uint64_t Sector) { MarkUnreadable(Sector); });
    while (CurrentSector < TotalSectors && !Stop.Requested() && !Fatal && !SourceGone) {
        const ChunkReader::Chunk& Chunk = Reader.Next();
        if (Chunk.SourceGone) SourceGone = true;
        const uint64_t Settled = Chunk.Settled;
        Events.SectorsSettled({CurrentSector, Settled, BytesPerSector, Chunk.Data, &Chunk.Bad});
        const uint8_t* Sector = Chunk.Data;
        auto NextBad = Chunk.Bad.begin();
        for (uint64_t i = 0; i < Settled; ++i) {
            // The chunk is larger than the caches: fetch the start of a sector a few sectors
            // before the detector reads it, so it does not wait for memory.
            if (i + PrefetchDistance < Settled) {
                __builtin_prefetch(Sector + PrefetchDistance * BytesPerSector);
            }
            const bool Unreadable = NextBad != Chunk.Bad.end() && *NextBad == i;
            if (Unreadable) ++NextBad;
            ProcessSector(Sector, Unreadable);
            ++CurrentSector;
            Sector += BytesPerSector;
        }
        FlushPending();
        ShowProgress();
    }
}

void RecoveryRun::MarkUnreadable(uint64_t Sector) {
    Increment(ReadErrors);
    ++Outcome.UnreadableSectors;
    auto& Ranges = Outcome.UnreadableRanges;
    if (!Ranges.empty() && Ranges.back().Last + 1 == Sector)
        Ranges.back().Last = Sector;
    else
        Ranges.push_back({Sector, Sector});
    ShowProgress();
}

void RecoveryRun::ProcessSector(const uint8_t* Sector, bool Unreadable) {
    Found = Job.Detector->Detect(Sector, static_cast<int32_t>(BytesPerSector));
    if (Structure && Output.FileOpen() && FollowStructure(Sector)) {
        NoteUnreadable(Unreadable);
        return;
    }

    // A header of a format with a structure is checked against it first. One whose first
    // sector already breaks the structure is a false match (the signature's bytes inside
    // other data): it starts no file and does not end the open one.
    std::unique_ptr<FileStructureReader> Candidate;
    StructureAnswer First;
    if (Found && Settings.CutAtEnd && !Found->FileEnd.empty()) {
        Candidate = MakeFileStructureReader(Found->FileEnd);
        if (Candidate) {
            First = Candidate->Feed(Sector, BytesPerSector);
            if (First.State == StructureState::Broken) {
                Candidate.reset();
                Found = nullptr;
            }
        }
    }

    if (Found && Output.FileOpen())
        CloseOpenFile(OpenBroke ? FileEnding::Broken : FileEnding::NextHeader);
    if (Found) OpenNextFile(std::move(Candidate));

    if (Output.FileOpen()) {
        AppendSector(Sector);
        NoteUnreadable(Unreadable);
        // The header sector may hold the whole file.
        if (Found && Structure && First.State == StructureState::Ends) CutOpenFile(First.Length);
    }
}

void RecoveryRun::AppendSector(const uint8_t* Sector) {
    if (PendingSectors == 0) PendingStart = Sector;
    ++PendingSectors;
    OpenLength += BytesPerSector;
}

void RecoveryRun::NoteUnreadable(bool Unreadable) {
    if (!Unreadable || !Output.FileOpen()) return;
    auto& Files = Outcome.FilesWithUnreadableSectors;
    if (Files.empty() || Files.back() != OpenName) Files.push_back(OpenName);
    auto& Ranges = OpenRecord.UnreadableRanges;
    if (!Ranges.empty() && Ranges.back().Last + 1 == CurrentSector)
        Ranges.back().Last = CurrentSector;
    else
        Ranges.push_back({CurrentSector, CurrentSector});
}

bool RecoveryRun::FollowStructure(const uint8_t* Sector) {
    const StructureAnswer Answer = Structure->Feed(Sector, BytesPerSector);
    switch (Answer.State) {
        case StructureState::Continues:
            // Inside the file: a header here is part of it (a thumbnail, an archive member).
            AppendSector(Sector);
            return true;
        case StructureState::Broken:
            Structure.reset();
            OpenBroke = true;
            return false;
        case StructureState::Ends:
            break;
    }
    if (Answer.Length <= OpenLength) {
        // The end lay before this sector: the sector belongs to no file of this one.
        CutOpenFile(Answer.Length);
        return false;
    }
    const uint64_t Part = std::min<uint64_t>(Answer.Length - OpenLength, BytesPerSector);
    FlushPending();
    if (Output.Write(Sector, Part)) {
        Fatal = false;
    } else {
        Fatal = true;
        LogWriteError();
    }
    OpenLength += Part;
    CloseOpenFile(FileEnding::UncheckedEnd);
    return true;
}

void RecoveryRun::CutOpenFile(uint64_t Length) {
    FlushPending();
    if (static_cast<int64_t>(Length) < Output.Position() &&
        !Output.Rewind(static_cast<int64_t>(Length))) {
        Fatal = true;
        LogWriteError();
    }
    OpenLength = std::min(OpenLength, Length);
    CloseOpenFile(FileEnding::UncheckedEnd);
}

std::string RecoveryRun::FindFreeName(bool& Taken) {
    std::string Name;
    do {
        Name = OutputFolder::FileName(Found->Prefix, int64_t{FilesFound} + NameSkips,
                                      Found->Extension);
        Taken = Output.NameTaken(Name);
        if (!Taken) break;
        Increment(NameSkips);
    } while (NameSkips <= Settings.NameSearchLimit);
    return Name;
}

void RecoveryRun::OpenNextFile(std::unique_ptr<FileStructureReader> Reader) {
    Increment(FilesFound);

    bool Taken = false;
    std::string Name = FindFreeName(Taken);
    bool Declined = false;
    OutputFolder::CreateResult Created = OutputFolder::CreateResult::Failed;
    while (true) {
        if (Taken) {
            Declined = !Events.ConfirmOverwrite("File " + Folder + Name +
                                                " already exists. Are you shure you want to "
                                                "overwrite it?");
        }
        if (Declined) break;
        // A name found free is taken only if it still is: another program may have made a
        // file of that name since, and that file is not ours to truncate.
        Created = Output.Create(Name, !Taken);
        if (Created != OutputFolder::CreateResult::Taken) break;
        Increment(NameSkips);
        Name = FindFreeName(Taken);
    }
    const std::string Path = Folder + Name;
    if (!Declined) {
        Fatal = Created != OutputFolder::CreateResult::Created;
        if (Fatal) {
            Events.LogLine("Error: Cannot create destination file: " + Path + ".");
        } else {
            OpenName = Name;
            OpenLength = 0;
            OpenBroke = false;
            OpenRecord = RecoveredFile{};
            OpenRecord.Name = Name;
            OpenRecord.Format = Found->Title;
            OpenRecord.SourceOffset = CurrentSector * BytesPerSector;
            Structure = std::move(Reader);
            Events.FileOpened({Name, CurrentSector, FilesFound, NameSkips});
        }
    }
    Events.LogLine("Recovering file: " + Name + "...");
}

// Writes the waiting sectors with one call. When that fails, they are written again one at
// a time, so each sector that cannot be written gets its own log line and the fatal-error
// flag ends as the last sector's write left it.
void RecoveryRun::FlushPending() {
    if (PendingSectors == 0) return;
    const uint8_t* Start = PendingStart;
    const size_t Count = PendingSectors;
    PendingStart = nullptr;
    PendingSectors = 0;

    const int64_t RunOffset = Output.Position();
    if (Output.Write(Start, Count * BytesPerSector)) {
        Fatal = false;
        return;
    }
    const bool Rewound = Output.Rewind(RunOffset);
    for (size_t i = 0; i < Count; ++i) {
        Fatal = !(Rewound && Output.Write(Start + i * BytesPerSector, BytesPerSector));
        if (Fatal) LogWriteError();
    }
}

void RecoveryRun::LogWriteError() {
    Events.LogLine("Error: Cannot write to destination file: " + Folder + OpenName + "!");
}

void RecoveryRun::CloseOpenFile(FileEnding Ending) {
    Structure.reset();
    if (!Output.FileOpen()) return;
    FlushPending();
    if (!Output.CloseFile()) {
        // The system could not finish writing the file: its end may be missing.
        LogWriteError();
        Fatal = true;
    }
    OpenRecord.Length = OpenLength;
    OpenRecord.Ending = Ending;
    Outcome.Files.push_back(OpenRecord);
    Events.FileSaved(OpenRecord);
}

void RecoveryRun::End() {
    // Sectors already processed belong in their file whatever ended the loop. Sectors still
    // waiting here were left by an exception: writing them must not clear the fatal error that
    // the exception set (a good write clears the flag inside the loop).
    const bool FatalBefore = Fatal;
    try {
        CloseOpenFile(FileEnding::EndOfDrive);
    } catch (...) {
        if (!Output.CloseFile()) Fatal = true;
    }
    Fatal = Fatal || FatalBefore;
    if (SourceGone) {
        Fatal = true;
        Outcome.Reason = "the drive can no longer be read";
        Events.LogLine(std::string("Error: Drive ") + Job.DriveLetter +
                       ": can no longer be read; it was removed or stopped answering.");
    }
    if (Fatal && Outcome.Reason.empty()) Outcome.Reason = "the destination cannot be written";
    Outcome.FilesFound = FilesFound;
    if (Fatal) {
        Outcome.Ending = ScanEnding::Fatal;
        Events.LogLine(FatalErrorLine);
    } else if (Outcome.SameDriveRefused || Stop.Requested()) {
        Outcome.Ending = ScanEnding::Cancelled;
        Events.LogLine(CancelledLine);
    } else {
        Outcome.Ending = ScanEnding::Finished;
        Events.LogLine(FinishedLine);
    }
}

}  // namespace

ScanOutcome StartRecovery(const ScanJob& Job, ScanEvents& Events, const StopRequest& Stop) {
    ScanOutcome Outcome;
    std::unique_ptr<Source> Opened;
    Source* From = Job.From;
    if (From == nullptr) {
        std::string Problem;
        Opened = OpenDriveSource(Job.DriveNumber, Problem);
        From = Opened.get();
    }
    // A drive that cannot be opened, without sectors, or with a sector size no chunk buffer
    // can hold, has nothing to scan.
    if (From == nullptr || From->SizeBytes() == 0 || From->SectorSize() == 0 ||
        From->SectorSize() > RecoveryBufferSize || Job.Detector == nullptr) {
        Events.Ended(Outcome);
        return Outcome;
    }
    if (Job.Settings.TargetFolder.empty()) {
        Events.LogLine(NoDestinationLine);
        Events.Ended(Outcome);
        return Outcome;
    }
    try {
        RecoveryRun Run(Job, *From, Events, Stop);
        Outcome = Run.Run();
    } catch (...) {
        // Only the end steps themselves can get here (a front end that threw); the scan is
        // over and did not finish.
        Outcome.Ending = ScanEnding::Fatal;
        Outcome.Reason = "an unexpected error";
    }
    Events.Ended(Outcome);
    return Outcome;
}
