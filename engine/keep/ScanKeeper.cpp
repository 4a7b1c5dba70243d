#include "engine/keep/ScanKeeper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/keep/AtomicFile.h"
#include "engine/keep/ImageFirstSource.h"
#include "engine/keep/Sha1.h"

namespace {

// How often the state, the map and the image are pushed to the disk; in between they are
// rewritten without waiting, which a killed program does not lose.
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
        MapBefore = Map;
    }
    if (!Report.Continue(Setup.Folder + ReportName, Saved.ReportBytes, Problem)) return false;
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
    WriteStateFiles(false);
    if (!Durable) return;
    if (Imaging && !Image.Flush())
        ImageFailed("cannot write the image '" + Setup.ImagePath + "': " + std::strerror(errno));
    Report.Flush();
    // Then once more, waiting for the disk, now that the image and the report are on it.
    WriteStateFiles(true);
    NextDurableSave = Clock::now() + DurableInterval;
}

void ScanKeeper::WriteStateFiles(bool Durable) {
    std::string Problem;
    if (Imaging &&
        !WriteFileAtomically(MapPathFor(Setup.ImagePath), Map.Text(), Durable, Problem)) {
        ImageFailed(Problem);
    }
    if (!WriteFileAtomically(Setup.Folder + ResumeStateName, ResumeStateText(State), Durable,
                             Problem) &&
        !StateFailed) {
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
    std::string Hash;
    // The digest of the file as it lies in the destination, read back: what the user has.
    if (!Sha1OfFile(Setup.Folder + File.Name, Hash)) Hash.clear();
    if (!Report.Add(File, State.SectorSize, Hash) && !ReportFailed) {
        ReportFailed = true;
        Display.LogLine("Error: Cannot write the report " + Setup.Folder + ReportName + ".");
    }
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

void ScanKeeper::SectorsSettled(const SettledSectors& Sectors) {
    const uint64_t Size = Sectors.BytesPerSector;
    const uint64_t Reached = Sectors.First + Sectors.Count;  // read, not yet carved
    for (uint64_t Index : *Sectors.Unreadable) BadAhead.push_back(Sectors.First + Index);
    if (Imaging && Sectors.Count > 0) {
        std::string Problem;
        // A continued scan rebuilds what it carves from the image: what is there stays.
        const bool InImage =
            MapBefore && AllRead(*MapBefore, Sectors.First * Size, Sectors.Count * Size);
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
        }
    }
    if (!FileOpen) {
        // The chunk is not carved yet: a continued scan carves it again.
        MoveResumePoint(Sectors.First);
        State.ReportBytes = Report.GoodBytes();
        Report.Flush();
    }
    SaveState(Clock::now() >= NextDurableSave);
    Display.SectorsSettled(Sectors);
}

void ScanKeeper::Ended(const ScanOutcome& Outcome) {
    if (Outcome.Ending == ScanEnding::NotStarted) {
        Display.Ended(Outcome);
        return;
    }
    const bool Finished = Outcome.Ending == ScanEnding::Finished;
    if (Finished && LastFile) Record(*LastFile);
    if (Imaging && Finished) Map.CurrentStatus = '+';
    // Unfinished, the state still names the last file as open (its header is the resume
    // point); the state is saved as it stands.
    const char* Ending = Finished                                  ? "finished"
                         : Outcome.Ending == ScanEnding::Cancelled ? "cancelled"
                                                                   : "fatal error";
    const uint64_t Files = static_cast<uint64_t>(std::max(Outcome.FilesFound, 0));
    // Also those an interrupted run found before the point this one began at.
    const uint64_t Unreadable = State.UnreadableBefore + BadAhead.size();
    if (!Report.Finish(Ending, Files, Unreadable) && !ReportFailed) {
        ReportFailed = true;
        Display.LogLine("Error: Cannot write the report " + Setup.Folder + ReportName + ".");
    }
    SaveState(true);
    if (Imaging) Image.Close();
    if (Finished) ::unlink((Setup.Folder + ResumeStateName).c_str());
    Display.Ended(Outcome);
}
