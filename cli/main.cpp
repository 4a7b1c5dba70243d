// marrowind-scan: the recovery scan without a window. Reads SOURCE, writes the recovered files
// into DEST, prints the scan's log on standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/DataFolders.h"
#include "app/OnePass.h"
#include "app/Utils.h"
#include "app/settings.h"
#include "catalogue/FileTypes.h"
#include "catalogue/HeaderDetector.h"
#include "cli/ConsoleDisplay.h"
#include "cli/ScanOptions.h"
#include "drives/DriveMap.h"
#include "drives/DriveSources.h"
#include "drives/IORoutines.h"
#include "drives/SourceAccess.h"
#include "engine/RecoveryScan.h"

namespace {

enum ExitStatus : int { ExitFinished = 0, ExitFatal = 1, ExitUsage = 2, ExitCancelled = 130 };

void Complain(const std::string& Message) {
    std::fprintf(stderr, "marrowind-scan: %s\n", Message.c_str());
}

// The scan's stop request; the signal handler makes it (a lock-free atomic store).
StopRequest Stop;

extern "C" void OnStopSignal(int) {
    Stop.Request();
}

// Ctrl-C and SIGTERM stop the scan after the current chunk; a second one ends the program at
// once (the source is never written, so nothing is left half-done on it).
void InstallSignalHandlers() {
    struct sigaction Action {};
    Action.sa_handler = OnStopSignal;
    Action.sa_flags = SA_RESETHAND;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);
    // A destination at its file size limit must fail the write, not kill the scanner, so the
    // scan can report it.
    signal(SIGXFSZ, SIG_IGN);
}

// Why SOURCE cannot be scanned, or empty when it can be opened for reading.
std::string SourceProblem(const std::string& Source) {
    struct stat Info;
    if (stat(Source.c_str(), &Info) != 0) {
        return "cannot use source '" + Source + "': " + std::strerror(errno);
    }
    if (!S_ISREG(Info.st_mode) && !S_ISBLK(Info.st_mode)) {
        return "source '" + Source + "' is neither a disk image file nor a block device";
    }
    // A block device this user may not open is opened by UDisks2 once the scan starts.
    if (S_ISREG(Info.st_mode) && access(Source.c_str(), R_OK) != 0) {
        return "cannot read source '" + Source + "': " + std::strerror(errno);
    }
    return {};
}

// Loads the catalogue; false with a reason when it is missing or looks for no format.
bool LoadCatalogue(const std::string& FileName, std::string& Problem) {
    if (access(FileName.c_str(), R_OK) != 0) {
        Problem = "cannot read the format catalogue '" + FileName + "': " + std::strerror(errno) +
                  " (give one with --catalogue FILE)";
        return false;
    }
    FileTypesStart(FileName);
    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        if (DataStorage->Formats[i]->Search) return true;
    }
    Problem = "the format catalogue '" + FileName +
              "' has no format switched on for the search (Search=1)";
    return false;
}

// The unreadable sectors as "first-last" lines, then the files that hold some of them as
// zeros. False (errno set) when the report could not be written.
bool WriteBadSectorReport(const std::string& FileName, const ScanOutcome& Outcome) {
    std::FILE* Report = std::fopen(FileName.c_str(), "w");
    if (Report == nullptr) return false;
    std::fputs("# unreadable sectors, first-last\n", Report);
    for (const SectorRange& Range : Outcome.UnreadableRanges)
        std::fprintf(Report, "%llu-%llu\n", static_cast<unsigned long long>(Range.First),
                     static_cast<unsigned long long>(Range.Last));
    std::fputs("# recovered files holding unreadable sectors as zeros\n", Report);
    for (const std::string& Name : Outcome.FilesWithUnreadableSectors)
        std::fprintf(Report, "%s\n", Name.c_str());
    const bool Written = std::ferror(Report) == 0;
    return std::fclose(Report) == 0 && Written;
}

// Drops the catalogue without writing it back: the scanner changes no file but its output.
void ReleaseCatalogue() {
    delete DataStorage;
    DataStorage = nullptr;
}

// The summary of how the files ended, after the one of unreadable sectors.
void PrintFileEndings(const ScanKeeper& Keeper) {
    std::fprintf(stderr,
                 "marrowind-scan: %d file%s ended cleanly, %d hold%s unreadable sectors as zeros\n",
                 Keeper.CleanFiles(), Keeper.CleanFiles() == 1 ? "" : "s", Keeper.FilesWithZeros(),
                 Keeper.FilesWithZeros() == 1 ? "s" : "");
}

int Scan(const ScanOptions& Options, const std::string& CommandLine) {
    const std::string Problem = SourceProblem(Options.Source);
    if (!Problem.empty()) {
        Complain(Problem);
        return ExitUsage;
    }
    // By default the catalogue the wizard reads: the shipped one, or the user's copy of it.
    const std::string CatalogueFile = Options.Catalogue.empty()
                                          ? DefaultCatalogueFiles("marrowind.ini").ReadFrom
                                          : Options.Catalogue;
    std::string CatalogueProblem;
    if (!LoadCatalogue(CatalogueFile, CatalogueProblem)) {
        Complain(CatalogueProblem);
        ReleaseCatalogue();
        return ExitUsage;
    }

    // This run's drives and the descriptors UDisks2 hands over, which go with it.
    DriveMap Drives;
    // The scan starts here: a device only UDisks2 may open for us is opened now, which may ask
    // for the user's password.
    std::string AccessProblem;
    if (!Drives.Grants()->Gain(Options.Source, AccessProblem)) {
        Complain(AccessProblem);
        ReleaseCatalogue();
        return ExitUsage;
    }

    std::string AttachError;
    const char Letter = Drives.Attach(Options.Source, Options.SectorSize, AttachError);
    if (Letter == 0) {
        Complain("cannot use source '" + Options.Source + "': " + AttachError);
        ReleaseCatalogue();
        return ExitUsage;
    }

    const MappedDrive Drive = *Drives.Find(Letter);
    // Opened once for the whole scan: an image set with a missing or damaged segment is
    // refused here, before anything is written.
    std::string OpenProblem;
    const std::unique_ptr<Source> From =
        OpenMappedSource(Drive, Drives.Grants().get(), OpenProblem);
    if (!From) {
        Complain("cannot read source '" + Options.Source + "': " + OpenProblem);
        Drives.Grants()->Release();
        ReleaseCatalogue();
        return ExitUsage;
    }
    if (From->SizeBytes() == 0) {
        Complain("cannot read source '" + Options.Source +
                 "': it does not answer or holds no sector");
        Drives.Grants()->Release();
        ReleaseCatalogue();
        return ExitUsage;
    }

    LoadSettings();
    ScanJob Job;
    Job.DriveLetter = Letter;
    Job.Drive = Drive;
    Job.Grants = Drives.Grants();
    Job.From = From.get();
    const HeaderDetector Detector(DataStorage->Formats, !Options.WholeSectors);
    Job.Detector = &Detector;
    Job.Settings.TargetFolder = Options.Destination;
    Job.Settings.RetryCount = Options.Retries.value_or(RecoveryRetryCount);
    Job.Settings.SectorsToRead = Options.SectorsPerRead.value_or(RecoverySectorsToRead);
    // Cutting is the scanner's own default, whatever the wizard's saved setting says: a script
    // asks for the old whole-sector files by name.
    Job.Settings.CutAtEnd = !Options.WholeSectors;

    ConsoleDisplay Display(From->SectorSize());
    TDriveGeometry Geometry;
    Geometry.BytesPerSector = From->SectorSize();
    Geometry.TotalSectors =
        (From->SizeBytes() + Geometry.BytesPerSector - 1) / Geometry.BytesPerSector;
    Geometry.SizeBytes = From->SizeBytes();
    // The report, the resume state and the image go beside the files; a destination on the
    // scanned drive gets none of them (the scan refuses it).
    std::unique_ptr<ScanKeeper> Keeper;
    // A scan continued from a rescue image reads what it already read from the image.
    std::unique_ptr<Source> Continued;
    if (!FolderIsOnDrive(Drive, Options.Destination)) {
        OnePassSource Source{CatalogueFile,
                             {},
                             CommandLine,
                             Drive,
                             Geometry,
                             Job.Settings.RetryCount,
                             Job.Settings.SectorsToRead};
        KeeperSetup Setup;
        std::string KeepProblem;
        KeeperStart Start;
        const OnePassOptions Pass{Options.Source, Options.Destination,  Options.Image,
                                  Options.Resume, Options.WholeSectors, Options.SectorSize};
        if (PrepareOnePass(Pass, Source, Setup, KeepProblem)) {
            Keeper = std::make_unique<ScanKeeper>(Display, std::move(Setup));
            const bool Unfinished =
                access((Options.Destination + "/" + ResumeStateName).c_str(), F_OK) == 0;
            if (Options.Resume) {
                if (!Keeper->BeginResume(Start, KeepProblem))
                    KeepProblem += " (start a new scan without --resume)";
                else if ((Continued = Keeper->ContinuedSource(*From, KeepProblem)))
                    Job.From = Continued.get();
            } else {
                if (Unfinished)
                    Complain("the unfinished scan in '" + Options.Destination +
                             "' is started over (--resume continues it)");
                Keeper->BeginNew(Start, KeepProblem);
            }
        } else if (Options.Resume) {
            KeepProblem += " (start a new scan without --resume)";
        }
        if (!KeepProblem.empty()) {
            Complain(KeepProblem);
            Keeper.reset();
            Drives.Grants()->Release();
            ReleaseCatalogue();
            return ExitUsage;
        }
        Job.Settings.StartSector = Start.Sector;
        Job.Settings.StartFilesFound = Start.FilesFound;
        Job.Settings.StartNameSkips = Start.NameSkips;
    }
    InstallSignalHandlers();
    const ScanOutcome Outcome =
        Keeper ? StartRecovery(Job, *Keeper, Stop) : StartRecovery(Job, Display, Stop);
    std::fflush(stdout);
    Drives.Grants()->Release();
    ReleaseCatalogue();

    if (Outcome.UnreadableSectors > 0) {
        std::fprintf(stderr, "marrowind-scan: %llu unreadable sector%s, recovered as zeros\n",
                     static_cast<unsigned long long>(Outcome.UnreadableSectors),
                     Outcome.UnreadableSectors == 1 ? "" : "s");
    } else if (Outcome.Ending != ScanEnding::NotStarted) {
        std::fputs("marrowind-scan: no unreadable sectors\n", stderr);
    }
    if (Keeper && Outcome.Ending != ScanEnding::NotStarted) PrintFileEndings(*Keeper);
    // What headers inside undecided files cost in writes, for the benchmarks.
    if (!Options.WholeSectors && Outcome.Ending != ScanEnding::NotStarted)
        std::fprintf(stderr,
                     "marrowind-scan: %llu bytes copied again or given up for headers found "
                     "inside files\n",
                     static_cast<unsigned long long>(Outcome.CandidateBytes));
    if (!Options.BadSectorsFile.empty() && !WriteBadSectorReport(Options.BadSectorsFile, Outcome)) {
        Complain("cannot write the bad-sector report '" + Options.BadSectorsFile +
                 "': " + std::strerror(errno));
        if (Outcome.Ending == ScanEnding::Finished) return ExitFatal;
    }
    switch (Outcome.Ending) {
        case ScanEnding::Finished:
            return ExitFinished;
        case ScanEnding::Cancelled:
            if (Outcome.SameDriveRefused) {
                Complain("choose a DEST that is not on the device being scanned");
                return ExitUsage;
            }
            return ExitCancelled;
        case ScanEnding::NotStarted:
            return ExitUsage;
        case ScanEnding::Fatal:
            break;
    }
    Complain("the scan did not finish: " + Outcome.Reason);
    return ExitFatal;
}

}  // namespace

int main(int argc, char** argv) {
    // Each log line reaches a pipe as soon as it is made, so a reader can follow the scan.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<std::string> Args(argv + 1, argv + argc);
    ScanOptions Options;
    std::string Error;
    if (!ParseScanOptions(Args, Options, Error)) {
        Complain(Error);
        std::fputs("Try 'marrowind-scan --help' for more information.\n", stderr);
        return ExitUsage;
    }
    if (Options.Help) {
        std::fputs(ScanUsage().c_str(), stdout);
        return ExitFinished;
    }
    if (Options.Version) {
        ReadVersionInfo();
        std::printf("marrowind-scan (%s) %s\n", VersionProductName.c_str(),
                    VersionFileVersion.c_str());
        return ExitFinished;
    }
    std::string CommandLine = "marrowind-scan";
    for (const std::string& Arg : Args) CommandLine += " " + Arg;
    return Scan(Options, CommandLine);
}
