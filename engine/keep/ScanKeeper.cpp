#include "engine/keep/ScanKeeper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/keep/AtomicFile.h"
#include "engine/keep/ImageFirstSource.h"
#include "engine/keep/Sha1.h"

namespace {

// How often the state, the image and its map are pushed to the disk. In between the state is
// rewritten without waiting, which a killed program does not lose; the map only where a chunk
// held unreadable sectors.
constexpr std::chrono::seconds DurableInterval(3);

// Whether the map names every byte of [Pos, Pos + Length) as read.
bool AllRead(const RescueMap& Map, uint64_t Pos, uint64_t Length) {
    for (const MapBlock& Block : Map.Blocks()) {
        if (Block.Pos + Block.Size <= Pos) continue;
        if (Block.Pos >= Pos + Length) break;
        if (Block.Status != '+') return false;
    }
    return Pos + Length <= Map.Size();
}

// The map names the boot of the system it was written in. A continued scan in the same boot
// knows that the image holds what the killed scan wrote to it, synced or not.
const std::string BootLine = "Written in boot ";

std::string CurrentBoot() {
    static const std::string Boot = [] {
        std::string Text, Problem;
        if (!ReadWholeFile("/proc/sys/kernel/random/boot_id", Text, Problem)) return std::string();
        while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
        return Text;
    }();
    return Boot;
}

// The boot the map's text names, or empty.
std::string BootOfMap(const std::string& Text) {
    const size_t At = Text.find("# " + BootLine);
    if (At == std::string::npos) return {};
    const size_t From = At + 2 + BootLine.size();
    return Text.substr(From, Text.find('\n', From) - From);
}

}  // namespace

std::string MapPathFor(const std::string& ImagePath) {
    return ImagePath + ".map";
}

ScanKeeper::ScanKeeper(ScanEvents& Display, KeeperSetup Setup)
    : Display(Display), Setup(std::move(Setup)) {
    State = this->Setup.Identity;
    State.ImagePath = this->Setup.ImagePath;
}

bool ScanKeeper::BeginNew(KeeperStart& Start, std::string& Problem) {
    Start = {};
    if (!Report.Create(Setup.Folder + ReportName, Setup.Header, Problem)) return false;
    if (!Setup.ImagePath.empty()) {
        const uint64_t Bytes = State.TotalSectors * State.SectorSize;
        if (!Image.Open(Setup.ImagePath, Bytes, false, Problem)) return false;
        Map = RescueMap(Bytes);
        Imaging = true;
        MapChanged = MapNotDurable = true;
    }
    State.ResumeSector = 0;
    State.UnreadableBefore = 0;
    State.OpenName.clear();
    State.FilesFound = 0;
    State.NameSkips = 0;
    State.ReportBytes = Report.GoodBytes();
    SaveState(true);
    return true;
}

bool ScanKeeper::BeginResume(KeeperStart& Start, std::string& Problem) {
    const std::string StatePath = Setup.Folder + ResumeStateName;
    std::string Text;
    if (access(StatePath.c_str(), F_OK) != 0) {
        Problem = "there is no unfinished scan in '" + Setup.Folder + "'";
        return false;
    }
    ResumeState Saved;
    if (!ReadWholeFile(StatePath, Text, Problem)) return false;
    if (!ParseResumeState(Text, Saved, Problem)) {
        Problem = "the state of the unfinished scan '" + StatePath + "' is damaged: " + Problem;
        return false;
    }
    if (const std::string Refusal = ResumeRefusal(Saved, State); !Refusal.empty()) {
        Problem = "the unfinished scan cannot be continued: " + Refusal;
        return false;
    }
    if (!Setup.ImagePath.empty() && Setup.ImagePath != Saved.ImagePath) {
        Problem = Saved.ImagePath.empty()
                      ? "the unfinished scan made no image; continue it without --image"
                      : "the unfinished scan writes its image to '" + Saved.ImagePath + "'";
        return false;
    }
    Setup.ImagePath = Saved.ImagePath;
    if (!Setup.ImagePath.empty()) {
        const uint64_t Bytes = Saved.TotalSectors * Saved.SectorSize;
        std::string MapText;
        if (!ReadWholeFile(MapPathFor(Setup.ImagePath), MapText, Problem)) return false;
        if (!ParseRescueMap(MapText, Bytes, Map, Problem)) {
            Problem = "the map '" + MapPathFor(Setup.ImagePath) + "' is damaged: " + Problem;
            return false;
        }
        if (!Image.Open(Setup.ImagePath, Bytes, true, Problem)) return false;
        Imaging = true;
        MapChanged = MapNotDurable = true;
        // The killed scan wrote the image up to its last chunk before every state it saved,
        // and its map after syncing the image, every few seconds and at once after a chunk
        // with unreadable sectors. Between the map and the resume point every sector was read
        // and is in the image, unless the system went down since (another boot): then what
        // was not synced may be lost, and those sectors stay to be read ('?').
        const uint64_t Resume = Saved.ResumeSector * Saved.SectorSize;
        const std::string Boot = CurrentBoot();
        if (!Boot.empty() && BootOfMap(MapText) == Boot && Map.CurrentPos < Resume) {
            for (const MapBlock& Block : std::vector<MapBlock>(Map.Blocks())) {
                const uint64_t From = std::max(Block.Pos, Map.CurrentPos);
                const uint64_t To = std::min(Block.Pos + Block.Size, Resume);
                if (Block.Status == '?' && From < To) Map.Mark(From, To - From, '+');
            }
            Map.CurrentPos = Resume;
        }
        MapBefore = Map;
    }
    if (!Report.Continue(Setup.Folder + ReportName, Saved.ReportBytes, Problem) ||
        !FillAwaitedDigests(Saved.ReportBytes, Problem))
        return false;
    // The file that was open is written again from its header.
    if (!Saved.OpenName.empty()) {
        const std::string Open = Setup.Folder + Saved.OpenName;
        if (::unlink(Open.c_str()) != 0 && errno != ENOENT) {
            Problem = "cannot replace the unfinished file '" + Open + "': " + std::strerror(errno);
            return false;
        }
    }
    State = Saved;
    State.OpenName.clear();
    Start.Sector = Saved.ResumeSector;
    Start.FilesFound = Saved.FilesFound;
    Start.NameSkips = Saved.NameSkips;
    return true;
}

std::unique_ptr<Source> ScanKeeper::ContinuedSource(Source& Drive, std::string& Problem) const {
    if (!MapBefore) return nullptr;
    return ImageFirstSource::Open(Drive, Setup.ImagePath, *MapBefore, Problem);
}

void ScanKeeper::SaveState(bool Durable) {
    // The new state is in place at once; pushing the image to the disk can take seconds, and a
    // kill meanwhile must find the state that names the file just opened.
    WriteState(false);
    if (Imaging && (Durable || MapUrgent) && (MapChanged || (Durable && MapNotDurable)))
        WriteMap(Durable);
    if (!Durable) return;
    Report.Flush();
    // Then once more, waiting for the disk, now that the image and the report are on it.
    WriteState(true);
    NextDurableSave = Clock::now() + DurableInterval;
}

void ScanKeeper::WriteMap(bool Durable) {
    // The map claims only sectors that are on the disk: the image goes first. Between two
    // such writes a killed scan leaves the map behind the state; a continued scan makes up
    // for it (see BeginResume).
    if (!Image.Flush()) {
        ImageFailed("cannot write the image '" + Setup.ImagePath + "': " + std::strerror(errno));
        return;
    }
    std::string Problem;
    if (!WriteFileAtomically(MapPathFor(Setup.ImagePath), Map.Text({BootLine + CurrentBoot()}),
                             Durable, Problem)) {
        ImageFailed(Problem);
        return;
    }
    MapChanged = MapUrgent = false;
    MapNotDurable = !Durable;
}

void ScanKeeper::WriteState(bool Durable) {
    // While a file is open the state stays as it is chunk after chunk: each rewrite is a file
    // made and renamed, which on a card of large files would be most of the scan's writing.
    std::string Text = ResumeStateText(State);
    if (Text == WrittenState && (WrittenStateDurable || !Durable)) return;
    std::string Problem;
    if (WriteFileAtomically(Setup.Folder + ResumeStateName, Text, Durable, Problem, &StateCloser)) {
        WrittenState = std::move(Text);
        WrittenStateDurable = Durable;
        NextStateWrite = Clock::now() + StateInterval;
    } else if (!StateFailed) {
        // Said once: the scan goes on, only a continuation after a crash is lost.
        StateFailed = true;
        Display.LogLine("Error: " + Problem + ".");
    }
}

void ScanKeeper::MoveResumePoint(uint64_t Sector) {
    State.ResumeSector = Sector;
    while (!BadAhead.empty() && BadAhead.front() < Sector) {
        ++State.UnreadableBefore;
        BadAhead.pop_front();
    }
}

void ScanKeeper::ImageFailed(const std::string& Problem) {
    Imaging = false;
    Display.LogLine("Error: " + Problem + ". The scan goes on without the image.");
}

void ScanKeeper::Started(const ScanProgress& Start, const std::string& TargetFolder) {
    NextDurableSave = Clock::now() + DurableInterval;
    Display.Started(Start, TargetFolder);
}

void ScanKeeper::Progress(const ScanProgress& Now) {
    Display.Progress(Now);
}

void ScanKeeper::LogLine(const std::string& Line) {
    Display.LogLine(Line);
}

void ScanKeeper::WarnSameDrive(const std::string& Text) {
    Display.WarnSameDrive(Text);
}

bool ScanKeeper::ConfirmOverwrite(const std::string& Text) {
    return Display.ConfirmOverwrite(Text);
}

void ScanKeeper::Record(const RecoveredFile& File) {
    const bool CleanEnd = File.Ending == FileEnding::CheckedEnd ||
                          File.Ending == FileEnding::UncheckedEnd ||
                          File.Ending == FileEnding::NextHeader;
    if (CleanEnd) ++Clean;
    if (!File.UnreadableRanges.empty()) ++WithZeros;
    // The digest of the file as it lies in the destination, read back (what the user has), on
    // the digest queue's thread.
    uint64_t DigestAt = 0;
    if (Report.AddAwaitingDigest(File, State.SectorSize, DigestAt))
        Digests.Add(Setup.Folder + File.Name, DigestAt);
    else
        SayReportFailed();
}

void ScanKeeper::SayReportFailed() {
    if (ReportFailed) return;
    ReportFailed = true;
    Display.LogLine("Error: Cannot write the report " + Setup.Folder + ReportName + ".");
}

bool ScanKeeper::FillAwaitedDigests(uint64_t GoodBytes, std::string& Problem) {
    std::string Text;
    if (!ReadWholeFile(Setup.Folder + ReportName, Text, Problem)) return false;
    Text.resize(std::min<uint64_t>(Text.size(), GoodBytes));
    for (const AwaitedDigest& Entry : DfxmlReport::AwaitedDigests(Text)) {
        std::string Hash;
        if (!Sha1OfFile(Setup.Folder + Entry.Name, Hash)) Hash.clear();
        if (!Report.SetDigest(Entry.DigestAt, Hash)) {
            Problem = "cannot write the report '" + Setup.Folder + ReportName +
                      "': " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void ScanKeeper::FileSaved(const RecoveredFile& File) {
    FileOpen = false;
    if (File.Ending == FileEnding::EndOfDrive) {
        // Only the end steps close a file so; how the scan ended decides whether it is final.
        // Until then the state keeps naming it as the open file.
        LastFile = File;
    } else {
        State.OpenName.clear();
        Record(File);
    }
    Display.FileSaved(File);
}

void ScanKeeper::FileOpened(const OpenedFile& File) {
    FileOpen = true;
    OpenHeaderSector = File.HeaderSector;
    State.OpenName = File.Name;
    MoveResumePoint(File.HeaderSector);
    State.FilesFound = File.FilesFound - 1;
    State.NameSkips = File.NameSkips;
    State.ReportBytes = Report.GoodBytes();
    Report.Flush();
    SaveState(Clock::now() >= NextDurableSave);
    Display.FileOpened(File);
}

void ScanKeeper::ChunkReadAhead(const SettledSectors& Sectors) {
    if (Imaging && Sectors.Count > 0) {
        std::string Problem;
        const uint64_t Size = Sectors.BytesPerSector;
        // A continued scan reads what the image holds from the image: it stays as it is. The
        // map it reads by is not changed once the scan runs, so this thread may read it too.
        const bool Written =
            (MapBefore && AllRead(*MapBefore, Sectors.First * Size, Sectors.Count * Size)) ||
            Image.WriteSectors(Sectors.First * Size, Sectors.Bytes, Sectors.Count, Size, Problem);
        const std::lock_guard<std::mutex> Guard(AheadLock);
        if (Written)
            WrittenAhead.emplace_back(Sectors.First, Sectors.Count);
        else if (AheadProblem.empty())
            AheadProblem = Problem;
    }
    Display.ChunkReadAhead(Sectors);
}

void ScanKeeper::SectorsSettled(const SettledSectors& Sectors) {
    const uint64_t Size = Sectors.BytesPerSector;
    const uint64_t Reached = Sectors.First + Sectors.Count;  // read, not yet carved
    for (uint64_t Index : *Sectors.Unreadable) BadAhead.push_back(Sectors.First + Index);
    bool InImage = false;
    std::string Problem;
    {
        const std::lock_guard<std::mutex> Guard(AheadLock);
        while (!WrittenAhead.empty() && WrittenAhead.front().first < Sectors.First)
            WrittenAhead.pop_front();
        if (!WrittenAhead.empty() && WrittenAhead.front().first == Sectors.First &&
            WrittenAhead.front().second >= Sectors.Count) {
            InImage = true;
            WrittenAhead.pop_front();
        }
        Problem = AheadProblem;
    }
    if (Imaging && !Problem.empty()) ImageFailed(Problem);
    if (Imaging && Sectors.Count > 0) {
        // A continued scan rebuilds what it carves from the image: what is there stays.
        if (!InImage && MapBefore)
            InImage = AllRead(*MapBefore, Sectors.First * Size, Sectors.Count * Size);
        // A chunk narrowed down on this thread is written here.
        if (!InImage && !Image.WriteSectors(Sectors.First * Size, Sectors.Bytes, Sectors.Count,
                                            Sectors.BytesPerSector, Problem)) {
            ImageFailed(Problem);
        } else {
            // A sector that an earlier pass read stays read, even if it fails this time.
            std::vector<uint64_t> NewlyBad;
            for (uint64_t Index : *Sectors.Unreadable)
                if (Map.StatusAt((Sectors.First + Index) * Size) != '+') NewlyBad.push_back(Index);
            Map.Mark(Sectors.First * Size, Sectors.Count * Size, '+');
            for (uint64_t Index : NewlyBad) Map.Mark((Sectors.First + Index) * Size, Size, '-');
            Map.CurrentPos = Reached * Size;
            MapChanged = MapNotDurable = true;
            // Unreadable sectors go into the map at once: the map never lags behind the
            // state over one of them (see BeginResume).
            if (!Sectors.Unreadable->empty()) MapUrgent = true;
        }
    }
    const Clock::time_point Now = Clock::now();
    if (!FileOpen) {
        // The chunk is not carved yet: a continued scan carves it again.
        MoveResumePoint(Sectors.First);
        State.ReportBytes = Report.GoodBytes();
        Report.Flush();
    }
    // Between files the state only moves the resume point on, chunk by chunk: it is written
    // at most every StateInterval then, since each write is a file made and renamed, and over
    // the empty part of a fast drive those were a good part of the scan's time. A kill
    // meanwhile costs carving that interval's chunks again. A file opened, a durable save and
    // unreadable sectors are written at once.
    if (FileOpen || Now >= NextDurableSave || MapUrgent || Now >= NextStateWrite)
        SaveState(Now >= NextDurableSave);
    Display.SectorsSettled(Sectors);
}

void ScanKeeper::Ended(const ScanOutcome& Outcome) {
    if (Outcome.Ending == ScanEnding::NotStarted) {
        Display.Ended(Outcome);
        return;
    }
    const bool Finished = Outcome.Ending == ScanEnding::Finished;
    if (Finished && LastFile) Record(*LastFile);
    if (Imaging && Finished) {
        Map.CurrentStatus = '+';
        MapChanged = MapNotDurable = true;
    }
    // Unfinished, the state still names the last file as open (its header is the resume
    // point); the state is saved as it stands.
    const char* Ending = Finished                                  ? "finished"
                         : Outcome.Ending == ScanEnding::Cancelled ? "cancelled"
                                                                   : "fatal error";
    const uint64_t Files = static_cast<uint64_t>(std::max(Outcome.FilesFound, 0));
    // Also those an interrupted run found before the point this one began at.
    const uint64_t Unreadable = State.UnreadableBefore + BadAhead.size();
    Digests.Drain();
    if (DigestFailed) SayReportFailed();
    if (!Report.Finish(Ending, Files, Unreadable)) SayReportFailed();
    SaveState(true);
    if (Imaging) Image.Close();
    if (Finished) ::unlink((Setup.Folder + ResumeStateName).c_str());
    Display.Ended(Outcome);
}
