// The drive map: which block devices get letters and in what order (over a sysfs-shaped tree
// of real files), mount points from a mountinfo file, and attaching image files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "drives/BlockDevices.h"
#include "drives/DriveMap.h"
#include "drives/FileUtils.h"
#include "drives/IORoutines.h"
#include "tests/drives/DriveTestKit.h"

namespace fs = std::filesystem;

namespace {

// Each pair is checked both ways, so the order must be strict, not just "not greater". Runs of
// digits compare by value: "sda2" < "sda10" since 2 < 10, and "loop01" < "loop2" since 1 < 2
// despite the leading zero. A name that is a prefix of another sorts first ("sda" < "sda1"). "sdz"
// < "sdaa" requires a shorter run of letters to come before a longer one, unlike a plain byte
// comparison.
TEST(NaturalOrder, DigitsCompareAsNumbers) {
    struct Case {
        const char* Less;
        const char* More;
    };
    const Case Cases[] = {
        {"loop9", "loop10"},
        {"sda", "sda1"},
        {"sda2", "sda10"},
        {"sda10", "sdb"},
        {"sdz", "sdaa"},
        {"nvme0n1", "nvme0n1p1"},
        {"nvme0n1p9", "nvme0n1p10"},
        {"nvme0n2", "nvme1n1"},
        {"loop01", "loop2"},
    };
    for (const Case& C : Cases) {
        EXPECT_TRUE(NaturalLess(C.Less, C.More)) << C.Less << " < " << C.More;
        EXPECT_FALSE(NaturalLess(C.More, C.Less)) << C.More << " !< " << C.Less;
    }
    // Equal names are not less than each other, so sorting and ordered containers treat them as
    // the same key.
    EXPECT_FALSE(NaturalLess("sda1", "sda1"));
}

// Writes a file of a sysfs-shaped tree.
void Put(const fs::path& File, const std::string& Text) {
    // Parent folders are made first so nested files such as "device/model" or "loop/backing_file"
    // can be written directly; each file ends in a newline as sysfs attributes do, so the reader
    // must trim it.
    fs::create_directories(File.parent_path());
    std::ofstream(File) << Text << "\n";
}

// One top-level device folder. Sectors goes to its size file, Files maps paths inside the folder
// to their text, and each name in Partitions becomes a subfolder marked by a "partition" file.
struct FakeDevice {
    std::string Name;
    uint64_t Sectors;
    std::map<std::string, std::string> Files;
    std::vector<std::string> Partitions;
};

// The tree mixes disks that must get letters with devices that must not. loop1 (no backing file),
// ram0, zram0 and nbd0 (empty and not removable) are all absent from the expected list. sdb and
// sr0 have zero size but are removable, so they stay.
TEST(BlockDeviceScan, LettersGoToDisksInAStableOrder) {
    TempFolder Sys;
    const std::vector<FakeDevice> Devices = {
        {"loop10", 2048, {{"loop/backing_file", "/srv/ten.img"}}, {}},
        {"loop9", 2048, {{"loop/backing_file", "/srv/nine.img"}}, {}},
        {"loop1", 0, {}, {}},  // no backing file
        {"ram0", 8192, {}, {}},
        {"zram0", 8192, {}, {}},
        {"nbd0", 0, {}, {}},  // empty and not removable
        {"sr0", 0, {{"removable", "1"}, {"device/type", "5"}}, {}},
        {"sdb",
         0,
         {{"removable", "1"}, {"device/vendor", "Generic "}, {"device/model", "SD Reader  "}},
         {}},
        {"nvme0n1", 4096, {{"device/model", "FastDisk"}}, {"nvme0n1p10", "nvme0n1p2", "nvme0n1p1"}},
        {"sda",
         4096,
         {{"ro", "1"}, {"device/vendor", "ATA"}, {"device/model", "Spinner"}},
         {"sda2", "sda1"}},
        {"fd0", 2880, {{"removable", "1"}}, {}},
        {"dm-0", 1024, {{"dm/name", "vg-home"}}, {}},
        {"mmcblk0", 1024, {{"removable", "0"}}, {"mmcblk0p1"}},
    };
    // One counter runs across disks and their partitions, so each folder gets a distinct "7:N".
    // The identity lookup below links folders by these numbers and would collide without it.
    int Minor = 0;
    for (const FakeDevice& Device : Devices) {
        const fs::path Dir = fs::path(Sys.Path()) / Device.Name;
        Put(Dir / "size", std::to_string(Device.Sectors));
        Put(Dir / "dev", "7:" + std::to_string(Minor++));
        for (const auto& [Name, Text] : Device.Files) Put(Dir / Name, Text);
        for (const std::string& Part : Device.Partitions) {
            // Partitions are listed out of order (p10, p2, p1) so the scan's own sorting is what
            // puts them in place.
            Put(Dir / Part / "partition", "1");
            Put(Dir / Part / "size", "100");
            Put(Dir / Part / "dev", "7:" + std::to_string(Minor++));
        }
    }

    // The scan reads only the tree under the given folder, not the machine's real /sys.
    const std::vector<BlockDevice> Found = ScanBlockDevices(Sys.Path());
    std::vector<std::string> Names;
    for (const BlockDevice& Device : Found) Names.push_back(Device.Name);
    // Devices are grouped by kind: floppy, SCSI/SATA disks, NVMe, MMC, optical, mapped volumes,
    // then loop devices. Within a kind the order is natural ("loop9" before "loop10"), and each
    // disk is followed by its partitions in natural order (p1, p2, p10).
    EXPECT_EQ(Names, (std::vector<std::string>{"fd0", "sda", "sda1", "sda2", "sdb", "nvme0n1",
                                               "nvme0n1p1", "nvme0n1p2", "nvme0n1p10", "mmcblk0",
                                               "mmcblk0p1", "sr0", "dm-0", "loop9", "loop10"}));

    std::map<std::string, BlockDevice> ByName;
    for (const BlockDevice& Device : Found) ByName[Device.Name] = Device;
    EXPECT_TRUE(ByName["fd0"].Floppy);
    EXPECT_TRUE(ByName["sdb"].Removable);
    // A removable device of zero size is kept with size 0 rather than dropped.
    EXPECT_EQ(ByName["sdb"].SizeBytes, 0u) << "a card reader without a card";
    // Vendor and model are joined with one space and their trailing spaces trimmed: "Generic " and
    // "SD Reader  " give "Generic SD Reader".
    EXPECT_EQ(ByName["sdb"].Model, "Generic SD Reader");
    EXPECT_TRUE(ByName["sr0"].Optical);
    // The size file counts 512-byte sectors whatever the device: 4096 sectors give 2097152 bytes.
    EXPECT_EQ(ByName["sda"].SizeBytes, 4096u * 512);
    EXPECT_TRUE(ByName["sda"].ReadOnly);
    // A partition takes its disk's read-only flag and model, because neither file exists in the
    // partition's own folder.
    EXPECT_TRUE(ByName["sda1"].ReadOnly) << "a partition of a read-only disk";
    EXPECT_EQ(ByName["sda1"].Parent, "sda");
    EXPECT_EQ(ByName["sda1"].Model, "ATA Spinner");
    EXPECT_EQ(ByName["sda"].Parent, "");
    // A loop device is described by its backing file and a mapped volume by its dm/name, not by a
    // vendor and model.
    EXPECT_EQ(ByName["loop9"].Model, "/srv/nine.img");
    EXPECT_EQ(ByName["dm-0"].Model, "vg-home");

    // The identity of a device found by its number (/sys/dev/block/major:minor, links into the
    // same tree) is the one the scan gave it, partitions included.
    TempFolder DevBlock;
    // Each device gets a link named by its dev number, as /sys/dev/block has. A partition's target
    // lies inside its disk's folder, matching where the scan found it.
    for (const BlockDevice& Device : Found) {
        const fs::path Dir = Device.Parent.empty()
                                 ? fs::path(Sys.Path()) / Device.Name
                                 : fs::path(Sys.Path()) / Device.Parent / Device.Name;
        fs::create_directory_symlink(Dir, fs::path(DevBlock.Path()) / Device.DevNumber);
    }
    std::set<std::string> Identities;
    for (const BlockDevice& Device : Found) {
        EXPECT_EQ(BlockDeviceIdentity(Device.DevNumber, DevBlock.Path()), Device.Identity)
            << Device.Name;
        Identities.insert(Device.Identity);
    }
    // Identities are unique per device, partitions included, so none can be mistaken for another.
    EXPECT_EQ(Identities.size(), Found.size()) << "every device has an identity of its own";
    // The identity of a loop device includes its backing file. Re-pointing the same loop number at
    // another image therefore reads as a different drive.
    EXPECT_NE(ByName["loop9"].Identity.find("/srv/nine.img"), std::string::npos)
        << "a loop device with another backing file is another drive";
    // A number with no link gives an empty identity rather than an error.
    EXPECT_EQ(BlockDeviceIdentity("7:99", DevBlock.Path()), "") << "no such device";
}

// /sys/class/block holds links into the device tree, where a partition's folder lies inside
// its disk's and a mapped volume lists the devices beneath it under slaves/.
TEST(StackedDevices, WhichDevicesShareSectors) {
    TempFolder Sys;
    const fs::path Devices = fs::path(Sys.Path()) / "devices";
    const fs::path Class = fs::path(Sys.Path()) / "class";
    fs::create_directories(Class);
    // Each class entry is a link to the device's real folder, as in /sys/class/block.
    auto Link = [&](const std::string& Name, const fs::path& Target) {
        fs::create_directory_symlink(Target, Class / Name);
    };
    // Two disks with two partitions each. Each partition folder lies inside its disk's folder,
    // which is how a partition's parent disk can be found.
    for (const char* Disk : {"sda", "sdb"}) {
        Link(Disk, Devices / Disk);
        for (const char* Number : {"1", "2"}) {
            const std::string Part = std::string(Disk) + Number;
            Put(Devices / Disk / Part / "partition", Number);
            Link(Part, Devices / Disk / Part);
        }
    }
    // dm-0 on sda2, dm-1 (say, an encrypted volume) on dm-0, dm-2 spans sda1 and sdb1.
    const std::map<std::string, std::vector<std::string>> Slaves = {
        {"dm-0", {"sda2"}}, {"dm-1", {"dm-0"}}, {"dm-2", {"sda1", "sdb1"}}};
    // Mapped volumes live under devices/virtual. Each slaves/ entry links back to a class entry,
    // so a chain can be followed through the same links the scan uses.
    for (const auto& [Name, Under] : Slaves) {
        Link(Name, Devices / "virtual" / Name);
        for (const std::string& Slave : Under) {
            fs::create_directories(Devices / "virtual" / Name / "slaves");
            fs::create_directory_symlink(Class / Slave,
                                         Devices / "virtual" / Name / "slaves" / Slave);
        }
    }
    // The walk starts with the device itself and follows slaves downward: dm-1, dm-0, sda2, then
    // sda as the folder holding sda2.
    EXPECT_EQ(UnderlyingDevices("dm-1", Class),
              (std::vector<std::string>{"dm-1", "dm-0", "sda2", "sda"}));

    struct Case {
        const char* A;
        const char* B;
        bool Share;
    };
    // Sharing a disk is not enough: sda1 and sda2 both lie on sda but share no sectors, and dm-2
    // (on sda1) does not share with sda2. A pair shares sectors when one lies in the other's
    // chain, as with dm-1 and sda. An empty name shares with nothing.
    const Case Cases[] = {
        {"sda", "sda", true},    {"sda", "sda2", true},   {"sda1", "sda2", false},
        {"sda1", "sdb1", false}, {"dm-0", "sda2", true},  {"dm-1", "sda2", true},
        {"dm-1", "sda", true},   {"dm-1", "sda1", false}, {"dm-1", "dm-0", true},
        {"dm-2", "sdb", true},   {"dm-2", "sda2", false}, {"dm-2", "dm-1", false},
        {"sda", "", false},
    };
    // Both argument orders must agree, so callers need not know which device is the upper one.
    for (const Case& C : Cases) {
        EXPECT_EQ(DevicesShareSectors(C.A, C.B, Class), C.Share) << C.A << " / " << C.B;
        EXPECT_EQ(DevicesShareSectors(C.B, C.A, Class), C.Share) << C.B << " / " << C.A;
    }
}

// Lines follow the mountinfo layout: optional fields up to a "-", then file system type, source
// and super options. Octal escapes such as \040 (space) and \054 (comma) must be decoded.
TEST(MountTable, DecodesEscapesAndKeysByDeviceNumber) {
    TempFolder Folder;
    const std::string File = Folder / "mountinfo";
    std::ofstream(File) << "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
                           "40 27 8:1 / /media/my\\040card rw shared:5 - vfat /dev/sdb1 rw\n"
                           "41 27 8:1 / /mnt/second rw - vfat /dev/sdb1 rw\n"
                           "42 27 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
                           "43 42 0:50 / /merged rw - overlay overlay rw,lowerdir=/l1:/l2,"
                           "upperdir=/data/up\\054per\\040dir,workdir=/data/work\n";
    // Points are keyed by "major:minor". 8:1 is mounted twice, so both points appear, in file
    // order and with the escape decoded.
    const auto Points = ReadMountPoints(File);
    ASSERT_EQ(Points.count("8:1"), 1u);
    EXPECT_EQ(Points.at("8:1"), (std::vector<std::string>{"/media/my card", "/mnt/second"}));
    const auto Table = ReadMountTable(File);
    // Every line becomes an entry, proc included, in file order.
    ASSERT_EQ(Table.size(), 5u);
    EXPECT_EQ(Table[1].Source, "/dev/sdb1") << "found after optional fields";
    EXPECT_EQ(Table[1].MountId, 40u);
    EXPECT_EQ(Table[1].FsType, "vfat");
    EXPECT_EQ(Table[3].MountPoint, "/");
    // An overlay's folders: a comma inside a value is escaped, not a separator.
    EXPECT_EQ(MountOption(Table[4], "upperdir"), "/data/up,per dir");
    EXPECT_EQ(MountOption(Table[4], "workdir"), "/data/work");
    EXPECT_EQ(MountOption(Table[4], "lowerdir"), "/l1:/l2");
    // "upper" is only a prefix of the key "upperdir", so it finds nothing: keys must match whole.
    EXPECT_EQ(MountOption(Table[4], "upper"), "");
    // A mount without the option gives an empty string.
    EXPECT_EQ(MountOption(Table[3], "upperdir"), "");
}

class AttachImages : public ::testing::Test {
protected:
    // Goes through the test kit's AttachOrFail, which returns 0 on failure. The default sector
    // size is 512.
    char Attach(const std::string& Path, uint32_t SectorSize = 512) {
        return AttachOrFail(Drives, Path, SectorSize);
    }
    // The file holds Bytes copies of 'x'. Only its size and existence matter to the map.
    std::string MakeFile(const std::string& Name, size_t Bytes) {
        const std::string Path = Folder / Name;
        std::ofstream(Path, std::ios::binary) << std::string(Bytes, 'x');
        return Path;
    }
    TempFolder Folder;
    DriveMap Drives;  // each test's own: it starts with no image attached
};

// Attaching resolves the path to its canonical form before looking for an existing letter. The
// same file reached by a symlink or through "/./" therefore gets the same letter, not a second
// one.
TEST_F(AttachImages, SamePathTwiceGivesTheSameLetter) {
    const std::string Image = MakeFile("disk.img", 4096);
    const char Letter = Attach(Image);
    ASSERT_NE(Letter, 0);
    // Image letters start at C; A and B are never handed out.
    EXPECT_GE(Letter, 'C');
    EXPECT_EQ(Attach(Image), Letter);
    fs::create_symlink(Image, Folder / "link.img");
    EXPECT_EQ(Attach(Folder / "link.img"), Letter) << "a symlink names the same image";
    EXPECT_EQ(Attach(Folder.Path() + "/./disk.img"), Letter);

    // Find also accepts a lower-case letter: Letter + 'a' - 'A'.
    const MappedDrive* Drive = Drives.Find(static_cast<char>(Letter + 'a' - 'A'));
    ASSERT_NE(Drive, nullptr);
    EXPECT_TRUE(Drive->IsImage);
    EXPECT_EQ(Drive->Path, fs::canonical(Image).string());
    EXPECT_EQ(Drive->ImageSectorSize, 512u);
    // Drive numbers are 1-based with A as 1, so C is 3 and finds the same entry as its letter.
    EXPECT_EQ(Drives.FindNumber(static_cast<uint8_t>(Letter - 'A' + 1)), Drives.Find(Letter));
    // Bit 0 of the mask is A, so C is bit 2 (value 4).
    EXPECT_NE(Drives.LogicalDrives() & (1u << (Letter - 'A')), 0u);
    // An image file reports as a fixed drive.
    EXPECT_EQ(MappedDriveType(*Drive), uint32_t{DRIVE_FIXED});
}

// Refresh rescans the machine's devices but must keep attached images on their letters. The
// generation is read before the detach to show that a change bumps it.
TEST_F(AttachImages, ImagesKeepTheirLettersAcrossARefreshAndTakeTheNextFreeOnes) {
    const char First = Attach(MakeFile("one.img", 512));
    const char Second = Attach(MakeFile("two.img", 512));
    ASSERT_NE(First, 0);
    ASSERT_NE(Second, 0);
    EXPECT_GT(Second, First);
    const uint64_t Generation = Drives.Generation();
    Drives.Refresh();
    EXPECT_EQ(Drives.Find(First)->Path, fs::canonical(Folder / "one.img").string());
    EXPECT_EQ(Drives.Find(Second)->Path, fs::canonical(Folder / "two.img").string());

    ASSERT_TRUE(Drives.Detach(First));
    EXPECT_EQ(Drives.Find(First), nullptr);
    EXPECT_NE(Drives.Generation(), Generation) << "open handles must learn that a letter changed";
    // Detaching a letter that is no longer attached returns false.
    EXPECT_FALSE(Drives.Detach(First));
    const char Third = Attach(MakeFile("three.img", 512));
    // The next image gets the letter after Second, not the freed First.
    EXPECT_NE(Third, First) << "a freed letter is not handed on while unused ones remain";
    EXPECT_GT(Third, Second);
    // First is remembered for one.img, so attaching that image again restores it instead of taking
    // a new letter.
    EXPECT_EQ(Attach(Folder / "one.img"), First) << "an image attached again gets its letter back";
}

TEST_F(AttachImages, RefusesWhatCannotBeADrive) {
    struct Case {
        std::string Path;
        uint32_t SectorSize;
        const char* ErrorPart;
    };
    const std::string Image = MakeFile("ok.img", 4096);
    fs::create_directory(Folder / "folder");
    // A missing path and an empty path both fail as not found. A folder and the character device
    // /dev/null are neither image nor block device. Sector sizes 1000, 256 and 131072 are all
    // refused, while 512 and 4096 are accepted.
    const Case Cases[] = {
        {Folder / "missing.img", 512, "cannot find"},
        {Folder / "folder", 512, "neither a disk image file nor a block device"},
        {"/dev/null", 512, "neither"},
        {"", 512, "cannot find"},
        {Image, 1000, "sector size"},
        {Image, 256, "sector size"},
        {Image, 131072, "sector size"},
    };
    for (const Case& C : Cases) {
        std::string Error;
        EXPECT_EQ(Drives.Attach(C.Path, C.SectorSize, Error), 0) << C.Path;
        EXPECT_NE(Error.find(C.ErrorPart), std::string::npos) << C.Path << ": " << Error;
    }
    // The accepted sector size is stored on the drive and used later for its geometry.
    const char Letter = Attach(Image, 4096);
    ASSERT_NE(Letter, 0);
    EXPECT_EQ(Drives.Find(Letter)->ImageSectorSize, 4096u);
}

TEST_F(AttachImages, AtMostTwentySixLetters) {
    std::string Error;
    // The machine's own drives already hold some letters, so the loop stops at the first refusal
    // instead of assuming 26 images fit.
    for (int I = 0; I < 26; ++I) {
        const std::string Image = MakeFile("img" + std::to_string(I), 512);
        if (Drives.Attach(Image, 512, Error) == 0) break;
    }
    EXPECT_EQ(Drives.Attach(MakeFile("one-too-many", 512), 512, Error), 0);
    EXPECT_NE(Error.find("no free drive letter"), std::string::npos) << Error;
    // Shifting out the bits for A and B leaves C through Z, 24 letters. (1 << 24) - 1 has all 24
    // bits set.
    EXPECT_EQ(Drives.LogicalDrives() >> 2, (1u << 24) - 1) << "C to Z all taken";
}

TEST_F(AttachImages, AnUnreadableImageIsRefusedWithItsReason) {
    if (RunningAsRoot())
        GTEST_SKIP() << "root reads a file of mode 0000; run as a normal user to check this";
    const std::string Image = MakeFile("secret.img", 512);
    ::chmod(Image.c_str(), 0);
    std::string Error;
    EXPECT_EQ(Drives.Attach(Image, 512, Error), 0);
    // The refusal passes on the system's own reason text.
    EXPECT_NE(Error.find("Permission denied"), std::string::npos) << Error;
}

// Two maps share nothing: the same letter names another image in each, and what one attaches,
// detaches or refreshes leaves the other's letters and generation as they were.
TEST_F(AttachImages, TwoMapsKeepTheirOwnLetters) {
    DriveMap Other;
    // A fresh map still lists the machine's drives, but none of them is an image.
    for (const MappedDrive& Drive : Other.Drives()) ASSERT_FALSE(Drive.IsImage) << Drive.Path;
    const char Mine = Attach(MakeFile("mine.img", 512));
    ASSERT_NE(Mine, 0);
    EXPECT_EQ(Other.Find(Mine), nullptr) << "an image attached to one map is not in the other";

    std::string Error;
    const char Theirs = Other.Attach(MakeFile("theirs.img", 1024), 512, Error);
    // Each map picks letters on its own, so both give their first image the same free letter.
    ASSERT_EQ(Theirs, Mine) << Error << ": each map gives its first image the first free letter";
    const uint64_t OtherGeneration = Other.Generation();
    EXPECT_EQ(Drives.Find(Mine)->Path, fs::canonical(Folder / "mine.img").string());
    EXPECT_EQ(Other.Find(Theirs)->Path, fs::canonical(Folder / "theirs.img").string());

    ASSERT_TRUE(Drives.Detach(Mine));
    // Detach and refresh in one map must not bump the other's generation or drop its image.
    Drives.Refresh();
    EXPECT_EQ(Other.Generation(), OtherGeneration);
    ASSERT_NE(Other.Find(Theirs), nullptr);
    EXPECT_EQ(Other.Find(Theirs)->Path, fs::canonical(Folder / "theirs.img").string());
    TDriveGeometry Geometry;
    // Drive number is Theirs - 'A' + 1. The 1024-byte size shows the geometry comes from
    // theirs.img, not mine.img.
    ASSERT_TRUE(GetDriveGeometry(Other, static_cast<uint8_t>(Theirs - 'A' + 1), Geometry));
    EXPECT_EQ(Geometry.SizeBytes, 1024u) << "the other map still reads its own image";
}

}  // namespace
