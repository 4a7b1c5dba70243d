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

constexpr uint64_t DiskBytes = 48ull << 20;
constexpr uint64_t Part1Start = 2048, Part1Sectors = 32768;  // FAT, 16 MiB
constexpr uint64_t Part2Start = 34816;                       // ext4, to the end

const MappedDrive* DriveOfKernelName(const std::string& Name) {
    for (const MappedDrive& Drive : MappedDrives())
        if (Drive.KernelName == Name) return FindDrive(Drive.Letter);
    return nullptr;
}

uint8_t NumberOf(const MappedDrive* Drive) {
    return Drive ? static_cast<uint8_t>(Drive->Letter - 'A' + 1) : 0;
}

class LoopDevices : public ::testing::Test {
protected:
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
            ASSERT_TRUE(RunCommand("mkfs.vfat -n LOOPFAT -i 00C0FFEE " + Format.Partition(1)));
            ASSERT_TRUE(RunCommand("mkfs.ext4 -q -F -L LOOPEXT " + Format.Partition(2)));
        }
        ImageHash = FileHash(Image);
    }
    static void TearDownTestSuite() {
        if (Folder) {
            EXPECT_EQ(FileHash(Image), ImageHash) << "the image changed";
        }
        Folder.reset();
    }
    void SetUp() override {
        if (!RunningAsRoot())
            GTEST_SKIP() << "loop devices need root; run the drive tests as root to cover them";
        IORoutinesStart();
    }
    void TearDown() override { IORoutinesRunExitHooks(); }

    static std::unique_ptr<TempFolder> Folder;
    static std::string Image;
    static std::string ImageHash;
};
std::unique_ptr<TempFolder> LoopDevices::Folder;
std::string LoopDevices::Image;
std::string LoopDevices::ImageHash;

TEST_F(LoopDevices, TheMapFindsTheDiskAndItsPartitionsInOrder) {
    LoopDevice Loop(Image, "-P -r");
    ASSERT_FALSE(Loop.Device().empty());
    DriveMapRefresh();
    const MappedDrive* Disk = DriveOfKernelName(Loop.KernelName());
    const MappedDrive* Part1 = DriveOfKernelName(Loop.KernelName() + "p1");
    const MappedDrive* Part2 = DriveOfKernelName(Loop.KernelName() + "p2");
    ASSERT_NE(Disk, nullptr);
    ASSERT_NE(Part1, nullptr);
    ASSERT_NE(Part2, nullptr);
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
    EXPECT_EQ(AttachImage(Loop.Device(), 512, Error), DiskLetter) << Error;
    EXPECT_EQ(AttachImage(Loop.Partition(2), 512, Error), Part2Letter) << Error;
}

TEST_F(LoopDevices, ReadsThroughTheBlockDeviceMatchTheImage) {
    LoopDevice Loop(Image, "-P -r");
    ASSERT_FALSE(Loop.Device().empty());
    DriveMapRefresh();
    const uint8_t Disk = NumberOf(DriveOfKernelName(Loop.KernelName()));
    const uint8_t Part2 = NumberOf(DriveOfKernelName(Loop.KernelName() + "p2"));
    ASSERT_NE(Disk, 0);
    ASSERT_NE(Part2, 0);

    TDriveGeometry Geometry;
    ASSERT_TRUE(GetDriveGeometry(Disk, Geometry));
    EXPECT_EQ(Geometry.BytesPerSector, 512u);
    EXPECT_EQ(Geometry.TotalSectors, DiskBytes / 512) << "the exact length, not whole cylinders";
    EXPECT_EQ(Geometry.MediaKind, mkFixed);
    ASSERT_TRUE(GetDriveGeometry(Part2, Geometry));
    EXPECT_EQ(Geometry.TotalSectors, DiskBytes / 512 - Part2Start);

    struct Read {
        uint8_t Drive;
        uint64_t First;
        uint16_t Count;
        uint64_t ImageSector;
    };
    const uint64_t Last = DiskBytes / 512 - 1;
    for (const Read R :
         {Read{Disk, 0, 1, 0}, Read{Disk, Last / 2, 5000, Last / 2}, Read{Disk, Last, 1, Last},
          Read{Part2, 0, 8, Part2Start}, Read{Part2, Last - Part2Start, 1, Last}}) {
        std::vector<uint8_t> Buffer(size_t{R.Count} * 512);
        ASSERT_TRUE(ReadSectors(R.Drive, R.First, R.Count, Buffer.data())) << R.First;
        EXPECT_EQ(Buffer, FileBytes(Image, R.ImageSector * 512, Buffer.size())) << R.First;
    }
    std::vector<uint8_t> Buffer(1024);
    EXPECT_FALSE(ReadSectors(Disk, Last, 2, Buffer.data()));
    EXPECT_FALSE(ReadSectors(Part2, Last - Part2Start + 1, 1, Buffer.data()));
    IORoutinesRunExitHooks();  // let go of the device before it is detached
}

TEST_F(LoopDevices, SurveyShowsLabelSerialAccessAndTheMount) {
    LoopDevice Loop(Image, "-P -r");
    ASSERT_FALSE(Loop.Device().empty());
    TempFolder MountFolder;
    Mount Mounted(Loop.Partition(2), MountFolder.Path(), "ro,noload");
    ASSERT_TRUE(Mounted.Mounted());
    DriveMapRefresh();
    const MappedDrive* Part1 = DriveOfKernelName(Loop.KernelName() + "p1");
    const MappedDrive* Part2 = DriveOfKernelName(Loop.KernelName() + "p2");
    ASSERT_NE(Part1, nullptr);
    ASSERT_NE(Part2, nullptr);
    EXPECT_EQ(Part2->MountPoints, std::vector<std::string>{MountFolder.Path()});
    EXPECT_TRUE(Part1->MountPoints.empty());

    TViewDriveParams Params;
    GetDriveInfo(Part1->Letter, Params);
    EXPECT_TRUE(Params.Ready);
    EXPECT_EQ(Params.VolumeLabel, "LOOPFAT");
    EXPECT_EQ(Params.SerialNumber, 0x00C0FFEEu);
    EXPECT_EQ(Params.Access, "R/O") << "the loop device is read-only";
    EXPECT_EQ(Params.TotalSpace, static_cast<int64_t>(Part1Sectors * 512));
    EXPECT_EQ(Params.FreeSpace, -1) << "not mounted";
    EXPECT_EQ(Params.TypeName, "Fixed");

    GetDriveInfo(Part2->Letter, Params);
    EXPECT_EQ(Params.VolumeLabel, "LOOPEXT");
    EXPECT_GT(Params.FreeSpace, 0) << "from the mounted file system";
    EXPECT_LT(Params.FreeSpace, Params.TotalSpace);
}

TEST_F(LoopDevices, AWritableDeviceIsSurveyedReadWriteAndLeftUnchanged) {
    LoopDevice Loop(Image, "-P");
    ASSERT_FALSE(Loop.Device().empty());
    DriveMapRefresh();
    const MappedDrive* Part1 = DriveOfKernelName(Loop.KernelName() + "p1");
    ASSERT_NE(Part1, nullptr);
    EXPECT_FALSE(IsDriveReadOnly(Part1->Letter));
    TViewDriveParams Params;
    GetDriveInfo(Part1->Letter, Params);
    EXPECT_EQ(Params.Access, "R/W");
    std::vector<uint8_t> Buffer(512 * 128);
    EXPECT_TRUE(ReadSectors(NumberOf(Part1), 0, 128, Buffer.data()));
    IORoutinesRunExitHooks();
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
    DriveMapRefresh();
    const uint8_t Disk = NumberOf(DriveOfKernelName(Loop.KernelName()));
    const uint8_t Part1 = NumberOf(DriveOfKernelName(Loop.KernelName() + "p1"));
    const uint8_t Part2 = NumberOf(DriveOfKernelName(Loop.KernelName() + "p2"));
    ASSERT_NE(Disk, 0);

    struct Case {
        uint8_t Drive;
        std::string Folder;
        bool Conflicts;
    };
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
        EXPECT_EQ(FolderIsOnDrive(C.Drive, C.Folder), C.Conflicts)
            << int{C.Drive} << " " << C.Folder;
}

TEST_F(LoopDevices, AMappedDeviceStackedOnTheScannedOneConflicts) {
    if (!RunCommand("dmsetup version"))
        GTEST_SKIP() << "this kernel has no device mapper (or dmsetup is missing); stacked volumes "
                        "are not covered";
    LoopDevice Loop(Image, "-P -r");
    ASSERT_FALSE(Loop.Device().empty());
    const std::string Name = "marrowind-test-" + std::to_string(::getpid());
    const uint64_t Sectors = DiskBytes / 512 - Part2Start;
    ASSERT_TRUE(RunCommand("dmsetup create " + Name + " --readonly --table '0 " +
                           std::to_string(Sectors) + " linear " + Loop.Partition(2) + " 0'"))
        << "dmsetup create";
    struct Remove {
        std::string Name;
        ~Remove() { RunCommand("dmsetup remove " + Name); }
    } RemoveLater{Name};
    TempFolder MountFolder;
    Mount Mounted("/dev/mapper/" + Name, MountFolder.Path(), "ro,noload");
    ASSERT_TRUE(Mounted.Mounted());
    DriveMapRefresh();
    const uint8_t Disk = NumberOf(DriveOfKernelName(Loop.KernelName()));
    const uint8_t Part1 = NumberOf(DriveOfKernelName(Loop.KernelName() + "p1"));
    const uint8_t Part2 = NumberOf(DriveOfKernelName(Loop.KernelName() + "p2"));
    ASSERT_NE(Part2, 0);
    EXPECT_TRUE(FolderIsOnDrive(Part2, MountFolder.Path()))
        << "a volume stacked on the scanned partition";
    EXPECT_TRUE(FolderIsOnDrive(Disk, MountFolder.Path()));
    EXPECT_FALSE(FolderIsOnDrive(Part1, MountFolder.Path()));

    // Scanning the mapped volume itself conflicts with a folder on the partition beneath it.
    std::string MapperKernelName;
    for (const MappedDrive& Drive : MappedDrives())
        if (Drive.Model == Name) MapperKernelName = Drive.KernelName;
    ASSERT_FALSE(MapperKernelName.empty()) << "the mapped volume has a letter";
    EXPECT_TRUE(FolderIsOnDrive(NumberOf(DriveOfKernelName(MapperKernelName)), MountFolder / "x"));
}

TEST_F(LoopDevices, FourKibibyteSectors) {
    const std::string Big = *Folder / "big.img";
    ASSERT_TRUE(
        RunCommand("truncate -s 64M '" + Big + "' && mkfs.vfat -S 4096 -n FOURK '" + Big + "'"));
    const std::string Hash = FileHash(Big);
    {
        LoopDevice Loop(Big, "-r -b 4096");
        ASSERT_FALSE(Loop.Device().empty());
        DriveMapRefresh();
        const MappedDrive* Drive = DriveOfKernelName(Loop.KernelName());
        ASSERT_NE(Drive, nullptr);
        const uint8_t Number = NumberOf(Drive);
        TDriveGeometry Geometry;
        ASSERT_TRUE(GetDriveGeometry(Number, Geometry));
        EXPECT_EQ(Geometry.BytesPerSector, 4096u);
        EXPECT_EQ(Geometry.TotalSectors, (64ull << 20) / 4096);
        std::vector<uint8_t> Buffer(4096 * 300);
        ASSERT_TRUE(ReadSectors(Number, 1000, 300, Buffer.data()));
        EXPECT_EQ(Buffer, FileBytes(Big, 1000 * 4096, Buffer.size()));
        TViewDriveParams Params;
        GetDriveInfo(Drive->Letter, Params);
        EXPECT_EQ(Params.VolumeLabel, "FOURK");
        IORoutinesRunExitHooks();
    }
    EXPECT_EQ(FileHash(Big), Hash);
}

}  // namespace
