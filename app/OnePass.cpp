/*
 * Prepares one scan's keeper setup. It creates the destination folder and settles the rescue
 * image's path. Before anything is read, it checks that the image is not the source, does not lie
 * on the scanned drive, and has room in its folder. It then fills the resume identity and the
 * report header. When continuing without an explicit image, the image path comes from the
 * unfinished scan's saved resume state, and only the room the image still lacks is required. The
 * header lists formats from the global DataStorage catalogue, so that catalogue must be loaded
 * before PrepareOnePass runs.
 */
#include "app/OnePass.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/Utils.h"
#include "catalogue/FileTypes.h"
#include "drives/DriveMap.h"
#include "drives/FreeSpace.h"
#include "drives/LastingIdentity.h"
#include "engine/keep/AtomicFile.h"
#include "engine/keep/RescueMap.h"
#include "engine/keep/ResumeState.h"
#include "engine/keep/Sha1.h"

namespace fs = std::filesystem;

namespace {

std::string NowIso8601() {
    const std::time_t Now = std::time(nullptr);
    std::tm Utc{};
    // gmtime_r gives UTC, so the start time does not depend on the machine's time zone.
    gmtime_r(&Now, &Utc);
    char Text[32];
    std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%SZ", &Utc);
    return Text;
}

std::string MegabytesText(uint64_t Bytes) {
    // Rounds up in decimal megabytes: 1 byte gives "1 MB", 1000001 bytes give "2 MB".
    return std::to_string((Bytes + 999999) / 1000000) + " MB";
}

// What continuing Image may still add to it: every byte its map does not hold as read (sectors
// of zeros stay holes, so this is the most). Without a map to read, the drive's size less what
// the image takes already.
uint64_t StillToWrite(const std::string& Image, uint64_t DriveBytes) {
    std::string Text, Problem;
    RescueMap Map;
    if (ReadWholeFile(MapPathFor(Image), Text, Problem) &&
        ParseRescueMap(Text, DriveBytes, Map, Problem))
        return DriveBytes - std::min(Map.BytesWith('+'), DriveBytes);
    // Without a readable map, the blocks the image file already occupies count as done.
    return DriveBytes - std::min(BytesAllocated(Image), DriveBytes);
}

// The image the unfinished scan in Folder writes; empty when it writes none or its state
// cannot be read (continuing then refuses with the reason).
std::string UnfinishedScanImage(const std::string& Folder) {
    std::string Text, Problem;
    ResumeState Saved;
    if (!ReadWholeFile(Folder + ResumeStateName, Text, Problem) ||
        !ParseResumeState(Text, Saved, Problem))
        return {};
    return Saved.ImagePath;
}

// Why Image cannot be written while Source is scanned; empty when it can.
std::string ImageProblem(const std::string& Image, const OnePassOptions& Options,
                         const OnePassSource& Source, bool Resuming) {
    struct stat ImageInfo {
    }, SourceInfo{};
    // The same device and inode mean the same file even under another path or through a link; this
    // is only checked when both files exist.
    if (::stat(Image.c_str(), &ImageInfo) == 0 &&
        ::stat(Options.Source.c_str(), &SourceInfo) == 0 && ImageInfo.st_dev == SourceInfo.st_dev &&
        ImageInfo.st_ino == SourceInfo.st_ino) {
        return "the image '" + Image + "' is the source itself: choose another FILE for --image";
    }
    const std::string Folder = fs::path(Image).parent_path().string();
    // The image's folder is tested rather than the image, since the image may not exist yet.
    if (FolderIsOnDrive(Source.Drive, Folder + "/")) {
        return "the image '" + Image +
               "' would be written to the drive being scanned: choose a FILE on another drive";
    }
    // For example, 1,000,000 sectors of 512 bytes give 512,000,000 bytes.
    const uint64_t DriveBytes = Source.Geometry.TotalSectors * Source.Geometry.BytesPerSector;
    const uint64_t Needed = Resuming ? StillToWrite(Image, DriveBytes) : DriveBytes;
    const auto Free = FreeBytesAt(Folder);
    if (!Free)
        return "cannot look at the folder of the image '" + Image + "': " + std::strerror(errno);
    // An image that is replaced gives back its room first.
    const uint64_t Returned = Resuming ? 0 : BytesAllocated(Image);
    // Example: a fresh image replacing an existing 100 MB file with 50 MB free passes for a 120 MB
    // drive, because 50 + 100 ≥ 120.
    if (*Free + Returned < Needed) {
        return "not enough free space for the image '" + Image + "': it needs up to " +
               MegabytesText(Needed) +
               (Resuming ? " (the part of the drive not read yet)" : " (the size of the drive)") +
               ", and " + Folder + " has " + MegabytesText(*Free + Returned) + " free";
    }
    return {};
}

}  // namespace

std::string ResumeSettingsText(const OnePassOptions& Options) {
    // For example, WholeSectors with a sector size of 512 gives "cut=0 sector_size=512".
    return std::string("cut=") + (Options.WholeSectors ? "0" : "1") +
           " sector_size=" + std::to_string(Options.SectorSize);
}

bool PrepareOnePass(const OnePassOptions& Options, const OnePassSource& Source, KeeperSetup& Setup,
                    std::string& Problem) {
    std::error_code Ec;
    fs::create_directories(Options.Destination, Ec);
    Setup.Folder = Options.Destination;
    // The trailing '/' lets file names such as ResumeStateName be appended directly.
    if (Setup.Folder.back() != '/') Setup.Folder += '/';
    // Continuing, the image is the unfinished scan's, and needs room for what it lacks.
    const std::string Image =
        Options.Image.empty() && Options.Resume ? UnfinishedScanImage(Setup.Folder) : Options.Image;
    if (!Image.empty()) {
        Setup.ImagePath = fs::absolute(Image, Ec).lexically_normal().string();
        // When the absolute path cannot be formed, the path is kept as given.
        if (Ec) Setup.ImagePath = Image;
        Problem = ImageProblem(Setup.ImagePath, Options, Source, Options.Resume);
        if (!Problem.empty()) return false;
    }

    ResumeState& Identity = Setup.Identity;
    Identity.SourceIdentity = LastingSourceIdentity(Options.Source);
    Identity.Settings = ResumeSettingsText(Options);
    Identity.SectorSize = Source.Geometry.BytesPerSector;
    Identity.TotalSectors = Source.Geometry.TotalSectors;
    Identity.CatalogueSha1 = Source.CatalogueSha1;
    // A digest handed in by the front end is used as is; the file is hashed only when none is
    // given.
    if (Identity.CatalogueSha1.empty() &&
        !Sha1OfFile(Source.CatalogueFile, Identity.CatalogueSha1)) {
        Problem = "cannot read the format catalogue '" + Source.CatalogueFile + "'";
        return false;
    }

    ReportHeader& Header = Setup.Header;
    // Refreshes the version strings so that ProgramVersion reflects the executable's version
    // block.
    ReadVersionInfo();
    Header.ProgramVersion = VersionFileVersion;
    Header.CommandLine = Source.CommandLine;
    Header.StartTime = NowIso8601();
    Header.Source = Options.Source;
    Header.SourceIdentity = Identity.SourceIdentity;
    Header.SourceBytes = Source.Geometry.TotalSectors * Source.Geometry.BytesPerSector;
    Header.SectorSize = Source.Geometry.BytesPerSector;
    Header.Settings = {
        {"cut_at_end", Options.WholeSectors ? "0" : "1"},
        {"sectors_per_read", std::to_string(Source.SectorsPerRead)},
        {"retries", std::to_string(Source.Retries)},
        {"image", Setup.ImagePath},
    };
    Header.CatalogueFile = Source.CatalogueFile;
    Header.CatalogueSha1 = Identity.CatalogueSha1;
    // Only formats whose Search flag is set are listed, in catalogue order.
    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        const TFormat* Format = DataStorage->Formats[i];
        if (Format->Search) Header.Formats.push_back(Format->Title);
    }
    return true;
}
