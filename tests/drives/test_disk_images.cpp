// Real disk images made by mkfs.vfat, mkfs.exfat, mkfs.ext4 and sfdisk, attached to the drive
// map and read through the raw drive routines and the survey. Every image must be
// byte-identical afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "drives/DriveMap.h"
#include "drives/DriveSources.h"
#include "drives/FileUtils.h"
#include "drives/IORoutines.h"
#include "tests/drives/DriveTestKit.h"

namespace {

// One image the suite makes with a real tool: its byte size, the sector size it is attached with,
// the shell command that formats it, and the label and serial number the survey must report for
// it.
struct ImageKind {
    const char* Name;
    uint32_t SectorSize;
    uint64_t Bytes;
    const char* Make;  // shell command; %s is the image path
    const char* Label;
    uint32_t Serial;  // 0: read from the image's own boot sector (exFAT)
};

// Sizes are shifted by 20, so 40ull << 20 is 40 MiB, or 81920 sectors of 512 bytes. fat4k is
// attached with 4096-byte sectors. The ext4 serial expected is the first eight hex digits of the
// UUID passed to mkfs.ext4. The mbr entry keeps Serial 0 and an empty label, because only the
// exfat entry has its serial read from the image.
const ImageKind Kinds[] = {
    {"fat32", 512, 40ull << 20, "mkfs.vfat -F 32 -n MARROWFAT -i 1A2B3C4D '%s'", "MARROWFAT",
     0x1A2B3C4D},
    {"fat4k", 4096, 64ull << 20, "mkfs.vfat -S 4096 -n BIGSECTOR -i 0A0B0C0D '%s'", "BIGSECTOR",
     0x0A0B0C0D},
    {"exfat", 512, 16ull << 20, "mkfs.exfat -L EXDATA '%s'", "EXDATA", 0},
    {"ext4", 512, 16ull << 20,
     "mkfs.ext4 -q -F -L EXTVOL -U 1234abcd-0000-4000-8000-00000000beef '%s'", "EXTVOL",
     0x1234ABCD},
    // A partitioned disk: no file system at its start, so no label and no serial.
    {"mbr", 512, 8ull << 20,
     "printf 'label: dos\\nstart=2048, size=4096, type=c\\nstart=6144, type=83\\n' | sfdisk -q "
     "'%s'",
     "", 0},
};

// Only the first "%s" is replaced. Each pattern in Kinds holds exactly one, so the path lands
// inside the single quotes around it.
std::string Format(const char* Pattern, const std::string& Path) {
    std::string Text = Pattern;
    Text.replace(Text.find("%s"), 2, Path);
    return Text;
}

// The images are built once for the whole suite and hashed as soon as they are made. After the
// last test, the hashes are checked again, so any test that wrote into an image fails the suite
// even when that test itself passed.
class DiskImages : public ::testing::Test {
protected:
    // truncate makes a file of exactly Kind.Bytes, which the tool then formats in place. A failed
    // ASSERT returns from this function, so the kinds after it are never made.
    static void SetUpTestSuite() {
        Folder = std::make_unique<TempFolder>();
        for (const ImageKind& Kind : Kinds) {
            const std::string Path = *Folder / (std::string(Kind.Name) + ".img");
            ASSERT_TRUE(
                RunCommand("truncate -s " + std::to_string(Kind.Bytes) + " '" + Path + "'"));
            ASSERT_TRUE(RunCommand(Format(Kind.Make, Path))) << Format(Kind.Make, Path);
            // Taken before any test attaches the image. This is the reference that
            // TearDownTestSuite compares against.
            Hashes[Kind.Name] = FileHash(Path);
        }
    }
    static void TearDownTestSuite() {
        // Covers only the images listed in Kinds. Extra images that tests make in the same folder,
        // such as ntfs.img or readonly.img, check their own hashes.
        for (const ImageKind& Kind : Kinds)
            EXPECT_EQ(FileHash(*Folder / (std::string(Kind.Name) + ".img")), Hashes[Kind.Name])
                << Kind.Name << " changed";
        Folder.reset();
    }
    // Must build the same name as SetUpTestSuite, or tests would attach a file that was never
    // made.
    static std::string PathOf(const ImageKind& Kind) {
        return *Folder / (std::string(Kind.Name) + ".img");
    }
    // The drive number is the letter's place in the alphabet counted from 1, so C gives 3. A
    // failed attach gives 0, which every test asserts against.
    uint8_t AttachDrive(const std::string& Path, uint32_t SectorSize) {
        const char Letter = AttachOrFail(Drives, Path, SectorSize);
        return Letter ? static_cast<uint8_t>(Letter - 'A' + 1) : 0;
    }

    static std::unique_ptr<TempFolder> Folder;
    static std::map<std::string, std::string> Hashes;
    DriveMap Drives;  // each test's own: no test sees the images another attached
};
std::unique_ptr<TempFolder> DiskImages::Folder;
std::map<std::string, std::string> DiskImages::Hashes;

TEST_F(DiskImages, GeometryAndReadsMatchTheFile) {
    for (const ImageKind& Kind : Kinds) {
        SCOPED_TRACE(Kind.Name);
        const std::string Path = PathOf(Kind);
        const uint8_t Drive = AttachDrive(Path, Kind.SectorSize);
        ASSERT_NE(Drive, 0);
        TDriveGeometry Geometry;
        ASSERT_TRUE(GetDriveGeometry(Drives, Drive, Geometry));
        EXPECT_EQ(Geometry.BytesPerSector, Kind.SectorSize);
        EXPECT_EQ(Geometry.TotalSectors, Kind.Bytes / Kind.SectorSize);
        EXPECT_EQ(Geometry.MediaKind, mkFixed);
        EXPECT_EQ(Geometry.Removable, 0);

        // For fat32 this is 81920 - 1 = 81919. For fat4k and mbr, both 16384 sectors, it is 16383.
        const uint64_t Last = Geometry.TotalSectors - 1;
        struct Read {
            uint64_t First;
            uint16_t Count;
        };
        // The reads cover the first sector, a run of 300 from the start, a run from the middle,
        // the sector after the middle, and a run ending exactly on the last sector. For fat32,
        // Last - 199 = 81720, so those 200 sectors end at 81919.
        for (const Read R : {Read{0, 1}, Read{0, 300}, Read{Last / 2, 7}, Read{Last / 2 + 1, 1},
                             Read{Last - 199, 200}, Read{Last, 1}}) {
            std::vector<uint8_t> Buffer(size_t{R.Count} * Kind.SectorSize);
            ASSERT_TRUE(ReadSectors(Drives, Drive, R.First, R.Count, Buffer.data(), Buffer.size()))
                << R.First << " x " << R.Count;
            // The file offset is First times the attached sector size. This check is what ties
            // sector numbering to byte positions.
            EXPECT_EQ(Buffer, FileBytes(Path, R.First * Kind.SectorSize, Buffer.size())) << R.First;
        }
        // Two whole sectors, so the three refused reads below are refused for their range and not
        // for the buffer size.
        std::vector<uint8_t> Buffer(2 * size_t{Kind.SectorSize});
        // Covers sectors Last and Last + 1, and the second one does not exist.
        EXPECT_FALSE(ReadSectors(Drives, Drive, Last, 2, Buffer.data(), Buffer.size()))
            << "a read across the end";
        EXPECT_FALSE(ReadSectors(Drives, Drive, Last + 1, 1, Buffer.data(), Buffer.size()))
            << "a read past the end";
        // First times the sector size overflows 64 bits here, and the read must still be refused.
        EXPECT_FALSE(ReadSectors(Drives, Drive, UINT64_MAX, 1, Buffer.data(), Buffer.size()));
    }
}

TEST_F(DiskImages, LabelAndSerialComeBackAsTheToolsWroteThem) {
    for (const ImageKind& Kind : Kinds) {
        SCOPED_TRACE(Kind.Name);
        const uint8_t Drive = AttachDrive(PathOf(Kind), Kind.SectorSize);
        ASSERT_NE(Drive, 0);
        uint32_t Serial = Kind.Serial;
        // Only the exFAT entry reads its serial from the image. The mbr entry keeps 0, so its
        // drive must report a serial of 0.
        if (Serial == 0 && std::string(Kind.Name) == "exfat") {
            // exFAT keeps its volume serial number at byte 100 of the boot sector.
            const auto Boot = FileBytes(PathOf(Kind), 100, 4);
            ASSERT_EQ(Boot.size(), 4u);
            std::memcpy(&Serial, Boot.data(), 4);
            // A nonzero serial keeps the comparison below from passing merely because both sides
            // are zero.
            ASSERT_NE(Serial, 0u);
        }
        TViewDriveParams Params;
        // Turns the number back into a letter: drive 3 is 'C'.
        GetDriveInfo(Drives, static_cast<char>('A' + Drive - 1), Params);
        EXPECT_EQ(Params.Letter, 'A' + Drive - 1);
        EXPECT_TRUE(Params.Ready);
        EXPECT_EQ(Params.TypeName, "Fixed");
        EXPECT_EQ(Params.VolumeLabel, Kind.Label);
        EXPECT_EQ(Params.SerialNumber, Serial);
        EXPECT_EQ(Params.TotalSpace, static_cast<int64_t>(Kind.Bytes));
        // An image that is not mounted has no free-space figure, and -1 marks that. The empty
        // image below reports 0 instead.
        EXPECT_EQ(Params.FreeSpace, -1) << "an image is not mounted";
        EXPECT_EQ(Params.Access, "R/W");
    }
}

TEST_F(DiskImages, NtfsSerialIsTheLowHalfOfItsVolumeId) {
    // This case is skipped rather than failed when the tool is absent, so a run without ntfs-3g
    // does not cover NTFS at all.
    if (!RunCommand("command -v mkntfs"))
        GTEST_SKIP()
            << "mkntfs (Debian package ntfs-3g) is not installed; NTFS volumes are not covered";
    const std::string Image = *Folder / "ntfs.img";
    ASSERT_TRUE(RunCommand("truncate -s 16M '" + Image + "' && mkntfs -q -F -f -L NTFSVOL '" +
                           Image + "'"));
    // ntfs.img is not in Kinds, so the suite teardown never checks it. This hash and the check at
    // the end take its place.
    const std::string Hash = FileHash(Image);
    // NTFS keeps a 64-bit volume serial number at byte 72 of its boot sector.
    const auto Boot = FileBytes(Image, 72, 4);
    ASSERT_EQ(Boot.size(), 4u);
    uint32_t Serial = 0;
    std::memcpy(&Serial, Boot.data(), 4);
    const uint8_t Drive = AttachDrive(Image, 512);
    ASSERT_NE(Drive, 0);
    TViewDriveParams Params;
    GetDriveInfo(Drives, static_cast<char>('A' + Drive - 1), Params);
    EXPECT_EQ(Params.VolumeLabel, "NTFSVOL");
    EXPECT_EQ(Params.SerialNumber, Serial);
    EXPECT_NE(Serial, 0u);
    EXPECT_EQ(FileHash(Image), Hash);
}

TEST_F(DiskImages, AReadOnlyImageReadsAndIsSurveyedReadOnly) {
    const ImageKind& Kind = Kinds[0];
    const std::string Copy = *Folder / "readonly.img";
    ASSERT_TRUE(RunCommand("cp '" + PathOf(Kind) + "' '" + Copy + "'"));
    // For a user other than root, mode 0444 alone makes the file read-only.
    ASSERT_EQ(::chmod(Copy.c_str(), 0444), 0);
    // Root may write any file whatever its mode; a read-only mount stops root too.
    std::unique_ptr<TempFolder> MountFolder;
    std::unique_ptr<Mount> ReadOnlyMount;
    std::string Image = Copy;
    // As root, the copy is placed on a tmpfs that is then remounted read-only. Hash, attach and
    // reads all use that path, so the drive layer sees a file it cannot open for writing.
    if (RunningAsRoot()) {
        MountFolder = std::make_unique<TempFolder>();
        ReadOnlyMount = std::make_unique<Mount>("tmpfs", MountFolder->Path(), "size=64m");
        ASSERT_TRUE(ReadOnlyMount->Mounted());
        Image = *MountFolder / "readonly.img";
        ASSERT_TRUE(RunCommand("cp '" + Copy + "' '" + Image + "' && mount -o remount,ro '" +
                               MountFolder->Path() + "'"));
    }
    const std::string Hash = FileHash(Image);
    const uint8_t Drive = AttachDrive(Image, 512);
    ASSERT_NE(Drive, 0);
    std::vector<uint8_t> Buffer(512 * 64);
    // Sectors 100 to 163, taken from the image's middle rather than its start.
    ASSERT_TRUE(ReadSectors(Drives, Drive, 100, 64, Buffer.data(), Buffer.size()));
    EXPECT_EQ(Buffer, FileBytes(Image, 100 * 512, Buffer.size()));
    EXPECT_TRUE(IsDriveReadOnly(Drives, static_cast<char>('A' + Drive - 1)));
    TViewDriveParams Params;
    GetDriveInfo(Drives, static_cast<char>('A' + Drive - 1), Params);
    EXPECT_EQ(Params.Access, "R/O");
    // The label is MARROWFAT because the copy is of Kinds[0], the fat32 image.
    EXPECT_EQ(Params.VolumeLabel, "MARROWFAT");
    EXPECT_EQ(FileHash(Image), Hash);
}

TEST_F(DiskImages, TheSameImageWithAnotherSectorSizeIsReopened) {
    const ImageKind& Kind = Kinds[1];  // made with 4096-byte sectors
    // The fat4k image is attached first as if its sectors were 512 bytes. Sector 8 then starts at
    // byte 4096, and only the first 512 bytes of the buffer are compared.
    const uint8_t Drive = AttachDrive(PathOf(Kind), 512);
    std::vector<uint8_t> Buffer(4096);
    ASSERT_TRUE(ReadSectors(Drives, Drive, 8, 1, Buffer.data(), Buffer.size()));
    EXPECT_EQ(std::vector<uint8_t>(Buffer.begin(), Buffer.begin() + 512),
              FileBytes(PathOf(Kind), 8 * 512, 512));
    // Attaching the same path again with 4096-byte sectors gives back the same letter instead of a
    // second drive.
    ASSERT_EQ(AttachDrive(PathOf(Kind), 4096), Drive) << "same path, same letter";
    std::vector<uint8_t> Short(512, 0xEE);
    EXPECT_FALSE(ReadSectors(Drives, Drive, 8, 1, Short.data(), Short.size()))
        << "a 4096-byte sector does not fit a buffer sized for the old one";
    // The buffer still holds 0xEE everywhere, so the refused read wrote nothing into it.
    EXPECT_EQ(Short, std::vector<uint8_t>(512, 0xEE));
    ASSERT_TRUE(ReadSectors(Drives, Drive, 8, 1, Buffer.data(), Buffer.size()));
    // Sector 8 now starts at byte 8 * 4096 = 32768.
    EXPECT_EQ(Buffer, FileBytes(PathOf(Kind), 8 * 4096, 4096)) << "read in the new sector size";
}

TEST_F(DiskImages, AnEmptyImageIsNotReady) {
    const std::string Empty = *Folder / "empty.img";
    ASSERT_TRUE(RunCommand("touch '" + Empty + "'"));
    const uint8_t Drive = AttachDrive(Empty, 512);
    ASSERT_NE(Drive, 0);
    TDriveGeometry Geometry;
    EXPECT_FALSE(GetDriveGeometry(Drives, Drive, Geometry));
    TViewDriveParams Params;
    // Preset to a nonzero value, so the check below shows that GetDriveInfo clears the serial for
    // a drive that is not ready.
    Params.SerialNumber = 7;
    GetDriveInfo(Drives, static_cast<char>('A' + Drive - 1), Params);
    EXPECT_FALSE(Params.Ready);
    EXPECT_EQ(Params.TypeName, "Fixed");
    EXPECT_EQ(Params.TotalSpace, 0);
    EXPECT_EQ(Params.FreeSpace, 0);
    EXPECT_EQ(Params.SerialNumber, 0u);
    EXPECT_EQ(Params.Access, "");
    std::vector<uint8_t> Buffer(512);
    EXPECT_FALSE(ReadSectors(Drives, Drive, 0, 1, Buffer.data(), Buffer.size()));
}

// Every open descriptor of this process that reads Path: its open flags, as fdinfo shows them.
std::vector<unsigned long> OpenFlagsOf(const std::string& Path) {
    std::vector<unsigned long> Flags;
    // read_symlink takes an error code, so a descriptor that cannot be resolved yields an empty
    // path and is skipped instead of throwing.
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code Ec;
        if (std::filesystem::read_symlink(Entry.path(), Ec) != Path) continue;
        std::ifstream Info("/proc/self/fdinfo/" + Entry.path().filename().string());
        std::string Key, Value;
        // Reads whitespace-separated tokens two at a time until the key is "flags:". fdinfo prints
        // the flags in octal, hence base 8 below.
        while (Info >> Key >> Value && Key != "flags:") {
        }
        if (Key == "flags:") Flags.push_back(std::stoul(Value, nullptr, 8));
    }
    return Flags;
}

TEST_F(DiskImages, ADriveSourceIsOpenedForReadingOnly) {
    const uint8_t Drive = AttachDrive(PathOf(Kinds[0]), 512);
    ASSERT_NE(Drive, 0);
    std::string Problem;
    const std::unique_ptr<Source> Opened = OpenDriveSource(Drives, Drive, Problem);
    ASSERT_NE(Opened, nullptr) << Problem;
    const std::vector<unsigned long> Flags = OpenFlagsOf(PathOf(Kinds[0]));
    // Exactly one descriptor on the image while the source is open.
    ASSERT_EQ(Flags.size(), 1u) << "one descriptor while the source is open";
    // The low two bits hold the access mode, and 0 means read only.
    EXPECT_EQ(Flags[0] & 03, 0u) << "O_RDONLY";
    EXPECT_NE(Flags[0] & 02000000, 0u) << "O_CLOEXEC";
    EXPECT_EQ(Opened->SectorSize(), 512u);
    EXPECT_EQ(Opened->SizeBytes(), Kinds[0].Bytes);
    // rfind at position 0 is a starts-with test on the identity text.
    EXPECT_EQ(Opened->Identity().rfind("file " + PathOf(Kinds[0]) + " inode ", 0), 0u)
        << Opened->Identity();
    std::vector<uint8_t> Buffer(512);
    // A null buffer is refused even though its stated size fits one sector.
    EXPECT_FALSE(ReadSectors(Drives, Drive, 0, 1, nullptr, 512));
    EXPECT_TRUE(ReadSectors(Drives, Drive, 0, 1, Buffer.data(), Buffer.size()));
}

TEST_F(DiskImages, AnImageSourceDoesNotConflictWithTheFolderThatHoldsIt) {
    const uint8_t Drive = AttachDrive(PathOf(Kinds[0]), 512);
    ASSERT_NE(Drive, 0);
    // The image file sits in Folder. Folder and a path below it still do not count as lying on the
    // drive the image backs.
    EXPECT_FALSE(FolderIsOnDrive(Drives, Drive, Folder->Path()));
    EXPECT_FALSE(FolderIsOnDrive(Drives, Drive, *Folder / "recovered/new"));
}

}  // namespace

namespace {

// An image of 1000 bytes has two sectors, the second held in part. That part is read with zeros
// after it; a source that became shorter than it was is gone, not a shorter last sector.
TEST(ImageFileReads, LastSectorHeldInPartIsReadWithZerosUnlessTheSourceShrank) {
    TempFolder Folder;
    DriveMap Drives;
    const std::string Path = Folder / "odd.img";
    std::vector<uint8_t> Bytes(1000);
    // The bytes vary with position, so a read from the wrong offset shows up.
    for (size_t i = 0; i < Bytes.size(); ++i) Bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(1000));
    const char Letter = AttachOrFail(Drives, Path);
    ASSERT_NE(Letter, 0);
    const uint8_t Drive = static_cast<uint8_t>(Letter - 'A' + 1);
    TDriveGeometry Geometry;
    ASSERT_TRUE(GetDriveGeometry(Drives, Drive, Geometry));
    EXPECT_EQ(Geometry.TotalSectors, 2u);
    EXPECT_EQ(Geometry.SizeBytes, 1000u);

    // The 0xEE fill shows any byte the read does not write. After reading two sectors, bytes 1000
    // to 1023 must be zeros.
    std::vector<uint8_t> Buffer(1024, 0xEE);
    ASSERT_TRUE(ReadSectors(Drives, Drive, 0, 2, Buffer.data(), Buffer.size()));
    std::vector<uint8_t> Expected = Bytes;
    Expected.resize(1024, 0);
    EXPECT_EQ(Buffer, Expected);
    EXPECT_FALSE(ReadSectors(Drives, Drive, 2, 1, Buffer.data(), Buffer.size())) << "past the end";

    // The source as the scan holds it open while the file is cut short under it.
    std::string Problem;
    const std::unique_ptr<Source> Opened = OpenDriveSource(Drives, Drive, Problem);
    ASSERT_NE(Opened, nullptr) << Problem;
    // A short read at the file's true end counts as no failure, and it returns the 1000 bytes
    // present.
    SourceRead Read = Opened->ReadAt(0, Buffer.data(), 1024);
    EXPECT_EQ(Read.Failure, ReadFailure::None);
    EXPECT_EQ(Read.Bytes, 1000u);
    // The file is truncated while the source holds it open. The read then stops at 700 bytes and
    // reports Gone.
    std::filesystem::resize_file(Path, 700);
    Read = Opened->ReadAt(0, Buffer.data(), 1024);
    EXPECT_EQ(Read.Failure, ReadFailure::Gone);
    EXPECT_EQ(Read.Bytes, 700u);
}

// An Expert Witness set answers the size of the media it holds, not of its first segment file,
// as libewf told it when the set was attached: asking for the drive's size again opens nothing,
// so a segment lost since is found when the scan opens the set, not by the geometry.
TEST(ExpertWitnessSets, TheMediaSizeIsReadOnceWhenTheSetIsAttached) {
    if (!RunCommand("command -v ewfacquire")) GTEST_SKIP() << "needs ewfacquire (ewf-tools)";
    TempFolder Folder;
    // 2u << 20 is 2 MiB, so 1 MiB segments give a set of at least two files, which the check on
    // card.E02 confirms.
    const uint64_t MediaBytes = 2u << 20;
    // Random bytes do not compress: 1 MiB segments make a set of several.
    ASSERT_TRUE(RunCommand("cd '" + Folder.Path() + "' && head -c " + std::to_string(MediaBytes) +
                           " /dev/urandom > card.img && ewfacquire -u -q -t card -c deflate:fast "
                           "-S 1MiB card.img"));
    ASSERT_TRUE(std::filesystem::exists(Folder / "card.E02"));
    DriveMap Drives;
    const char Letter = AttachOrFail(Drives, Folder / "card.E01");
    ASSERT_NE(Letter, 0);
    const uint8_t Drive = static_cast<uint8_t>(Letter - 'A' + 1);
    // The set is attached through its first segment file, and the map marks the drive as an Expert
    // Witness set.
    ASSERT_TRUE(Drives.Find(Letter)->ExpertWitness);
    EXPECT_EQ(Drives.Find(Letter)->EwfMediaBytes, MediaBytes);
    TDriveGeometry Geometry;
    ASSERT_TRUE(GetDriveGeometry(Drives, Drive, Geometry));
    EXPECT_EQ(Geometry.SizeBytes, MediaBytes);
    EXPECT_EQ(Geometry.BytesPerSector, 512u);
    TViewDriveParams Params;
    GetDriveInfo(Drives, Letter, Params);
    EXPECT_EQ(Params.TotalSpace, static_cast<int64_t>(MediaBytes));

    // With the second segment removed, the geometry still answers from the size kept at attach.
    // Opening the set is what reports it incomplete.
    std::filesystem::remove(Folder / "card.E02");
    ASSERT_TRUE(GetDriveGeometry(Drives, Drive, Geometry)) << "answered from the attach";
    EXPECT_EQ(Geometry.SizeBytes, MediaBytes);
    std::string Problem;
    EXPECT_EQ(OpenDriveSource(Drives, Drive, Problem), nullptr);
    EXPECT_NE(Problem.find("is incomplete"), std::string::npos) << Problem;

    // Once the first segment is also gone, even the geometry is refused.
    std::filesystem::remove(Folder / "card.E01");
    EXPECT_FALSE(GetDriveGeometry(Drives, Drive, Geometry)) << "a set whose first segment is gone";
}

}  // namespace
