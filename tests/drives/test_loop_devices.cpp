// Real block devices: loop devices over images made at test time (root only). The drive map
// finds them and their partitions, reads go through the block device, mounted file systems
// show their mount points and conflict with a destination inside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "drives/DriveMap.h"
#include "drives/FileUtils.h"
#include "drives/IORoutines.h"
#include "tests/drives/DriveTestKit.h"

namespace fs = std::filesystem;

namespace {

// 48 MiB is 98304 sectors of 512 bytes. The second partition starts right after the first, at 2048
// + 32768 = 34816, and runs 98304 − 34816 = 63488 sectors to the end.
constexpr uint64_t DiskBytes = 48ull << 20;
constexpr uint64_t Part1Start = 2048, Part1Sectors = 32768;  // FAT, 16 MiB
constexpr uint64_t Part2Start = 34816;                       // ext4, to the end

// Walks the mapped drives for one whose kernel name matches and returns what Find gives for its
// letter; returns nullptr when no drive has that name.
const MappedDrive* DriveOfKernelName(DriveMap& Drives, const std::string& Name) {
    for (const MappedDrive& Drive : Drives.Drives())
        if (Drive.KernelName == Name) return Drives.Find(Drive.Letter);
    return nullptr;
}

// Turns a letter into the 1-based drive number the I/O routines take ('A' is 1, 'E' is 5). A null
// drive gives 0, which the tests assert against.
uint8_t NumberOf(const MappedDrive* Drive) {
    return Drive ? static_cast<uint8_t>(Drive->Letter - 'A' + 1) : 0;
}

class LoopDevices : public ::testing::Test {
protected:
    // Runs once for the suite and only as root; otherwise Folder stays null and every test skips
    // in SetUp. The image gets a DOS label with a FAT and an ext4 partition, which are formatted
    // through a writable partitioned loop device. That device's scope ends before the hash is
    // taken, so ImageHash covers the finished file systems.
    static void SetUpTestSuite() {
        if (!RunningAsRoot()) return;
        Folder = std::make_unique<TempFolder>();
        Image = *Folder / "disk.img";
        ASSERT_TRUE(RunCommand("truncate -s " + std::to_string(DiskBytes) + " '" + Image + "'"));
        ASSERT_TRUE(RunCommand("printf 'label: dos\\nstart=" + std::to_string(Part1Start) +
                               ", size=" + std::to_string(Part1Sectors) +
                               ", type=c\\nstart=" + std::to_string(Part2Start) +
                               ", type=83\\n' | sfdisk -q '" + Image + "'"));
        {
            LoopDevice Format(Image, "-P");
            ASSERT_FALSE(Format.Device().empty());
            // The volume id set here is the serial number the survey test expects.
            ASSERT_TRUE(RunCommand("mkfs.vfat -n LOOPFAT -i 00C0FFEE " + Format.Partition(1)));
            ASSERT_TRUE(RunCommand("mkfs.ext4 -q -F -L LOOPEXT " + Format.Partition(2)));
        }
        ImageHash = FileHash(Image);
    }
    static void TearDownTestSuite() {
        if (Folder) {
            // Folder is null when setup was skipped, so the hash is compared only when an image
            // was made; a different hash means some test wrote to the image.
            EXPECT_EQ(FileHash(Image), ImageHash) << "the image changed";
        }
        Folder.reset();
    }
    void SetUp() override {
        if (!RunningAsRoot())
            GTEST_SKIP() << "loop devices need root; run the drive tests as root to cover them";
    }

    static std::unique_ptr<TempFolder> Folder;
    static std::string Image;
    static std::string ImageHash;
    // A fresh map for each test, so letters from one test's loop devices do not carry into the
    // next.
    DriveMap Drives;  // each test's own
};
std::unique_ptr<TempFolder> LoopDevices::Folder;
std::string LoopDevices::Image;
std::string LoopDevices::ImageHash;

TEST_F(LoopDevices, TheMapFindsTheDiskAndItsPartitionsInOrder) {
    // -P makes the kernel expose the partitions as p1 and p2, and -r makes the device read-only,
    // which the map must report.
    LoopDevice Loop(Image, "-P -r");
    ASSERT_FALSE(Loop.Device().empty());
    Drives.Refresh();
    const MappedDrive* Disk = DriveOfKernelName(Drives, Loop.KernelName());
    const MappedDrive* Part1 = DriveOfKernelName(Drives, Loop.KernelName() + "p1");
    const MappedDrive* Part2 = DriveOfKernelName(Drives, Loop.KernelName() + "p2");
    ASSERT_NE(Disk, nullptr);
    ASSERT_NE(Part1, nullptr);
    ASSERT_NE(Part2, nullptr);
    // The partitions take the letters right after their disk's.
    EXPECT_EQ(Part1->Letter, Disk->Letter + 1);
    EXPECT_EQ(Part2->Letter, Disk->Letter + 2);
    EXPECT_EQ(Disk->Path, Loop.Device());
    EXPECT_FALSE(Disk->IsPartition);
    EXPECT_TRUE(Part2->IsPartition);
    EXPECT_EQ(Part2->ParentDisk, Loop.KernelName());
    EXPECT_EQ(Disk->Model, fs::canonical(Image).string()) << "a loop device names its backing file";
    EXPECT_TRUE(Disk->ReadOnly);
    EXPECT_FALSE(Disk->IsImage);

    const char DiskLetter = Disk->Letter, Part2Letter = Part2->Letter;
    std::string Error;
    // Attaching a path the map already holds gives back its existing letter rather than a new one.
    EXPECT_EQ(Drives.Attach(Loop.Device(), 512, Error), DiskLetter) << Error;
    EXPECT_EQ(Drives.Attach(Loop.Partition(2), 512, Error), Part2Letter) << Error;
}

TEST_F(LoopDevices, ReadsThroughTheBlockDeviceMatchTheImage) {
    LoopDevice Loop(Image, "-P -r");
    ASSERT_FALSE(Loop.Device().empty());
    Drives.Refresh();
    const uint8_t Disk = NumberOf(DriveOfKernelName(Drives, Loop.KernelName()));
    const uint8_t Part2 = NumberOf(DriveOfKernelName(Drives, Loop.KernelName() + "p2"));
    ASSERT_NE(Disk, 0);
    ASSERT_NE(Part2, 0);

    TDriveGeometry Geometry;
    ASSERT_TRUE(GetDriveGeometry(Drives, Disk, Geometry));
    EXPECT_EQ(Geometry.BytesPerSector, 512u);
    // 98304 sectors: the image length divided by 512.
    EXPECT_EQ(Geometry.TotalSectors, DiskBytes / 512) << "the exact length, not whole cylinders";
    EXPECT_EQ(Geometry.MediaKind, mkFixed);
    ASSERT_TRUE(GetDriveGeometry(Drives, Part2, Geometry));
    // 98304 − 34816 = 63488.
    EXPECT_EQ(Geometry.TotalSectors, DiskBytes / 512 - Part2Start);

    struct Read {
        uint8_t Drive;
        uint64_t First;
        uint16_t Count;
        uint64_t ImageSector;
    };
    // Last is 98303. The reads cover the first sector, 5000 sectors from 49151, the last sector,
    // and the partition's first eight and last sectors, which are image sectors 34816 and 98303.
    const uint64_t Last = DiskBytes / 512 - 1;
    for (const Read R :
         {Read{Disk, 0, 1, 0}, Read{Disk, Last / 2, 5000, Last / 2}, Read{Disk, Last, 1, Last},
          Read{Part2, 0, 8, Part2Start}, Read{Part2, Last - Part2Start, 1, Last}}) {
        std::vector<uint8_t> Buffer(size_t{R.Count} * 512);
        ASSERT_TRUE(ReadSectors(Drives, R.Drive, R.First, R.Count, Buffer.data(), Buffer.size()))
            << R.First;
        EXPECT_EQ(Buffer, FileBytes(Image, R.ImageSector * 512, Buffer.size())) << R.First;
    }
    std::vector<uint8_t> Buffer(1024);
    // Two sectors from Last, or one sector at 63488 just past the partition's end, go beyond the
    // device, so both reads must fail.
    EXPECT_FALSE(ReadSectors(Drives, Disk, Last, 2, Buffer.data(), Buffer.size()));
    EXPECT_FALSE(
        ReadSectors(Drives, Part2, Last - Part2Start + 1, 1, Buffer.data(), Buffer.size()));
}

TEST_F(LoopDevices, SurveyShowsLabelSerialAccessAndTheMount) {
    LoopDevice Loop(Image, "-P -r");
    ASSERT_FALSE(Loop.Device().empty());
    TempFolder MountFolder;
    // noload keeps ext4 from replaying its journal, so a read-only mount does not write to the
    // device.
    Mount Mounted(Loop.Partition(2), MountFolder.Path(), "ro,noload");
    ASSERT_TRUE(Mounted.Mounted());
    Drives.Refresh();
    const MappedDrive* Part1 = DriveOfKernelName(Drives, Loop.KernelName() + "p1");
    const MappedDrive* Part2 = DriveOfKernelName(Drives, Loop.KernelName() + "p2");
    ASSERT_NE(Part1, nullptr);
    ASSERT_NE(Part2, nullptr);
    // Only the mounted partition lists a mount point.
    EXPECT_EQ(Part2->MountPoints, std::vector<std::string>{MountFolder.Path()});
    EXPECT_TRUE(Part1->MountPoints.empty());

    TViewDriveParams Params;
    GetDriveInfo(Drives, Part1->Letter, Params);
    EXPECT_TRUE(Params.Ready);
    EXPECT_EQ(Params.VolumeLabel, "LOOPFAT");
    EXPECT_EQ(Params.SerialNumber, 0x00C0FFEEu);
    EXPECT_EQ(Params.Access, "R/O") << "the loop device is read-only";
    // 32768 × 512 = 16777216 bytes.
    EXPECT_EQ(Params.TotalSpace, static_cast<int64_t>(Part1Sectors * 512));
    // -1 marks free space as unknown, since p1 has no mounted file system to ask.
    EXPECT_EQ(Params.FreeSpace, -1) << "not mounted";
    EXPECT_EQ(Params.TypeName, "Fixed");

    GetDriveInfo(Drives, Part2->Letter, Params);
    EXPECT_EQ(Params.VolumeLabel, "LOOPEXT");
    EXPECT_GT(Params.FreeSpace, 0) << "from the mounted file system";
    EXPECT_LT(Params.FreeSpace, Params.TotalSpace);
}

TEST_F(LoopDevices, AWritableDeviceIsSurveyedReadWriteAndLeftUnchanged) {
    // Without -r the device is writable, so the map must report R/W. The read below must still
    // leave the image unchanged, which TearDownTestSuite checks.
    LoopDevice Loop(Image, "-P");
    ASSERT_FALSE(Loop.Device().empty());
    Drives.Refresh();
    const MappedDrive* Part1 = DriveOfKernelName(Drives, Loop.KernelName() + "p1");
    ASSERT_NE(Part1, nullptr);
    EXPECT_FALSE(IsDriveReadOnly(Drives, Part1->Letter));
    TViewDriveParams Params;
    GetDriveInfo(Drives, Part1->Letter, Params);
    EXPECT_EQ(Params.Access, "R/W");
    std::vector<uint8_t> Buffer(512 * 128);
    EXPECT_TRUE(ReadSectors(Drives, NumberOf(Part1), 0, 128, Buffer.data(), Buffer.size()));
    // The suite checks the image's hash once all devices are gone.
}

TEST_F(LoopDevices, DestinationOnTheScannedDeviceConflicts) {
    LoopDevice Loop(Image, "-P -r");
    ASSERT_FALSE(Loop.Device().empty());
    TempFolder MountFolder;
    Mount Mounted(Loop.Partition(2), MountFolder.Path(), "ro,noload");
    ASSERT_TRUE(Mounted.Mounted());
    TempFolder Elsewhere;
    const std::string Link = Elsewhere / "link-to-mount";
    fs::create_directory_symlink(MountFolder.Path(), Link);
    Drives.Refresh();
    const uint8_t Disk = NumberOf(DriveOfKernelName(Drives, Loop.KernelName()));
    const uint8_t Part1 = NumberOf(DriveOfKernelName(Drives, Loop.KernelName() + "p1"));
    const uint8_t Part2 = NumberOf(DriveOfKernelName(Drives, Loop.KernelName() + "p2"));
    ASSERT_NE(Disk, 0);

    struct Case {
        uint8_t Drive;
        std::string Folder;
        bool Conflicts;
    };
    // For folders not yet made, the nearest existing parent decides, and a symlink is followed to
    // the mount. The whole disk conflicts through its partition, while p1 of the same disk does
    // not.
    const Case Cases[] = {
        {Part2, MountFolder.Path(), true},
        {Part2, MountFolder / "lost+found", true},
        {Part2, MountFolder / "not/yet/made", true},  // the nearest existing parent decides
        {Part2, Link + "/recovered", true},           // symlinks are resolved
        {Disk, MountFolder / "recovered", true},      // the disk the partition belongs to
        {Part1, MountFolder / "recovered", false},    // another partition of the same disk
        {Part2, "/tmp", false},
        {Part2, Elsewhere.Path(), false},
        {Disk, "/tmp/marrowind-recovered", false},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(FolderIsOnDrive(Drives, C.Drive, C.Folder), C.Conflicts)
            << int{C.Drive} << " " << C.Folder;
}

TEST_F(LoopDevices, AMappedDeviceStackedOnTheScannedOneConflicts) {
    if (!RunCommand("dmsetup version"))
        GTEST_SKIP() << "this kernel has no device mapper (or dmsetup is missing); stacked volumes "
                        "are not covered";
    LoopDevice Loop(Image, "-P -r");
    ASSERT_FALSE(Loop.Device().empty());
    // The process id in the name keeps concurrent runs from colliding.
    const std::string Name = "marrowind-test-" + std::to_string(::getpid());
    const uint64_t Sectors = DiskBytes / 512 - Part2Start;
    // The linear table maps all 63488 sectors of p2, starting at its sector 0, onto a new
    // read-only device.
    ASSERT_TRUE(RunCommand("dmsetup create " + Name + " --readonly --table '0 " +
                           std::to_string(Sectors) + " linear " + Loop.Partition(2) + " 0'"))
        << "dmsetup create";
    // Declared before Mounted, so it is destroyed after it: the mount is undone first, and only
    // then is the mapping removed.
    struct Remove {
        std::string Name;
        ~Remove() { RunCommand("dmsetup remove " + Name); }
    } RemoveLater{Name};
    TempFolder MountFolder;
    Mount Mounted("/dev/mapper/" + Name, MountFolder.Path(), "ro,noload");
    ASSERT_TRUE(Mounted.Mounted());
    Drives.Refresh();
    // FolderIsOnDrive must follow the mounted mapper device down to the partition beneath it and
    // on to the disk, but not across to p1.
    const uint8_t Disk = NumberOf(DriveOfKernelName(Drives, Loop.KernelName()));
    const uint8_t Part1 = NumberOf(DriveOfKernelName(Drives, Loop.KernelName() + "p1"));
    const uint8_t Part2 = NumberOf(DriveOfKernelName(Drives, Loop.KernelName() + "p2"));
    ASSERT_NE(Part2, 0);
    EXPECT_TRUE(FolderIsOnDrive(Drives, Part2, MountFolder.Path()))
        << "a volume stacked on the scanned partition";
    EXPECT_TRUE(FolderIsOnDrive(Drives, Disk, MountFolder.Path()));
    EXPECT_FALSE(FolderIsOnDrive(Drives, Part1, MountFolder.Path()));

    // Scanning the mapped volume itself conflicts with a folder on the partition beneath it.
    std::string MapperKernelName;
    // The mapped volume is recognized by its Model being the mapper name.
    for (const MappedDrive& Drive : Drives.Drives())
        if (Drive.Model == Name) MapperKernelName = Drive.KernelName;
    ASSERT_FALSE(MapperKernelName.empty()) << "the mapped volume has a letter";
    EXPECT_TRUE(FolderIsOnDrive(Drives, NumberOf(DriveOfKernelName(Drives, MapperKernelName)),
                                MountFolder / "x"));
}

// Loop devices over files on file systems of other loop devices: writes into a folder can land
// in a file, and through it on a device, far from the folder's own device.
TEST_F(LoopDevices, DestinationStackedOnTheSourceThroughLoopFilesConflicts) {
    // Builds three stacks. First, an outer partitioned image, mounted, with an inner image on it
    // mounted through one of two loop devices. Second, an unrelated image with a loop device over
    // a loop device. Third, two overlays over the outer mount.
    TempFolder Work, OuterMount, InnerMount, OverOtherMount, Overlay, TmpfsMount, TmpOverlay;
    // outer.img: a partition with ext4, mounted; inner.img on it, with ext4, mounted.
    const std::string Outer = Work / "outer.img", Link = Work / "outer-link.img";
    // The hard link gives the outer image a second path to the same file.
    ASSERT_TRUE(RunCommand("truncate -s 64M '" + Outer +
                           "' && printf 'label: dos\\nstart=2048, "
                           "type=83\\n' | sfdisk -q '" +
                           Outer + "' && ln '" + Outer + "' '" + Link + "'"));
    LoopDevice OuterLoop(Outer, "-P");
    ASSERT_FALSE(OuterLoop.Device().empty());
    ASSERT_TRUE(RunCommand("mkfs.ext4 -q -F " + OuterLoop.Partition(1)));
    Mount OuterMounted(OuterLoop.Partition(1), OuterMount.Path(), "rw");
    ASSERT_TRUE(OuterMounted.Mounted());
    const std::string Inner = OuterMount / "inner.img";
    ASSERT_TRUE(RunCommand("truncate -s 16M '" + Inner + "' && mkfs.ext4 -q -F '" + Inner + "'"));
    LoopDevice InnerLoop(Inner, "");
    // Both loop devices share one backing file, so scanning either one must conflict with the
    // mount made through the other.
    LoopDevice InnerAgain(Inner, "-r");  // a second loop device over the same file
    ASSERT_FALSE(InnerLoop.Device().empty());
    ASSERT_FALSE(InnerAgain.Device().empty());
    Mount InnerMounted(InnerLoop.Device(), InnerMount.Path(), "rw");
    ASSERT_TRUE(InnerMounted.Mounted());
    // other.img: a loop device over it, and a loop device over that block device, mounted.
    const std::string Other = Work / "other.img";
    ASSERT_TRUE(RunCommand("truncate -s 16M '" + Other + "' && mkfs.ext4 -q -F '" + Other + "'"));
    LoopDevice OtherLoop(Other, "-r");
    ASSERT_FALSE(OtherLoop.Device().empty());
    LoopDevice OverOther(OtherLoop.Device(), "-r");
    ASSERT_FALSE(OverOther.Device().empty());
    Mount OverOtherMounted(OverOther.Device(), OverOtherMount.Path(), "ro,noload");
    ASSERT_TRUE(OverOtherMounted.Mounted());
    // Overlays: one writes into the outer file system; the other reads from it but writes
    // into a tmpfs.
    for (const char* Sub : {"lower", "upper", "work"}) fs::create_directory(OuterMount / Sub);
    // Upper and work directories live on the outer mount, so writes through this overlay land in
    // the outer image; its lower directory is Work, which holds the images.
    Mount OverlayMounted("overlay", Overlay.Path(),
                         "lowerdir=" + Work.Path() + ",upperdir=" + (OuterMount / "upper") +
                             ",workdir=" + (OuterMount / "work"));
    ASSERT_TRUE(OverlayMounted.Mounted());
    Mount Tmpfs("tmpfs", TmpfsMount.Path(), "size=4m");
    ASSERT_TRUE(Tmpfs.Mounted());
    for (const char* Sub : {"upper", "work"}) fs::create_directory(TmpfsMount / Sub);
    // This overlay only reads from the outer mount; its writes go to the tmpfs.
    Mount TmpOverlayMounted("overlay", TmpOverlay.Path(),
                            "lowerdir=" + (OuterMount / "lower") + ",upperdir=" +
                                (TmpfsMount / "upper") + ",workdir=" + (TmpfsMount / "work"));
    ASSERT_TRUE(TmpOverlayMounted.Mounted());

    Drives.Refresh();
    // Attaches a path as a source and turns its letter into a drive number, or 0 if attaching
    // fails; each case asserts the number is nonzero.
    auto Source = [this](const std::string& Path) {
        const char Letter = AttachOrFail(Drives, Path);
        return static_cast<uint8_t>(Letter ? Letter - 'A' + 1 : 0);
    };
    const uint8_t OuterImage = Source(Outer), OuterByLink = Source(Link),
                  InnerImage = Source(Inner), OtherImage = Source(Other),
                  OuterDisk = Source(OuterLoop.Device()),
                  OuterPart = Source(OuterLoop.Partition(1)),
                  InnerDevice = Source(InnerLoop.Device()),
                  InnerSecond = Source(InnerAgain.Device()),
                  OtherDevice = Source(OtherLoop.Device());

    struct Case {
        const char* Label;
        uint8_t Drive;
        std::string Folder;
        bool Conflicts;
    };
    // A folder conflicts when writes into it would reach the file or device behind the scanned
    // drive, whether through partitions, loop files, loop devices, hard links or an overlay's
    // upper directory. Folders that only hold the source, or only read from it, do not conflict.
    const Case Cases[] = {
        {"the image's file system, mounted from a partition", OuterImage, OuterMount / "new", true},
        {"a loop file on the image's file system", OuterImage, InnerMount.Path(), true},
        {"the image by another name (a hard link)", OuterByLink, InnerMount / "x/y", true},
        {"the folder that holds the image", OuterImage, Work.Path(), false},
        {"an unrelated loop stack", OuterImage, OverOtherMount.Path(), false},
        {"an overlay writing into the image's file system", OuterImage, Overlay.Path(), true},
        {"an overlay reading from it, writing to tmpfs", OuterImage, TmpOverlay.Path(), false},
        {"the inner image's own file system", InnerImage, InnerMount.Path(), true},
        {"the file system holding the inner image", InnerImage, OuterMount.Path(), false},
        {"a loop file on the scanned disk", OuterDisk, InnerMount.Path(), true},
        {"a loop file on the scanned partition", OuterPart, InnerMount.Path(), true},
        {"an overlay writing onto the scanned partition", OuterPart, Overlay / "new", true},
        {"the file system holding the scanned loop's file", InnerDevice, OuterMount.Path(), false},
        {"another loop device over the scanned one's file", InnerSecond, InnerMount.Path(), true},
        {"a loop device over a loop device over the image", OtherImage, OverOtherMount.Path(),
         true},
        {"a loop device over the scanned device", OtherDevice, OverOtherMount.Path(), true},
        {"an unrelated loop file", OtherDevice, InnerMount.Path(), false},
    };
    for (const Case& C : Cases) {
        ASSERT_NE(C.Drive, 0) << C.Label;
        EXPECT_EQ(FolderIsOnDrive(Drives, C.Drive, C.Folder), C.Conflicts) << C.Label;
    }
}

// A btrfs file system over two devices writes to both, whichever one it was mounted from.
TEST_F(LoopDevices, DestinationOnAMultiDeviceBtrfsConflictsWithEachMember) {
    if (!RunCommand("which mkfs.btrfs"))
        GTEST_SKIP() << "mkfs.btrfs is missing (package btrfs-progs); multi-device file systems "
                        "are not covered";
    TempFolder Work, Mounted;
    const std::string First = Work / "first.img", Second = Work / "second.img";
    ASSERT_TRUE(RunCommand("truncate -s 128M '" + First + "' '" + Second + "'"));
    LoopDevice FirstLoop(First, ""), SecondLoop(Second, "");
    ASSERT_FALSE(FirstLoop.Device().empty());
    ASSERT_FALSE(SecondLoop.Device().empty());
    if (!RunCommand("mkfs.btrfs -q -f -d single -m single " + FirstLoop.Device() + " " +
                    SecondLoop.Device()))
        GTEST_SKIP() << "mkfs.btrfs failed over two loop devices";
    // Makes the kernel aware of both members before the file system is mounted from the first one
    // alone.
    RunCommand("btrfs device scan " + FirstLoop.Device() + " " + SecondLoop.Device());
    Mount Btrfs(FirstLoop.Device(), Mounted.Path(), "rw");
    if (!Btrfs.Mounted()) GTEST_SKIP() << "this kernel cannot mount btrfs";
    ASSERT_TRUE(RunCommand("btrfs subvolume create '" + (Mounted / "sub") + "'"));
    const std::string Unrelated = Work / "unrelated.img";
    ASSERT_TRUE(RunCommand("truncate -s 1M '" + Unrelated + "'"));

    Drives.Refresh();
    std::vector<char> Attached;
    // In order, the attached letters are the first member's image, the second member's image, the
    // second member's loop device and an unrelated image.
    for (const std::string& Path : {First, Second, SecondLoop.Device(), Unrelated}) {
        Attached.push_back(AttachOrFail(Drives, Path));
        ASSERT_NE(Attached.back(), 0) << Path;
    }
    struct Case {
        char Letter;
        std::string Folder;
        bool Conflicts;
    };
    const Case Cases[] = {
        {Attached[0], Mounted.Path(), true},   // the device it was mounted from
        {Attached[1], Mounted.Path(), true},   // the other member, as an image
        {Attached[2], Mounted / "new", true},  // the other member, as a device
        {Attached[1], Mounted / "sub", true},  // a subvolume reports a number of its own
        {Attached[3], Mounted.Path(), false}, {Attached[1], Work.Path(), false},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(FolderIsOnDrive(Drives, static_cast<uint8_t>(C.Letter - 'A' + 1), C.Folder),
                  C.Conflicts)
            << C.Letter << " " << C.Folder;
}

TEST_F(LoopDevices, FourKibibyteSectors) {
    // Folder exists here because the suite creates it only as root, and SetUp skips this test
    // otherwise.
    const std::string Big = *Folder / "big.img";
    // -S 4096 gives the FAT file system 4096-byte logical sectors.
    ASSERT_TRUE(
        RunCommand("truncate -s 64M '" + Big + "' && mkfs.vfat -S 4096 -n FOURK '" + Big + "'"));
    const std::string Hash = FileHash(Big);
    {
        // -b 4096 sets the loop device's logical block size, which the geometry must report as the
        // sector size.
        LoopDevice Loop(Big, "-r -b 4096");
        ASSERT_FALSE(Loop.Device().empty());
        Drives.Refresh();
        const MappedDrive* Drive = DriveOfKernelName(Drives, Loop.KernelName());
        ASSERT_NE(Drive, nullptr);
        const uint8_t Number = NumberOf(Drive);
        TDriveGeometry Geometry;
        ASSERT_TRUE(GetDriveGeometry(Drives, Number, Geometry));
        EXPECT_EQ(Geometry.BytesPerSector, 4096u);
        // 64 MiB in 4096-byte sectors is 16384 sectors.
        EXPECT_EQ(Geometry.TotalSectors, (64ull << 20) / 4096);
        std::vector<uint8_t> Buffer(4096 * 300);
        ASSERT_TRUE(ReadSectors(Drives, Number, 1000, 300, Buffer.data(), Buffer.size()));
        // At 4096 bytes per sector, sector 1000 starts at byte 4096000 of the file.
        EXPECT_EQ(Buffer, FileBytes(Big, 1000 * 4096, Buffer.size()));
        TViewDriveParams Params;
        GetDriveInfo(Drives, Drive->Letter, Params);
        EXPECT_EQ(Params.VolumeLabel, "FOURK");
    }
    // Checked after the loop device's scope has ended, so the device is released before the file
    // is hashed.
    EXPECT_EQ(FileHash(Big), Hash);
}

}  // namespace
