/*
 * Lists Linux block devices and how they relate, from the sysfs and mountinfo paths it is given.
 * ScanBlockDevices lists the block folder's entries sorted by kind and then in natural order. Each
 * disk is followed by its partitions; RAM disks, loop devices with no backing file and empty fixed
 * disks are left out. Each device gets an identity string joining its major:minor number, its
 * resolved sysfs path and its model; BlockDeviceIdentity builds the same text from a device
 * number. The mount table is parsed with its octal escapes undone. UnderlyingDevices follows
 * partition-to-disk and slave links, which DevicesShareSectors compares.
 */
#include "drives/BlockDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Sysfs values end with a newline, so blanks and NUL bytes are trimmed from both ends; a file that
// cannot be opened gives an empty string, which callers treat as absent or false.
std::string ReadSysText(const std::string& Path) {
    std::ifstream In(Path);
    if (!In) return {};
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    auto NotBlank = [](unsigned char C) { return !std::isspace(C) && C != 0; };
    Text.erase(Text.begin(), std::find_if(Text.begin(), Text.end(), NotBlank));
    Text.erase(std::find_if(Text.rbegin(), Text.rend(), NotBlank).base(), Text.end());
    return Text;
}

// A strict ordering: equal strings give false both ways. "sda2" comes before "sda10" because the
// digit run "2" is shorter than "10".
bool NaturalLess(const std::string& A, const std::string& B) {
    // Runs of digits compare as numbers; runs of other characters compare shorter first, so
    // that sdz comes before sdaa, as the kernel names them.
    auto IsDigit = [](char C) { return C >= '0' && C <= '9'; };
    size_t I = 0, J = 0;
    while (I < A.size() && J < B.size()) {
        const bool Digits = IsDigit(A[I]);
        // At the same place, a digit run sorts before a run of other characters.
        if (Digits != IsDigit(B[J])) return Digits;
        size_t EndA = I, EndB = J;
        while (EndA < A.size() && IsDigit(A[EndA]) == Digits) ++EndA;
        while (EndB < B.size() && IsDigit(B[EndB]) == Digits) ++EndB;
        size_t StartA = I, StartB = J;
        if (Digits) {  // leading zeros do not count
            while (StartA + 1 < EndA && A[StartA] == '0') ++StartA;
            while (StartB + 1 < EndB && B[StartB] == '0') ++StartB;
        }
        const std::string_view RunA(A.data() + StartA, EndA - StartA);
        const std::string_view RunB(B.data() + StartB, EndB - StartB);
        if (RunA.size() != RunB.size()) return RunA.size() < RunB.size();
        if (RunA != RunB) return RunA < RunB;
        I = EndA;
        J = EndB;
    }
    // When one name runs out first, the shorter remainder is less, so "sda" comes before "sda1".
    return A.size() - I < B.size() - J;
}

namespace {

bool StartsWith(const std::string& Text, const char* Prefix) {
    return Text.rfind(Prefix, 0) == 0;
}

// The group number is the sort rank: floppies, then sd/hd/vd/xvd disks, NVMe, MMC, unknown names
// (4), optical, device-mapper, and loop devices last.
int GroupOf(const std::string& Name) {
    if (StartsWith(Name, "fd")) return 0;
    if (StartsWith(Name, "sd") || StartsWith(Name, "hd") || StartsWith(Name, "vd") ||
        StartsWith(Name, "xvd"))
        return 1;
    if (StartsWith(Name, "nvme")) return 2;
    if (StartsWith(Name, "mmcblk")) return 3;
    if (StartsWith(Name, "sr")) return 5;
    if (StartsWith(Name, "dm-")) return 6;
    if (StartsWith(Name, "loop")) return 7;
    return 4;
}

// The size file counts 512-byte units whatever the device's sector size, so 1953525168 gives
// 1,000,204,886,016 bytes; text that is not all digits, or a value too large for stoull, gives 0.
uint64_t SizeOf(const fs::path& Dir) {
    const std::string Text = ReadSysText((Dir / "size").string());
    if (Text.empty() || !std::all_of(Text.begin(), Text.end(), ::isdigit)) return 0;
    try {
        return std::stoull(Text) * 512;
    } catch (...) {
        return 0;
    }
}

// A loop device is described by its backing file's path and a device-mapper device by its mapper
// name; any other device joins vendor and model, using whichever one is present.
std::string ModelOf(const fs::path& Dir, const std::string& Name) {
    if (StartsWith(Name, "loop")) return ReadSysText((Dir / "loop" / "backing_file").string());
    if (StartsWith(Name, "dm-")) return ReadSysText((Dir / "dm" / "name").string());
    std::string Vendor = ReadSysText((Dir / "device" / "vendor").string());
    if (Vendor.rfind("0x", 0) == 0) Vendor.clear();  // a bus id (virtio), not a maker's name
    const std::string Model = ReadSysText((Dir / "device" / "model").string());
    if (Vendor.empty()) return Model;
    if (Model.empty()) return Vendor;
    return Vendor + " " + Model;
}

// Symlinks resolved, so that /sys/block/sdb and /sys/dev/block/8:16 give the same text.
std::string CanonicalSysPath(const fs::path& Dir) {
    std::error_code Ec;
    const fs::path Real = fs::canonical(Dir, Ec);
    return Ec ? Dir.string() : Real.string();
}

std::string ComposeIdentity(const std::string& DevNumber, const std::string& SysPath,
                            const std::string& Model) {
    return DevNumber + " " + SysPath + " " + Model;
}

}  // namespace

// This matches ScanBlockDevices' Identity for the same device, because both use the resolved sysfs
// path and a partition takes its disk's model; an empty number or an unresolvable path gives an
// empty string.
std::string BlockDeviceIdentity(const std::string& DevNumber, const std::string& SysDevBlockDir) {
    if (DevNumber.empty()) return {};
    std::error_code Ec;
    const fs::path Dir = fs::canonical(fs::path(SysDevBlockDir) / DevNumber, Ec);
    if (Ec) return {};
    // A partition's folder lies inside its disk's; the model is the disk's.
    const fs::path Disk = fs::exists(Dir / "partition", Ec) ? Dir.parent_path() : Dir;
    return ComposeIdentity(DevNumber, Dir.string(), ModelOf(Disk, Disk.filename()));
}

std::vector<BlockDevice> ScanBlockDevices(const std::string& SysBlockDir) {
    std::vector<std::string> Names;
    std::error_code Ec;
    // A folder that cannot be listed leaves Names empty, so the result is empty too.
    for (const auto& Entry : fs::directory_iterator(SysBlockDir, Ec))
        Names.push_back(Entry.path().filename());
    std::sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
        const int GroupA = GroupOf(A), GroupB = GroupOf(B);
        if (GroupA != GroupB) return GroupA < GroupB;
        return NaturalLess(A, B);
    });

    std::vector<BlockDevice> Devices;
    for (const std::string& Name : Names) {
        if (StartsWith(Name, "ram") || StartsWith(Name, "zram")) continue;
        const fs::path Dir = fs::path(SysBlockDir) / Name;
        if (StartsWith(Name, "loop") &&
            ReadSysText((Dir / "loop" / "backing_file").string()).empty())
            continue;

        BlockDevice Disk;
        Disk.Name = Name;
        Disk.DevNumber = ReadSysText((Dir / "dev").string());
        Disk.SizeBytes = SizeOf(Dir);
        Disk.Removable = ReadSysText((Dir / "removable").string()) == "1";
        Disk.ReadOnly = ReadSysText((Dir / "ro").string()) == "1";
        Disk.Floppy = StartsWith(Name, "fd");
        // A SCSI device type of 5 is a CD/DVD drive, which counts as optical even when its name
        // does not start with sr.
        Disk.Optical =
            StartsWith(Name, "sr") || ReadSysText((Dir / "device" / "type").string()) == "5";
        Disk.Model = ModelOf(Dir, Name);
        Disk.Identity = ComposeIdentity(Disk.DevNumber, CanonicalSysPath(Dir), Disk.Model);
        // A size of zero is kept only for drives that can have no medium inserted: removable,
        // optical or floppy.
        if (Disk.SizeBytes == 0 && !Disk.Removable && !Disk.Optical && !Disk.Floppy) continue;

        std::vector<BlockDevice> Partitions;
        for (const auto& Entry : fs::directory_iterator(Dir, Ec)) {
            const fs::path PartDir = Entry.path();
            // Only subfolders holding a "partition" file are partitions; other subfolders, such as
            // queue or holders, are skipped.
            if (!fs::exists(PartDir / "partition")) continue;
            BlockDevice Part;
            Part.Name = PartDir.filename();
            Part.Parent = Name;
            Part.DevNumber = ReadSysText((PartDir / "dev").string());
            Part.SizeBytes = SizeOf(PartDir);
            Part.Removable = Disk.Removable;
            // A partition is read-only when its disk is, or when its own ro flag is set.
            Part.ReadOnly = Disk.ReadOnly || ReadSysText((PartDir / "ro").string()) == "1";
            Part.Model = Disk.Model;
            Part.Identity = ComposeIdentity(Part.DevNumber, CanonicalSysPath(PartDir), Part.Model);
            Partitions.push_back(std::move(Part));
        }
        std::sort(
            Partitions.begin(), Partitions.end(),
            [](const BlockDevice& A, const BlockDevice& B) { return NaturalLess(A.Name, B.Name); });
        // Partitions are appended right after their disk, so the list reads as each disk followed
        // by its own partitions.
        Devices.push_back(std::move(Disk));
        for (auto& Part : Partitions) Devices.push_back(std::move(Part));
    }
    return Devices;
}

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& Text) {
    // "/mnt/my\040disk" becomes "/mnt/my disk"; a backslash that is not followed by three octal
    // digits is kept as it is.
    std::string Out;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '\\' && I + 3 < Text.size()) {
            const std::string Oct = Text.substr(I + 1, 3);
            if (Oct.size() == 3 &&
                std::all_of(Oct.begin(), Oct.end(), [](char C) { return C >= '0' && C <= '7'; })) {
                Out += static_cast<char>(std::stoi(Oct, nullptr, 8));
                I += 3;
                continue;
            }
        }
        Out += Text[I];
    }
    return Out;
}

}  // namespace

std::vector<MountEntry> ReadMountTable(const std::string& MountInfoPath) {
    std::vector<MountEntry> Table;
    std::ifstream In(MountInfoPath);
    std::string Line;
    while (std::getline(In, Line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream Fields(Line);
        std::string Id, ParentId, DevNumber, Root, MountPoint;
        // Lines with fewer than five leading fields are skipped.
        if (!(Fields >> Id >> ParentId >> DevNumber >> Root >> MountPoint)) continue;
        std::string Word, FsType, Source, SuperOptions;
        // Optional fields, which vary in number, are skipped up to the "-" separator.
        while (Fields >> Word && Word != "-") {
        }
        Fields >> FsType >> Source >> SuperOptions;
        // The super options are kept still escaped, because MountOption splits them at commas
        // before undoing escapes.
        Table.push_back({DevNumber, Unescape(MountPoint), Unescape(Source),
                         std::strtoull(Id.c_str(), nullptr, 10), Unescape(FsType), SuperOptions});
    }
    return Table;
}

// The key must be followed directly by '=': with Key "subvol", "rw,subvolid=5,subvol=/home" gives
// "/home", not "5". Options with no value, and missing keys, give an empty string.
std::string MountOption(const MountEntry& Mount, const std::string& Key) {
    // Commas inside a value are escaped (\054), so splitting at commas comes first.
    std::istringstream Options(Mount.SuperOptions);
    std::string Option;
    while (std::getline(Options, Option, ','))
        if (Option.size() > Key.size() && Option.compare(0, Key.size(), Key) == 0 &&
            Option[Key.size()] == '=')
            return Unescape(Option.substr(Key.size() + 1));
    return {};
}

// Maps each major:minor number to all of its mount points in mountinfo order, so a device mounted
// twice gets two entries.
std::map<std::string, std::vector<std::string>> ReadMountPoints(const std::string& MountInfoPath) {
    std::map<std::string, std::vector<std::string>> Points;
    for (const MountEntry& Entry : ReadMountTable(MountInfoPath))
        Points[Entry.DevNumber].push_back(Entry.MountPoint);
    return Points;
}

namespace {

// Out serves both as the result and as the visited list, and Depth stops chains deeper than 16.
// For dm-0 on sda2, the result is dm-0, then sda2 from slaves, then sda as the partition's parent
// folder.
void AddUnderlying(const std::string& Name, const std::string& SysClassBlockDir,
                   std::vector<std::string>& Out, int Depth) {
    if (Name.empty() || Depth > 16 || std::find(Out.begin(), Out.end(), Name) != Out.end()) return;
    Out.push_back(Name);
    const fs::path Dir = fs::path(SysClassBlockDir) / Name;
    std::error_code Ec;
    if (fs::exists(Dir / "partition", Ec)) {
        // A partition's sysfs folder lies inside its disk's.
        const fs::path Real = fs::canonical(Dir, Ec);
        if (!Ec) AddUnderlying(Real.parent_path().filename(), SysClassBlockDir, Out, Depth + 1);
    }
    // A device with no slaves folder adds nothing here.
    for (const auto& Entry : fs::directory_iterator(Dir / "slaves", Ec))
        AddUnderlying(Entry.path().filename(), SysClassBlockDir, Out, Depth + 1);
}

}  // namespace

std::vector<std::string> UnderlyingDevices(const std::string& Name,
                                           const std::string& SysClassBlockDir) {
    std::vector<std::string> Devices;
    AddUnderlying(Name, SysClassBlockDir, Devices, 0);
    return Devices;
}

// True when either device lies under the other, as sda and sda2 do, or dm-0 and its disk; also
// true when A and B are the same name. Two sibling partitions of one disk give false.
bool DevicesShareSectors(const std::string& A, const std::string& B,
                         const std::string& SysClassBlockDir) {
    if (A.empty() || B.empty()) return false;
    const auto UnderA = UnderlyingDevices(A, SysClassBlockDir);
    const auto UnderB = UnderlyingDevices(B, SysClassBlockDir);
    return std::find(UnderA.begin(), UnderA.end(), B) != UnderA.end() ||
           std::find(UnderB.begin(), UnderB.end(), A) != UnderB.end();
}
