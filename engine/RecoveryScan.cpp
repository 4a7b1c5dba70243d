#include "engine/RecoveryScan.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "catalogue/HeaderDetector.h"
#include "drives/DriveMap.h"
#include "drives/DriveSources.h"
#include "engine/CandidateFiles.h"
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
          NameSkips(Job.Settings.StartNameSkips),
          Candidates(From.SizeBytes()) {}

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
    // The headers met inside the open file while its reader follows it.
    CandidateFiles Candidates;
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
    // Unreadable goes unused here: a file's unreadable sectors are taken from the scan's list
    // once the file is final, which also serves files made of candidates.
    void ProcessSector(const uint8_t* Sector, bool Unreadable);
    // The whole sector goes to the open file, written with the chunk's other waiting ones.
    void AppendSector(const uint8_t* Sector);
    // Feeds the sector, which goes to the open file, to the open file's structure reader and
    // to its candidates, and acts on the answer. Header is the sector's own header, checked
    // by its own reader (null when it has none, or HeaderBroke: it claims too much), which
    // answered First.
    void FollowStructure(const uint8_t* Sector, std::unique_ptr<FileStructureReader> Header,
                         StructureAnswer First, bool HeaderBroke);
    // Whether the length Reader claims for a file from source offset Start fits the drive.
    bool Possible(const FileStructureReader& Reader, uint64_t Start) const;
    // Ends the open file at source offset End (within what it holds) as Ending tells, and
    // makes its candidates files as that ending asks; one of them may become the open file.
    void SettleOpenFile(uint64_t End, FileEnding Ending);
    // Adds to the outcome's count the bytes written for candidates when the open file, which
    // reached source offset Reached, settled at End and the runs Copied went to files of
    // their own: those copies, and the bytes the open file held beyond its end that no file
    // took (given up).
    void CountCandidateBytes(uint64_t End, uint64_t Reached,
                             const std::vector<std::pair<uint64_t, uint64_t>>& Copied);
    // Settles the open file at its first candidate while it has been undecided for more than
    // the bound allows.
    void KeepWithinBound();
    // Opens the next output file for a header of Format at source offset Start; Reader, when
    // given, follows its structure. False when no file was opened.
    bool OpenNextFile(const TDetectedFormat* Format, uint64_t Start,
                      std::unique_ptr<FileStructureReader> Reader);
    // The first free name from the current number on, or the last one tried (Taken) when the
    // search gave up.
    std::string FindFreeName(const TDetectedFormat& Format, bool& Taken);
    void FlushPending();
    void LogWriteError(const std::string& Name);
    void CloseOpenFile(FileEnding Ending);
    // Tells of a final file: its unreadable sectors, the outcome's list, FileSaved.
    void RecordFile(RecoveredFile File);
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

    if (Job.Drive.Letter != 0 && FolderIsOnDrive(Job.Drive, Folder)) {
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
    ChunkReader Reader(
        From, Shape, Stop, [this](uint64_t Sector) { MarkUnreadable(Sector); },
        [this](uint64_t First, uint64_t Count, const uint8_t* Data) {
            Events.ChunkReadAhead({First, Count, BytesPerSector, Data, nullptr});
        });
    while (CurrentSector < TotalSectors && !Stop.Requested() && !Fatal && !SourceGone) {
        const ChunkReader::Chunk& Chunk = Reader.Next();
        if (Chunk.SourceGone) SourceGone = true;
        const uint64_t Settled = Chunk.Settled;
        Events.SectorsSettled({CurrentSector, Settled, BytesPerSector, Chunk.Data, &Chunk.Bad});
        const uint8_t* Sector = Chunk.Data;
        auto NextBad = Chunk.Bad.begin();
        for (uint64_t i = 0; i < Settled; ++i) {
            // The chunk is larger than the caches: fetch the bytes the detector reads of a
            // sector a few sectors before it reads them, so it does not wait for memory.
            if (i + PrefetchDistance < Settled) {
                Job.Detector->Prefetch(Sector + PrefetchDistance * BytesPerSector,
                                       static_cast<int32_t>(BytesPerSector));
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

void RecoveryRun::ProcessSector(const uint8_t* Sector, bool /*Unreadable*/) {
    Found = Job.Detector->Detect(Sector, static_cast<int32_t>(BytesPerSector));

    // A header of a format with a structure is checked against it first. One whose first
    // sector already breaks the structure is a false match (the signature's bytes inside
    // other data): it starts no file and does not end the open one. One whose header claims
    // more than the drive holds from here is a damaged file: it starts a file that runs to
    // the next header.
    const uint64_t Start = CurrentSector * BytesPerSector;
    std::unique_ptr<FileStructureReader> Header;
    StructureAnswer First;
    bool HeaderBroke = false;
    if (Found && Settings.CutAtEnd && !Found->FileEnd.empty()) {
        Header = MakeFileStructureReader(Found->FileEnd);
        if (Header) {
            First = Header->Feed(Sector, BytesPerSector);
            if (First.State == StructureState::Broken) {
                Header.reset();
                Found = nullptr;
            } else if (First.State == StructureState::Continues && !Possible(*Header, Start)) {
                Header.reset();
                HeaderBroke = true;
            }
        }
    }

    if (Structure && Output.FileOpen()) {
        FollowStructure(Sector, std::move(Header), First, HeaderBroke);
        return;
    }

    if (Found && Output.FileOpen())
        CloseOpenFile(OpenBroke ? FileEnding::Broken : FileEnding::NextHeader);
    if (Found && OpenNextFile(Found, Start, std::move(Header))) OpenBroke = HeaderBroke;

    if (Output.FileOpen()) {
        AppendSector(Sector);
        // The header sector may hold the whole file.
        if (Found && Structure && First.State == StructureState::Ends) {
            SettleOpenFile(Start + First.Length, Structure->EndChecked()
                                                     ? FileEnding::CheckedEnd
                                                     : FileEnding::UncheckedEnd);
        }
    }
}

void RecoveryRun::AppendSector(const uint8_t* Sector) {
    if (PendingSectors == 0) PendingStart = Sector;
    ++PendingSectors;
    OpenLength += BytesPerSector;
}

bool RecoveryRun::Possible(const FileStructureReader& Reader, uint64_t Start) const {
    const uint64_t DriveEnd = TotalSectors * BytesPerSector;
    return Reader.Claimed() <= DriveEnd - std::min(DriveEnd, Start);
}

void RecoveryRun::FollowStructure(const uint8_t* Sector,
                                  std::unique_ptr<FileStructureReader> Header,
                                  StructureAnswer First, bool HeaderBroke) {
    // The sector goes in whole even when the file ends inside it or before it: a candidate
    // may need it, and the settling cuts the file back to its end.
    AppendSector(Sector);
    const StructureAnswer Answer = Structure->Feed(Sector, BytesPerSector);
    Candidates.Feed(Sector, BytesPerSector);
    // Inside the file a header may be a thumbnail or an archive member, or the next file
    // after a damaged one: it is kept until the open file's ending tells which.
    if (Found) {
        Candidates.Add(CurrentSector * BytesPerSector, Found, std::move(Header), First,
                       BytesPerSector, HeaderBroke);
    }
    StructureState State = Answer.State;
    if (State == StructureState::Continues && !Possible(*Structure, OpenRecord.SourceOffset))
        State = StructureState::Broken;
    switch (State) {
        case StructureState::Continues:
            KeepWithinBound();
            return;
        case StructureState::Ends:
            SettleOpenFile(OpenRecord.SourceOffset + Answer.Length, Structure->EndChecked()
                                                                        ? FileEnding::CheckedEnd
                                                                        : FileEnding::UncheckedEnd);
            return;
        case StructureState::Broken:
            if (Candidates.Empty()) {
                // Nothing was passed over: the file runs to the next header.
                Structure.reset();
                OpenBroke = true;
            } else {
                SettleOpenFile(Candidates.FirstStart(), FileEnding::Broken);
            }
            return;
    }
}

void RecoveryRun::KeepWithinBound() {
    const uint64_t Reached = (CurrentSector + 1) * BytesPerSector;
    while (Output.FileOpen() && Structure && !Candidates.Empty() &&
           Reached - Candidates.FirstStart() > Settings.UndecidedLimit) {
        SettleOpenFile(Candidates.FirstStart(), FileEnding::Bound);
    }
}

void RecoveryRun::SettleOpenFile(uint64_t End, FileEnding Ending) {
    FlushPending();
    Structure.reset();
    const uint64_t Start = OpenRecord.SourceOffset;
    const uint64_t Reached = Start + OpenLength;
    CandidateFiles::Plan Plan =
        Candidates.Settle(End, Ending == FileEnding::CheckedEnd, OpenRecord.Format);
    if (Plan.Files.empty() && !Plan.Next) {
        if (End < Reached && !Output.Rewind(static_cast<int64_t>(End - Start))) {
            Fatal = true;
            LogWriteError(OpenName);
        }
        OpenLength = End - Start;
        CloseOpenFile(Ending);
        return;
    }

    // The candidates that are files get their bytes from the open file, which is cut to its
    // own end only after.
    RecoveredFile Settled = OpenRecord;
    Settled.Length = End - Start;
    Settled.Ending = Ending;
    Output.HoldOpenFile();
    // The runs of the source that went to files made of candidates, in source order.
    std::vector<std::pair<uint64_t, uint64_t>> Copied;
    auto CopyOut = [&](uint64_t From, uint64_t To) {
        // Only bytes written count as copied again; a failed copy ends the scan.
        if (Output.CopyFromHeld(static_cast<int64_t>(From - Start),
                                static_cast<int64_t>(To - From))) {
            Copied.emplace_back(From, To);
        } else {
            Fatal = true;
            LogWriteError(OpenName);
        }
        OpenLength = To - From;
    };
    while (true) {
        for (const SettledCandidate& File : Plan.Files) {
            if (!OpenNextFile(File.Format, File.Start, nullptr)) continue;
            CopyOut(File.Start, File.End);
            CloseOpenFile(File.Ending);
        }
        if (!Plan.Next) break;
        Candidate& Next = *Plan.Next;
        if (OpenNextFile(Next.Format, Next.Start, std::move(Next.Reader))) {
            CopyOut(Next.Start, Reached);
            OpenBroke = Next.Now == Candidate::State::Broke;
            break;
        }
        // Declined or not created: as with the header-to-header rule, no file holds its
        // bytes, and the headers it passed over (its own candidates) start files of their own.
        if (Candidates.Empty()) break;
        Plan = Candidates.Settle(Candidates.FirstStart(), false);
    }
    CountCandidateBytes(End, Reached, Copied);
    if (!Output.CutAndCloseHeld(static_cast<int64_t>(Settled.Length))) {
        Fatal = true;
        LogWriteError(Settled.Name);
    }
    RecordFile(std::move(Settled));
}

void RecoveryRun::CountCandidateBytes(uint64_t End, uint64_t Reached,
                                      const std::vector<std::pair<uint64_t, uint64_t>>& Copied) {
    // Bytes up to the end of the sector End lies in are the settled file's own: its last
    // sector is written whole whether or not headers were passed over.
    uint64_t Kept = (End + BytesPerSector - 1) / BytesPerSector * BytesPerSector;
    uint64_t Extra = 0;
    for (const auto& [From, To] : Copied) {
        Extra += To - From;
        if (From > Kept && From < Reached) Extra += From - Kept;
        Kept = std::max(Kept, To);
    }
    if (Reached > Kept) Extra += Reached - Kept;
    Outcome.CandidateBytes += Extra;
}

std::string RecoveryRun::FindFreeName(const TDetectedFormat& Format, bool& Taken) {
    std::string Name;
    do {
        Name = OutputFolder::FileName(Format.Prefix, int64_t{FilesFound} + NameSkips,
                                      Format.Extension);
        Taken = Output.NameTaken(Name);
        if (!Taken) break;
        Increment(NameSkips);
    } while (NameSkips <= Settings.NameSearchLimit);
    return Name;
}

bool RecoveryRun::OpenNextFile(const TDetectedFormat* Format, uint64_t Start,
                               std::unique_ptr<FileStructureReader> Reader) {
    Increment(FilesFound);

    bool Taken = false;
    std::string Name = FindFreeName(*Format, Taken);
    bool Declined = false;
    OutputFolder::CreateResult Created = OutputFolder::CreateResult::Failed;
    while (true) {
        if (Taken) {
            Declined = !Events.ConfirmOverwrite("File " + Folder + Name +
                                                " already exists. Are you shure you want to "
                                                "overwrite it?");
        }
        if (Declined) break;
        // Told before the file exists: a front end that keeps the scan's state names it first,
        // so a scan killed at any point has made no file that its state does not name.
        Events.FileOpened({Name, CurrentSector, FilesFound, NameSkips});
        // A name found free is taken only if it still is: another program may have made a
        // file of that name since, and that file is not ours to truncate.
        Created = Output.Create(Name, !Taken);
        if (Created != OutputFolder::CreateResult::Taken) break;
        Increment(NameSkips);
        Name = FindFreeName(*Format, Taken);
    }
    const std::string Path = Folder + Name;
    bool Opened = false;
    if (!Declined) {
        if (Created != OutputFolder::CreateResult::Created) {
            // A later file that can be created does not make the scan whole again.
            Fatal = true;
            Events.LogLine("Error: Cannot create destination file: " + Path + ".");
        } else {
            Opened = true;
            OpenName = Name;
            OpenLength = 0;
            OpenBroke = false;
            OpenRecord = RecoveredFile{};
            OpenRecord.Name = Name;
            OpenRecord.Format = Format->Title;
            OpenRecord.SourceOffset = Start;
            Structure = std::move(Reader);
        }
    }
    Events.LogLine("Recovering file: " + Name + "...");
    return Opened;
}

// Writes the waiting sectors with one call. When that fails, they are written again one at
// a time, so each sector that cannot be written gets its own log line. Any failed write makes
// the scan fatal; a later good one does not undo it.
void RecoveryRun::FlushPending() {
    if (PendingSectors == 0) return;
    const uint8_t* Start = PendingStart;
    const size_t Count = PendingSectors;
    PendingStart = nullptr;
    PendingSectors = 0;

    const int64_t RunOffset = Output.Position();
    if (Output.Write(Start, Count * BytesPerSector)) return;
    Fatal = true;
    const bool Rewound = Output.Rewind(RunOffset);
    for (size_t i = 0; i < Count; ++i) {
        if (!(Rewound && Output.Write(Start + i * BytesPerSector, BytesPerSector)))
            LogWriteError(OpenName);
    }
}

void RecoveryRun::LogWriteError(const std::string& Name) {
    Events.LogLine("Error: Cannot write to destination file: " + Folder + Name + "!");
}

void RecoveryRun::CloseOpenFile(FileEnding Ending) {
    // Its candidates, if any, are settled by the caller: while a file settles, the files made
    // of its candidates are closed here, and the candidates after them wait for the next.
    Structure.reset();
    if (!Output.FileOpen()) return;
    FlushPending();
    if (!Output.CloseFile()) {
        // The system could not finish writing the file: its end may be missing.
        LogWriteError(OpenName);
        Fatal = true;
    }
    OpenRecord.Length = OpenLength;
    OpenRecord.Ending = Ending;
    RecordFile(std::move(OpenRecord));
    OpenRecord = RecoveredFile{};
}

void RecoveryRun::RecordFile(RecoveredFile File) {
    // Its unreadable sectors are those of the scan's that lie in its run of the source.
    if (File.Length > 0) {
        const uint64_t First = File.SourceOffset / BytesPerSector;
        const uint64_t Last = (File.SourceOffset + File.Length - 1) / BytesPerSector;
        const auto& All = Outcome.UnreadableRanges;
        auto Each = std::lower_bound(
            All.begin(), All.end(), First,
            [](const SectorRange& Range, uint64_t Sector) { return Range.Last < Sector; });
        for (; Each != All.end() && Each->First <= Last; ++Each)
            File.UnreadableRanges.push_back(
                {std::max(Each->First, First), std::min(Each->Last, Last)});
    }
    if (!File.UnreadableRanges.empty()) Outcome.FilesWithUnreadableSectors.push_back(File.Name);
    Outcome.Files.push_back(File);
    Events.FileSaved(Outcome.Files.back());
}

void RecoveryRun::End() {
    // Sectors already processed belong in their file whatever ended the loop. A file still
    // undecided is cut back at its first candidate, as the header-to-header rule cuts it.
    try {
        while (Output.FileOpen() && Structure && !Candidates.Empty())
            SettleOpenFile(Candidates.FirstStart(), FileEnding::EndOfDrive);
        CloseOpenFile(OpenBroke ? FileEnding::Broken : FileEnding::EndOfDrive);
    } catch (...) {
        if (!Output.CloseFile()) Fatal = true;
    }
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
    if (From == nullptr && Job.Drive.Letter != 0) {
        std::string Problem;
        Opened = OpenMappedSource(Job.Drive, Job.Grants.get(), Problem);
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
