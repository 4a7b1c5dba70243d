#include "ui/WizardOnePass.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/OnePass.h"
#include "catalogue/FileTypes.h"
#include "drives/DriveMap.h"
#include "drives/DriveSources.h"
#include "engine/keep/AtomicFile.h"
#include "engine/keep/ResumeState.h"
#include "engine/keep/ScanKeeper.h"
#include "engine/keep/Sha1.h"
#include "ui/WizardScanDisplay.h"

namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& Path) {
    struct stat Info {};
    return ::lstat(Path.c_str(), &Info) == 0;
}

// Keeps the report of an earlier scan in Folder as report-N.xml (the first free N), so that the
// new scan's report does not replace it. False with Problem when it cannot be moved.
bool KeepEarlierReport(const std::string& Folder, std::string& Problem) {
    const std::string Report = Folder + ReportName;
    if (!Exists(Report)) return true;
    for (int N = 1;; ++N) {
        const std::string Kept = Folder + "report-" + std::to_string(N) + ".xml";
        if (Exists(Kept)) continue;
        if (std::rename(Report.c_str(), Kept.c_str()) == 0) return true;
        Problem = "cannot keep the earlier report '" + Report + "': " + std::strerror(errno);
        return false;
    }
}

// Why the unfinished scan in Now.Folder cannot be continued by a scan with Now's source,
// settings and catalogue; empty when it can.
std::string ContinueRefusal(const KeeperSetup& Now, bool SaveImage) {
    const std::string Path = Now.Folder + ResumeStateName;
    std::string Text, Problem;
    ResumeState Saved;
    if (!ReadWholeFile(Path, Text, Problem)) return Problem;
    if (!ParseResumeState(Text, Saved, Problem))
        return "its state '" + Path + "' is damaged: " + Problem;
    if (std::string Refusal = ResumeRefusal(Saved, Now.Identity); !Refusal.empty()) return Refusal;
    // A continued scan writes the image it began, or none: either half would be missing.
    if (SaveImage && Saved.ImagePath.empty())
        return "it saves no image of the drive, and saving one is now chosen";
    if (!SaveImage && !Saved.ImagePath.empty())
        return "it saves an image of the drive, and saving one is no longer chosen";
    return {};
}

ScanOutcome NotStarted(WizardScanDisplay& Display) {
    const ScanOutcome Outcome;
    Display.Ended(Outcome);
    return Outcome;
}

}  // namespace

std::string CatalogueDigest(const TDataStorage& Catalogue) {
    std::string Hex;
    if (!Catalogue.Modified && Sha1OfFile(Catalogue.FileName, Hex)) return Hex;
    Sha1 Digest;
    for (int I = 0; I < Catalogue.Formats.Count(); ++I) {
        const TFormat& Format = *Catalogue.Formats[I];
        for (const std::string& Field :
             {Format.Category, Format.Title, std::to_string(Format.Order), Format.FileExtension,
              Format.TypeDescription, Format.FilePrefix, std::string(Format.Search ? "1" : "0"),
              Format.ScanBytes, Format.FileEnd}) {
            Digest.Update(Field.data(), Field.size());
            Digest.Update("", 1);  // the NUL between fields keeps "ab","c" apart from "a","bc"
        }
    }
    return Sha1::Hex(Digest.Final());
}

std::string FreeImageName(const std::string& Folder, const std::string& SourcePath) {
    std::string Stem = fs::path(SourcePath).stem().string();
    if (Stem.empty()) Stem = "drive";
    for (int N = 1;; ++N) {
        const std::string Name =
            Stem + "-image" + (N == 1 ? std::string() : "-" + std::to_string(N)) + ".img";
        if (!Exists(Folder + Name) && !Exists(MapPathFor(Folder + Name))) return Name;
    }
}

ScanOutcome RunWizardPass(ScanJob Job, const WizardPass& Pass, WizardScanDisplay& Display,
                          const StopRequest& Stop) {
    std::string Problem;
    // The scan's thread opens the copy of the drive's entry: the map is the window's.
    const std::unique_ptr<Source> From =
        Job.Drive.Letter != 0 ? OpenMappedSource(Job.Drive, Job.Grants.get(), Problem) : nullptr;
    Job.From = From.get();
    std::string Folder = Job.Settings.TargetFolder;
    if (!Folder.empty() && Folder.back() != '/') Folder += '/';
    // Where the scan does not run (no drive to read, no folder, a folder on the drive itself),
    // it says so itself, and there is nothing to keep.
    if (!From || From->SizeBytes() == 0 || From->SectorSize() == 0 || Folder.empty() ||
        FolderIsOnDrive(Job.Drive, Folder))
        return StartRecovery(Job, Display, Stop);

    TDriveGeometry Geometry;
    Geometry.BytesPerSector = From->SectorSize();
    Geometry.TotalSectors =
        (From->SizeBytes() + Geometry.BytesPerSector - 1) / Geometry.BytesPerSector;
    Geometry.SizeBytes = From->SizeBytes();
    const OnePassSource Source{
        Pass.CatalogueFile, Pass.CatalogueSha1,      Pass.CommandLine,          Job.Drive,
        Geometry,           Job.Settings.RetryCount, Job.Settings.SectorsToRead};
    OnePassOptions Options{Pass.SourcePath,        Folder, {}, false, !Job.Settings.CutAtEnd,
                           Geometry.BytesPerSector};

    std::unique_ptr<ScanKeeper> Keeper;
    KeeperStart Start;
    // Continuing, the setup is the one the unfinished scan was checked against (its image is
    // the one that scan began); a new scan gets its own.
    KeeperSetup Continuing;
    const auto Begin = [&](bool Continue) {
        KeeperSetup Setup;
        if (Continue) {
            Setup = Continuing;
        } else {
            Options.Resume = false;
            Options.Image =
                Pass.SaveImage ? Folder + FreeImageName(Folder, Pass.SourcePath) : std::string();
            if (!PrepareOnePass(Options, Source, Setup, Problem)) return false;
        }
        Keeper = std::make_unique<ScanKeeper>(Display, std::move(Setup));
        if (Continue) return Keeper->BeginResume(Start, Problem);
        return KeepEarlierReport(Folder, Problem) && Keeper->BeginNew(Start, Problem);
    };

    bool Continue = false;
    if (Exists(Folder + ResumeStateName)) {
        Options.Resume = true;
        std::string Refusal;
        if (PrepareOnePass(Options, Source, Continuing, Refusal))
            Refusal = ContinueRefusal(Continuing, Pass.SaveImage);
        if (!Refusal.empty()) {
            if (!Display.OfferNewScan(Folder, Refusal)) return NotStarted(Display);
        } else {
            switch (Display.AskAboutUnfinishedScan(Folder)) {
                case WizardScanDisplay::UnfinishedScanChoice::Continue:
                    Continue = true;
                    break;
                case WizardScanDisplay::UnfinishedScanChoice::StartOver:
                    break;
                case WizardScanDisplay::UnfinishedScanChoice::Cancel:
                    return NotStarted(Display);
            }
        }
    }
    if (Continue && !Begin(true)) {
        // Found only now (a damaged map, say): said as any other refusal.
        Keeper.reset();
        if (!Display.OfferNewScan(Folder, Problem)) return NotStarted(Display);
        Continue = false;
    }
    if (!Continue && !Begin(false)) {
        Keeper.reset();
        Display.RefuseStart(Problem);
        return NotStarted(Display);
    }
    // A scan continued from a rescue image reads what it already read from the image, and
    // asks the drive only for the rest.
    std::unique_ptr<::Source> Continued;
    if (Continue) {
        Problem.clear();
        Continued = Keeper->ContinuedSource(*From, Problem);
        if (!Problem.empty()) {
            Keeper.reset();
            Display.RefuseStart(Problem);
            return NotStarted(Display);
        }
        if (Continued) Job.From = Continued.get();
    }
    Job.Settings.StartSector = Start.Sector;
    Job.Settings.StartFilesFound = Start.FilesFound;
    Job.Settings.StartNameSkips = Start.NameSkips;
    return StartRecovery(Job, *Keeper, Stop);
}
