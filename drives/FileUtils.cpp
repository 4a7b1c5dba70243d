// The survey of one drive letter. It only reads: any drive in the list may be the one whose
// data is to be recovered.
#include "drives/FileUtils.h"

#include <blkid.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "drives/DriveMap.h"
#include "drives/DriveSources.h"
#include "drives/SourceAccess.h"
#include "drives/SourceDevice.h"

namespace {

constexpr size_t MaxLabelLength = 260;  // a label buffer of 261 characters with its NUL

char Upper(char Letter) {
    return (Letter >= 'a' && Letter <= 'z') ? static_cast<char>(Letter - 'a' + 'A') : Letter;
}

// An open source that closes itself.
struct OpenedSource {
    OpenedSource(const std::string& Path, const SourceGrants* Grants)
        : Fd(OpenSourceReadOnly(Path, Grants)) {}
    ~OpenedSource() {
        if (Fd >= 0) ::close(Fd);
    }
    OpenedSource(const OpenedSource&) = delete;
    OpenedSource& operator=(const OpenedSource&) = delete;
    int Fd;
};

bool HexDigits(const std::string& Text, size_t Count, uint32_t& Value) {
    if (Text.size() < Count) return false;
    Value = 0;
    for (size_t I = 0; I < Count; ++I) {
        const char C = Text[I];
        uint32_t Digit;
        if (C >= '0' && C <= '9')
            Digit = static_cast<uint32_t>(C - '0');
        else if (C >= 'a' && C <= 'f')
            Digit = static_cast<uint32_t>(C - 'a' + 10);
        else if (C >= 'A' && C <= 'F')
            Digit = static_cast<uint32_t>(C - 'A' + 10);
        else
            return false;
        Value = Value << 4 | Digit;
    }
    return true;
}

}  // namespace

// The serial number a volume id stands for: FAT and exFAT keep a 32-bit id ("1234-ABCD"), NTFS
// a 64-bit one of which the low half is the serial number; any other file system's UUID gives
// its first 32 bits.
uint32_t VolumeSerialFromId(const std::string& Type, const std::string& Id) {
    std::string Digits;
    for (char C : Id)
        if (C != '-') Digits += C;
    uint32_t Value = 0;
    if (Type == "ntfs") {
        if (Digits.size() != 16 || !HexDigits(Digits.substr(8), 8, Value)) return 0;
        return Value;
    }
    if (!HexDigits(Digits, 8, Value)) return 0;
    return Value;
}

namespace {

// Label and serial number of a device this user may not open, as far as libblkid's cache
// (written by earlier probes as root) knows them; false when it knows nothing.
bool ReadCachedVolumeInformation(const std::string& Path, std::string& Label, uint32_t& Serial) {
    // Surveys of several drives may run at once; the cache is one file of libblkid's that
    // putting it back may rewrite. The lock guards that file, which is one per process whatever
    // drive maps there are, and so stays a process-wide lock.
    static std::mutex CacheLock;
    const std::lock_guard<std::mutex> Hold(CacheLock);
    blkid_cache Cache = nullptr;
    if (blkid_get_cache(&Cache, nullptr) != 0) return false;
    bool Found = false;
    if (blkid_dev Device = blkid_get_dev(Cache, Path.c_str(), BLKID_DEV_FIND)) {
        std::string Type, Id;
        blkid_tag_iterate Tags = blkid_tag_iterate_begin(Device);
        const char *Name = nullptr, *Value = nullptr;
        while (Tags != nullptr && blkid_tag_next(Tags, &Name, &Value) == 0) {
            const std::string Tag = Name;
            if (Tag == "TYPE") {
                Type = Value;
                Found = true;
            }
            if (Tag == "LABEL") Label = std::string(Value).substr(0, MaxLabelLength);
            if (Tag == "UUID") Id = Value;
        }
        blkid_tag_iterate_end(Tags);
        if (!Id.empty()) Serial = VolumeSerialFromId(Type, Id);
    }
    blkid_put_cache(Cache);
    return Found;
}

// Label and serial number of the volume on a drive; false when no file system was recognised.
bool ReadVolumeInformation(const MappedDrive& Drive, const SourceGrants* Grants, std::string& Label,
                           uint32_t& Serial) {
    Label.clear();
    Serial = 0;
    OpenedSource Source(Drive.Path, Grants);
    if (Source.Fd < 0) return ReadCachedVolumeInformation(Drive.Path, Label, Serial);
    blkid_probe Probe = blkid_new_probe();
    if (Probe == nullptr) return false;
    bool Found = false;
    if (blkid_probe_set_device(Probe, Source.Fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(Probe, 1);
        blkid_probe_set_superblocks_flags(
            Probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
        if (blkid_do_safeprobe(Probe) == 0) {
            Found = true;
            const char* Value = nullptr;
            std::string Type;
            if (blkid_probe_lookup_value(Probe, "TYPE", &Value, nullptr) == 0) Type = Value;
            if (blkid_probe_lookup_value(Probe, "LABEL", &Value, nullptr) == 0)
                Label = std::string(Value).substr(0, MaxLabelLength);
            if (blkid_probe_lookup_value(Probe, "UUID", &Value, nullptr) == 0)
                Serial = VolumeSerialFromId(Type, Value);
        }
    }
    blkid_free_probe(Probe);
    return Found;
}

uint64_t DeviceSize(const MappedDrive& Drive, const SourceGrants* Grants, bool& Known) {
    Known = false;
    if (Drive.ExpertWitness) {
        // The size of the media the segment set holds, not of its first segment file.
        switch (FactsOfAttachedSet(Drive)) {
            case AttachedSetFacts::Held:
                Known = true;
                return Drive.EwfMediaBytes;
            case AttachedSetFacts::Gone:
                return 0;
            case AttachedSetFacts::Unknown:
                break;
        }
        std::string Problem;
        const std::unique_ptr<Source> Set = OpenMappedSource(Drive, Grants, Problem);
        Known = Set != nullptr;
        return Set ? Set->SizeBytes() : 0;
    }
    OpenedSource Source(Drive.Path, Grants);
    SourceFacts Facts;
    // A device only UDisks2 may open for us counts with its sysfs size: the survey asks no
    // password, the scan does when it starts.
    if (Source.Fd < 0 ? !FactsOfAskableSource(Drive.Path, Grants, Facts)
                      : !ReadSourceFacts(Source.Fd, Facts))
        return 0;
    Known = true;
    return Facts.SizeBytes;
}

}  // namespace

std::string DriveTypeName(uint32_t DriveType) {
    switch (DriveType) {
        case DRIVE_REMOVABLE:
            return "Removable";
        case DRIVE_FIXED:
            return "Fixed";
        case DRIVE_REMOTE:
            return "Network";
        case DRIVE_CDROM:
            return "CDROM";
        case DRIVE_RAMDISK:
            return "RAM";
        default:
            return "Unknown";
    }
}

namespace {

bool MappedDriveReady(const MappedDrive& Drive, const SourceGrants* Grants) {
    bool Known = false;
    return DeviceSize(Drive, Grants, Known) > 0 && Known;
}

bool MappedDriveReadOnly(const MappedDrive& Drive, const SourceGrants* Grants) {
    OpenedSource Source(Drive.Path, Grants);
    SourceFacts Facts;
    const bool Known = Source.Fd >= 0 ? ReadSourceFacts(Source.Fd, Facts)
                                      : FactsOfAskableSource(Drive.Path, Grants, Facts);
    if (Known && Facts.IsBlockDevice) return Facts.DeviceReadOnly || Drive.ReadOnly;
    // An image file: read-only when we may not write it (mode, owner, a read-only mount).
    return ::access(Drive.Path.c_str(), W_OK) != 0;
}

}  // namespace

bool IsDriveReady(DriveMap& Map, char Letter) {
    const MappedDrive* Drive = Map.Find(Upper(Letter));
    return Drive != nullptr && MappedDriveReady(*Drive, Map.Grants().get());
}

bool IsDriveReadOnly(DriveMap& Map, char Letter) {
    Letter = Upper(Letter);
    if (Letter < 'A' || Letter > 'Z') {
        std::fprintf(stderr, "FileUtils: Invalid drive letter\n");
        return false;
    }
    const MappedDrive* Drive = Map.Find(Letter);
    return Drive != nullptr && MappedDriveReadOnly(*Drive, Map.Grants().get());
}

void GetDriveInfo(DriveMap& Map, char Letter, TViewDriveParams& Params) {
    Letter = Upper(Letter);
    const MappedDrive* Found = Map.Find(Letter);
    if (Found == nullptr) {
        Params = TViewDriveParams{};
        Params.Letter = Letter;
        Params.TypeName = DriveTypeName(DRIVE_NO_ROOT_DIR);
        return;
    }
    SurveyDrive(*Found, Map.Grants().get(), Params);
}

void SurveyDrive(const MappedDrive& Drive, const SourceGrants* Grants, TViewDriveParams& Params) {
    Params = TViewDriveParams{};
    std::string Label;
    uint32_t Serial = 0;
    ReadVolumeInformation(Drive, Grants, Label, Serial);
    Params.Letter = Drive.Letter;
    Params.TypeName = DriveTypeName(MappedDriveType(Drive));
    if (!MappedDriveReady(Drive, Grants)) return;

    Params.Access = MappedDriveReadOnly(Drive, Grants) ? "R/O" : "R/W";
    bool Known = false;
    const uint64_t Size = DeviceSize(Drive, Grants, Known);
    Params.TotalSpace = Known ? static_cast<int64_t>(Size) : -1;
    // Free space is known only for a mounted file system.
    Params.FreeSpace = -1;
    struct statvfs Fs {};
    if (!Drive.MountPoints.empty() && ::statvfs(Drive.MountPoints.front().c_str(), &Fs) == 0)
        Params.FreeSpace = static_cast<int64_t>(uint64_t{Fs.f_bavail} * Fs.f_frsize);
    Params.SerialNumber = Serial;
    Params.VolumeLabel = Label;
    Params.Ready = true;
}
