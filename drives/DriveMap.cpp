#include "drives/DriveMap.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "drives/BlockDevices.h"
#include "drives/DriveLetters.h"
#include "drives/EwfSource.h"
#include "drives/FileUtils.h"
#include "drives/SourceDevice.h"

namespace {

std::string ImageIdentity(const std::string& Path) {
    return "image " + Path;
}

}  // namespace

struct DriveMap::AttachedImage {
    char Letter;       // 0 while being attached, until the letter book has given it one
    std::string Path;  // canonical
    uint32_t SectorSize;
    bool ExpertWitness = false;  // told by its first bytes when it was attached
    uint64_t EwfMediaBytes = 0;  // an Expert Witness set's facts, read when it was attached
    uint32_t EwfSectorSize = 0;
};

namespace {

MappedDrive ImageDrive(const DriveMap::AttachedImage& Image) {
    MappedDrive Drive;
    Drive.Letter = Image.Letter;
    Drive.Path = Image.Path;
    Drive.Identity = ImageIdentity(Image.Path);
    Drive.IsImage = true;
    Drive.ImageSectorSize = Image.SectorSize;
    Drive.ExpertWitness = Image.ExpertWitness;
    Drive.EwfMediaBytes = Image.EwfMediaBytes;
    Drive.EwfSectorSize = Image.EwfSectorSize;
    Drive.Model = "Disk image";
    Drive.ReadOnly = ::access(Image.Path.c_str(), W_OK) != 0;
    return Drive;
}

// Mount points per "major:minor" of the block device they come from. A file system such as
// btrfs reports an anonymous device number; its source device names the real one.
std::map<std::string, std::vector<std::string>> MountPointsByDevice() {
    std::map<std::string, std::vector<std::string>> Points;
    for (const MountEntry& Mount : ReadMountTable()) {
        std::string Number = Mount.DevNumber;
        struct stat St {};
        if (Mount.Source.rfind("/dev/", 0) == 0 && ::stat(Mount.Source.c_str(), &St) == 0 &&
            S_ISBLK(St.st_mode))
            Number = std::to_string(major(St.st_rdev)) + ":" + std::to_string(minor(St.st_rdev));
        Points[Number].push_back(Mount.MountPoint);
    }
    return Points;
}

std::string Canonical(const std::string& Path) {
    char Buffer[PATH_MAX];
    if (::realpath(Path.c_str(), Buffer) == nullptr) return {};
    return Buffer;
}

char UpperLetter(char Letter) {
    return Letter >= 'a' && Letter <= 'z' ? static_cast<char>(Letter - 'a' + 'A') : Letter;
}

}  // namespace

DriveMap::DriveMap() : SharedGrants(std::make_shared<SourceGrants>()) {}

// Out of line: AttachedImage is complete only here.
DriveMap::~DriveMap() = default;

void DriveMap::Rebuild() {
    const std::vector<MappedDrive> Before = Mapped;
    Devices = ScanBlockDevices();
    const auto Mounts = MountPointsByDevice();

    // Images first: each keeps its letter, and one being attached takes a free letter before
    // any device that appeared since the last refresh.
    std::vector<LetterClaim> Claims;
    for (const AttachedImage& Image : Images) Claims.push_back({ImageIdentity(Image.Path), false});
    for (const BlockDevice& Device : Devices) Claims.push_back({Device.Identity, Device.Floppy});
    const std::vector<char> Letters = Book.Assign(Claims);

    std::vector<MappedDrive> Drives;
    for (size_t I = 0; I < Images.size(); ++I) {
        Images[I].Letter = Letters[I];
        if (Letters[I] != 0) Drives.push_back(ImageDrive(Images[I]));
    }
    for (size_t I = 0; I < Devices.size(); ++I) {
        const BlockDevice& Device = Devices[I];
        const char Letter = Letters[Images.size() + I];
        if (Letter == 0) continue;  // at most 26 letters; the rest are left out
        MappedDrive Drive;
        Drive.Letter = Letter;
        Drive.Path = "/dev/" + Device.Name;
        Drive.KernelName = Device.Name;
        Drive.IsPartition = !Device.Parent.empty();
        Drive.ParentDisk = Device.Parent;
        Drive.Removable = Device.Removable;
        Drive.ReadOnly = Device.ReadOnly;
        Drive.Optical = Device.Optical;
        Drive.Floppy = Device.Floppy;
        Drive.HasMedia = Device.SizeBytes > 0;
        Drive.Model = Device.Model;
        Drive.Identity = Device.Identity;
        if (auto It = Mounts.find(Device.DevNumber); It != Mounts.end())
            Drive.MountPoints = It->second;
        Drives.push_back(std::move(Drive));
    }
    std::sort(Drives.begin(), Drives.end(),
              [](const MappedDrive& A, const MappedDrive& B) { return A.Letter < B.Letter; });

    auto SameMapping = [](const MappedDrive& A, const MappedDrive& B) {
        return A.Letter == B.Letter && A.Path == B.Path && A.Identity == B.Identity &&
               A.ImageSectorSize == B.ImageSectorSize;
    };
    if (!std::equal(Before.begin(), Before.end(), Drives.begin(), Drives.end(), SameMapping))
        ++Changes;
    // The same number of drives: update in place, so that pointers handed out by Find stay
    // valid across a refresh that found the same drives.
    if (Mapped.size() == Drives.size())
        std::move(Drives.begin(), Drives.end(), Mapped.begin());
    else
        Mapped = std::move(Drives);
    Filled = true;
}

void DriveMap::EnsureFilled() {
    if (!Filled) Rebuild();
}

void DriveMap::Refresh() {
    Rebuild();
}

uint64_t DriveMap::Generation() {
    EnsureFilled();
    return Changes;
}

uint32_t DriveMap::LogicalDrives() {
    EnsureFilled();
    uint32_t Mask = 0;
    for (const MappedDrive& Drive : Mapped) Mask |= 1u << (Drive.Letter - 'A');
    return Mask;
}

const MappedDrive* DriveMap::Find(char Letter) {
    EnsureFilled();
    Letter = UpperLetter(Letter);
    for (const MappedDrive& Drive : Mapped)
        if (Drive.Letter == Letter) return &Drive;
    return nullptr;
}

const MappedDrive* DriveMap::FindNumber(uint8_t Drive) {
    if (Drive < 1 || Drive > 26) return nullptr;
    return Find(static_cast<char>('A' + Drive - 1));
}

std::vector<MappedDrive> DriveMap::Drives() {
    EnsureFilled();
    return Mapped;
}

char DriveMap::Attach(const std::string& Path, uint32_t SectorSize, std::string& Error) {
    Error.clear();
    EnsureFilled();
    if (SectorSize == 0) SectorSize = 512;
    if (SectorSize < 512 || SectorSize > 65536 || (SectorSize & (SectorSize - 1)) != 0) {
        Error = "sector size " + std::to_string(SectorSize) +
                " is not a power of two from 512 to 65536";
        return 0;
    }
    struct stat St {};
    if (Path.empty() || ::stat(Path.c_str(), &St) != 0) {
        Error = "cannot find '" + Path + "': " + std::strerror(errno);
        return 0;
    }
    if (S_ISBLK(St.st_mode)) {
        const std::string Number =
            std::to_string(major(St.st_rdev)) + ":" + std::to_string(minor(St.st_rdev));
        Rebuild();  // the device may have appeared since the last refresh
        for (const BlockDevice& Device : Devices) {
            if (Device.DevNumber != Number) continue;
            for (const MappedDrive& Drive : Mapped)
                if (Drive.KernelName == Device.Name) return Drive.Letter;
        }
        // A block device without a letter of its own (left out of the map) is attached like an
        // image; its sector size then comes from the device itself.
    } else if (!S_ISREG(St.st_mode)) {
        Error = "'" + Path + "' is neither a disk image file nor a block device";
        return 0;
    }
    const std::string Real = Canonical(Path);
    for (AttachedImage& Image : Images) {
        if (Image.Path != Real) continue;
        if (Image.SectorSize != SectorSize) {
            Image.SectorSize = SectorSize;
            Rebuild();
            ++Changes;
        }
        return Image.Letter;
    }
    const int Fd = OpenSourceReadOnly(Real, SharedGrants.get());
    if (Fd < 0) {
        Error = "cannot open '" + Path + "' for reading: " + std::strerror(errno);
        return 0;
    }
    // Only a file named as a first segment is read for the signature: any other image is
    // never read before the scan reads it.
    AttachedImage Image{0, Real, SectorSize};
    Image.ExpertWitness = NamedAsFirstEwfSegment(Real) && IsEwfImage(Fd);
    ::close(Fd);
    if (Image.ExpertWitness) {
        // The set's facts are read once, here: libewf reads every segment's sections to open
        // a set, too slow to repeat for each question about the drive's size.
        std::string Problem;
        if (const std::unique_ptr<EwfSource> Set = EwfSource::Open(Real, Problem, 1)) {
            Image.EwfMediaBytes = Set->SizeBytes();
            Image.EwfSectorSize = Set->SectorSize();
        }
    }
    Images.push_back(std::move(Image));
    Rebuild();
    const char Letter = Images.back().Letter;
    if (Letter == 0) {
        Images.pop_back();
        Error = "no free drive letter for '" + Path + "': all of C to Z are in use";
        return 0;
    }
    ++Changes;
    return Letter;
}

bool DriveMap::Detach(char Letter) {
    Letter = UpperLetter(Letter);
    auto It = std::find_if(Images.begin(), Images.end(),
                           [Letter](const AttachedImage& Image) { return Image.Letter == Letter; });
    if (It == Images.end()) return false;
    Images.erase(It);
    Rebuild();
    ++Changes;
    return true;
}

uint32_t MappedDriveType(const MappedDrive& Drive) {
    if (Drive.Optical) return DRIVE_CDROM;
    if (Drive.Removable || Drive.Floppy) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}
