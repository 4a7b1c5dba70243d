// The survey's pure parts: type names, serial numbers from volume ids, letters without a
// drive, and the documents folder.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "drives/DriveMap.h"
#include "drives/FileUtils.h"

namespace {

// Codes 0 to 6 have names, and both unknown and no-root-dir read "Unknown". Values past the table,
// such as 7 and 0xFFFFFFFF, also fall back to "Unknown".
TEST(DriveTypeNames, EveryCode) {
    const std::pair<uint32_t, const char*> Cases[] = {
        {DRIVE_UNKNOWN, "Unknown"},     {DRIVE_NO_ROOT_DIR, "Unknown"},
        {DRIVE_REMOVABLE, "Removable"}, {DRIVE_FIXED, "Fixed"},
        {DRIVE_REMOTE, "Network"},      {DRIVE_CDROM, "CDROM"},
        {DRIVE_RAMDISK, "RAM"},         {7, "Unknown"},
        {0xFFFFFFFF, "Unknown"},
    };
    for (const auto& [Code, Name] : Cases) EXPECT_EQ(DriveTypeName(Code), Name) << Code;
}

// FAT and exFAT ids are eight hex digits with a dash, read as one number. The 16-digit NTFS id
// keeps its last eight digits. A UUID gives its first eight. Non-hex digits, short ids or an empty
// type give 0.
TEST(VolumeSerials, FromTheIdsLibblkidReports) {
    struct Case {
        const char* Type;
        const char* Id;
        uint32_t Serial;
    };
    const Case Cases[] = {
        {"vfat", "1A2B-3C4D", 0x1A2B3C4D},
        {"vfat", "0000-00FF", 0x000000FF},
        {"exfat", "9C1F-0A2E", 0x9C1F0A2E},
        {"ntfs", "01D2C3B4A5968778", 0xA5968778},  // the low half of the 64-bit NTFS id
        {"ext4", "1234abcd-0000-4000-8000-00000000beef", 0x1234ABCD},
        {"xfs", "ffffffff-aaaa-4000-8000-000000000000", 0xFFFFFFFF},
        {"ext4", "zz34abcd-0000", 0},
        {"vfat", "1A2B", 0},
        {"ntfs", "1234", 0},
        {"", "", 0},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(VolumeSerialFromId(C.Type, C.Id), C.Serial) << C.Type << " " << C.Id;
}

TEST(Survey, ALetterWithoutADriveIsNotReady) {
    // Find a letter the map does not use; there are at most 26 and this machine has fewer.
    DriveMap Drives;
    const uint32_t Present = Drives.LogicalDrives();
    char Free = 0;
    // Searching down from Z finds a letter the machine is least likely to use. Only C to Z are
    // tried, since the map never assigns A or B.
    for (char Letter = 'Z'; Letter >= 'C' && !Free; --Letter)
        if (!(Present & (1u << (Letter - 'A')))) Free = Letter;
    ASSERT_NE(Free, 0);
    TViewDriveParams Params;
    // Fields are preset so the test shows that GetDriveInfo clears them for a letter with no
    // drive, instead of leaving stale values.
    Params.TotalSpace = 5;
    Params.VolumeLabel = "old";
    // A lower-case letter is passed, and the result is expected upper-cased.
    GetDriveInfo(Drives, static_cast<char>(Free + 'a' - 'A'), Params);
    EXPECT_EQ(Params.Letter, Free) << "upper-cased";
    EXPECT_FALSE(Params.Ready);
    EXPECT_EQ(Params.TotalSpace, 0);
    EXPECT_EQ(Params.VolumeLabel, "");
    EXPECT_EQ(Params.Access, "");
    EXPECT_FALSE(IsDriveReady(Drives, Free));
    EXPECT_FALSE(IsDriveReadOnly(Drives, Free));
}

TEST(Survey, AnInvalidLetterIsNotReadOnly) {
    DriveMap Drives;
    // Digits, punctuation on either side of the letters, and NUL are all rejected as not
    // read-only, not treated as drives.
    for (char Letter : {'1', '@', '[', '\0'})
        EXPECT_FALSE(IsDriveReadOnly(Drives, Letter)) << int{Letter};
}

TEST(SpecialFolders, DocumentsFolderAndNothingElse) {
    std::string Path = "stale";
    // CSIDL_PERSONAL is answered with Qt's Documents location in the local 8-bit encoding. The
    // "stale" preset shows the output is overwritten.
    GetSpecialFolder(CSIDL_PERSONAL, Path);
    EXPECT_EQ(Path, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                        .toLocal8Bit()
                        .toStdString());
    EXPECT_FALSE(Path.empty());
    // Any other folder id empties the path rather than leaving the previous value in it.
    GetSpecialFolder(0x1A, Path);
    EXPECT_EQ(Path, "");
}

}  // namespace
