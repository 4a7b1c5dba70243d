// The destination folder: missing, relative, on the scanned device, full, unusable; names
// from the catalogue that try to leave it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "drives/DriveMap.h"
#include "tests/engine/RootFixtures.h"
#include "tests/engine/ScanTestKit.h"

namespace {

// Runs the test body with the working folder changed, and puts it back.
class WorkingFolder {
public:
    // Saves the working folder before the body changes it, so the destructor can return to it.
    explicit WorkingFolder(const fs::path& Folder) : Previous(fs::current_path()) {
        fs::current_path(Folder);
    }
    // Restores the saved folder when the local goes out of scope, which also happens when a failed
    // ASSERT returns early from a test body.
    ~WorkingFolder() { fs::current_path(Previous); }

private:
    fs::path Previous;
};

// Installs the test catalogue before each test and gives each test its own temporary destination
// folder, Dest.
class ScanDestination : public testing::Test {
protected:
    void SetUp() override { UseTestCatalogue(); }
    TempFolder Dest;
};

// The working folder is switched to Dest, so anything the scan made from the empty, relative
// setting would show up in Dest, which must stay empty.
TEST_F(ScanDestination, EmptyFolderSettingLogsOneLineAndDoesNothingElse) {
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(MakeImage(4, {{0, 'A'}})));
    Rig.Settings.TargetFolder = "";
    WorkingFolder Here(Dest.Path());
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    // Calls records every event in order; there is no Started entry, so the missing setting is
    // caught before the scan starts and only the error line and the end are reported.
    EXPECT_EQ(Events.Calls, (std::vector<std::string>{"Log(Error: Destination folder is not set.)",
                                                      "Ended(NotStarted)"}));
    EXPECT_TRUE(Events.Figures.empty());
    EXPECT_EQ(Outcome.Ending, ScanEnding::NotStarted);
    EXPECT_EQ(Outcome.TargetFolder, "");
    EXPECT_TRUE(FolderEntries(Dest.Path()).empty());
}

// One destination spelling: for example "p/q/r" is used as "p/q/r/", and every missing parent is
// made on the way.
struct FolderCase {
    const char* Label;
    std::string Given;    // relative to the working folder
    std::string Used;     // the folder as the scan uses it
    std::string Created;  // the folder that receives the file, relative to the working folder
};

class DestinationForms : public ScanDestination, public testing::WithParamInterface<FolderCase> {};

// The image has 3 sectors and a 'B' header at sector 1, so b1.bbb holds sectors 1 and 2, running
// to the drive's end.
TEST_P(DestinationForms, FolderGainsATrailingSlashAndIsCreated) {
    const FolderCase& Case = GetParam();
    const std::vector<uint8_t> Image = MakeImage(3, {{1, 'B'}});
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(Image));
    WorkingFolder Here(Dest.Path());
    Rig.Settings.TargetFolder = Case.Given;
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    // The slash-ended form is what both the outcome and the Started event report; "." becomes
    // "./", so the file lands directly in the working folder.
    EXPECT_EQ(Outcome.TargetFolder, Case.Used);
    EXPECT_EQ(Events.StartedFolder, Case.Used);
    EXPECT_EQ(ReadWholeFile(Dest / (Case.Created + "/b1.bbb")), SectorsOf(Image, 1, 2));
    EXPECT_EQ(Events.LastLine(), "Recovery finished.");
}

INSTANTIATE_TEST_SUITE_P(Forms, DestinationForms,
                         testing::Values(FolderCase{"OneLetter", "x", "x/", "x"},
                                         FolderCase{"AlreadyEndsInSlash", "kept/", "kept/", "kept"},
                                         FolderCase{"MissingParents", "p/q/r", "p/q/r/", "p/q/r"},
                                         FolderCase{"DotIsTheWorkingFolder", ".", "./", "."}),
                         [](const testing::TestParamInfo<FolderCase>& Info) {
                             return std::string(Info.param.Label);
                         });

struct NameCase {
    const char* Label;
    std::string Prefix;
    std::string Extension;
    std::string FileName;  // what lands in the destination
};

class HostileNames : public ScanDestination, public testing::WithParamInterface<NameCase> {};

// The catalogue's prefix and extension come from the case; the table gives each expected name, for
// example prefix "../x" with extension "aaa" gives "___x1.aaa".
TEST_P(HostileNames, OutputStaysDirectlyInsideTheDestination) {
    const NameCase& Case = GetParam();
    UseTestCatalogue(Case.Prefix, Case.Extension);
    const std::vector<uint8_t> Image = MakeImage(4, {{0, 'A'}, {2, 'A'}});
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(Image));
    fs::create_directories(Dest / "deep/down");
    Rig.Settings.TargetFolder = Dest / "deep/down/out";
    RecordingEvents Events;
    Rig.Run(Events);

    // Headers at sectors 0 and 2 give files numbered 1 and 2; in every case the first '1' in the
    // name is the counter, because no expected prefix contains a '1'.
    std::string Second = Case.FileName;
    Second.replace(Second.find('1'), 1, "2");
    EXPECT_EQ(FolderEntries(Dest / "deep/down/out"),
              (std::vector<std::string>{Case.FileName, Second}));
    // The first file ends where the second header starts, so it holds sectors 0 and 1.
    EXPECT_EQ(ReadWholeFile(Rig.File(Case.FileName)), SectorsOf(Image, 0, 2));
    // Log[0] is the start line, so the first file's progress line is at index 1; the ASSERT keeps
    // that index in range.
    ASSERT_GE(Events.Log.size(), 2u);
    EXPECT_EQ(Events.Log[1], "Recovering file: " + Case.FileName + "...");
    // Nothing was made beside the destination or above it.
    EXPECT_EQ(FolderEntries(Dest / "deep/down"), (std::vector<std::string>{"out"}));
    EXPECT_EQ(FolderEntries(Dest / "deep"), (std::vector<std::string>{"down"}));
    EXPECT_EQ(FolderEntries(Dest.Path()), (std::vector<std::string>{"deep"}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNames,
    testing::Values(NameCase{"ParentInPrefix", "../x", "aaa", "___x1.aaa"},
                    NameCase{"TwoParentsInPrefix", "../../y", "aaa", "______y1.aaa"},
                    NameCase{"SlashInExtension", "a", "a/b", "a1.a_b"},
                    NameCase{"ParentAsPrefixAndExtension", "..", "..", "__1.__"},
                    NameCase{"ParentUpInExtension", "a", "../../z", "a1.______z"},
                    NameCase{"Backslash", "a\\b", "c\\d", "a_b1.c_d"},
                    NameCase{"NulCharacter", std::string("n\0m", 3), "aaa", "n_m1.aaa"},
                    NameCase{"ThreeDots", "...", "aaa", "__.1.aaa"},
                    NameCase{"EmptyExtensionKeepsTheDot", "a", "", "a1."}),
    [](const testing::TestParamInfo<NameCase>& Info) { return std::string(Info.param.Label); });

// A working link sits at a1.aaa and a dangling one at a3.aaa; the two files come out as a2.aaa and
// a4.aaa, so each name held by a link is skipped and the numbering moves past it.
TEST_F(ScanDestination, LinkPlantedAtANameIsPassedOverAndItsTargetLeftAlone) {
    const std::vector<uint8_t> Image = MakeImage(4, {{0, 'A'}, {2, 'A'}});
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(Image));
    Rig.Settings.TargetFolder = Dest / "out/";
    fs::create_directories(Dest / "out");
    WriteWholeFile(Dest / "victim", {'k', 'e', 'e', 'p'});
    fs::create_symlink(Dest / "victim", Dest / "out/a1.aaa");
    fs::create_symlink(Dest / "nowhere", Dest / "out/a3.aaa");
    RecordingEvents Events;
    Rig.Run(Events);

    // Neither the link's target nor the dangling link's missing target was written through.
    EXPECT_EQ(ReadWholeFile(Dest / "victim"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(Dest / "nowhere"));
    EXPECT_EQ(ReadWholeFile(Dest / "out/a2.aaa"), SectorsOf(Image, 0, 2));
    EXPECT_EQ(ReadWholeFile(Dest / "out/a4.aaa"), SectorsOf(Image, 2, 2));
    EXPECT_EQ(Events.LastLine(), "Recovery finished.");
}

// A regular file stands where a folder of the destination path must be, so the destination folder
// cannot be created.
TEST_F(ScanDestination, FolderThatCannotBeMadeFailsEveryCreateAndStopsAfterTheChunk) {
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 4;
    // With 4 sectors to a chunk, the headers at sectors 0 and 2 lie in the first chunk and the one
    // at sector 5 in the second, which is never read.
    ASSERT_TRUE(Rig.Attach(MakeImage(10, {{0, 'A'}, {2, 'B'}, {5, 'A'}})));
    WriteWholeFile(Dest / "file", {'x'});
    Rig.Settings.TargetFolder = Dest / "file/out";
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    const std::string Folder = Dest / "file/out/";
    // For each file the create error comes before its progress line, and the fatal line comes once
    // after the chunk.
    const std::vector<std::string> ExpectedLog = {
        Rig.StartLine(),
        "Error: Cannot create destination file: " + Folder + "a1.aaa.",
        "Recovering file: a1.aaa...",
        "Error: Cannot create destination file: " + Folder + "b2.bbb.",
        "Recovering file: b2.bbb...",
        "Recovery encountered an fatal error."};
    EXPECT_EQ(Events.Log, ExpectedLog);
    // Only one progress figure, at sector 4: the scan ends after the first chunk.
    EXPECT_EQ(Events.Sectors(), std::vector<uint64_t>{4});
    // Both headers count as found even though neither file could be created.
    EXPECT_EQ(Outcome.FilesFound, 2);
    EXPECT_EQ(Outcome.Ending, ScanEnding::Fatal);
    EXPECT_EQ(Outcome.Reason, "the destination cannot be written");
}

TEST_F(ScanDestination, FolderBesideTheScannedImageFileIsAllowed) {
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(MakeImage(2, {{0, 'A'}})));
    // The folder shares a file system with the scanned image, yet the source is an image file and
    // not the device, so it is not refused.
    const std::string Beside = fs::path(Rig.ImagePath).parent_path() / "rescued";
    Rig.Settings.TargetFolder = Beside;
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);
    EXPECT_EQ(Events.LastLine(), "Recovery finished.");
    EXPECT_FALSE(Outcome.SameDriveRefused);
    EXPECT_TRUE(fs::exists(Beside + "/a1.aaa"));
    // Beside lies outside Dest, so it is removed here.
    fs::remove_all(Beside);
}

TEST_F(ScanDestination, FolderOnTheScannedDeviceIsRefused) {
    // The scan reads a loop device whose ext4 file system is mounted at Dest/mnt, and the
    // destination lies inside that mount.
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root for a loop device and a mount";
    LoopMount Disk(Dest / "disk.img", Dest / "mnt", 16);
    ASSERT_TRUE(Disk.Ready()) << "could not make, attach and mount an ext4 image";
    ScanRig Rig;
    ASSERT_TRUE(Rig.AttachExisting(Disk.Device()));
    Rig.Settings.TargetFolder = Dest / "mnt/rescue/here";
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    const std::string Warning =
        "Destination folder is on the same drive as source.\n\nClick \"Back\" and then \"Advanced "
        "Parameters\" to change destination location of recovered files.";
    // The image is 16 MiB, so the Started total is 16 * 1024 * 1024 / 512 = 32768 sectors.
    const std::string Total = std::to_string(16 * 1024 * 1024 / 512);
    EXPECT_EQ(Events.Calls,
              (std::vector<std::string>{"Started(" + Total + ")", "Log(" + Rig.StartLine() + ")",
                                        "Warn(" + Warning + ")", "Log(Recovery cancelled.)",
                                        "Ended(Cancelled)"}));
    EXPECT_TRUE(Events.Figures.empty());
    // The refusal comes before anything is created, so not even the first folder of the
    // destination path exists.
    EXPECT_FALSE(fs::exists(Dest / "mnt/rescue"));
    EXPECT_EQ(Outcome.Ending, ScanEnding::Cancelled);
    EXPECT_TRUE(Outcome.SameDriveRefused);
    // The scan ends as Cancelled because of the refusal, not because a stop was requested.
    EXPECT_FALSE(Rig.Stop.Requested());
}

// A destination that fills up: the sectors that fit are in the file in order, each one that
// does not gets its own write-error line, and the scan ends after that chunk.
TEST_F(ScanDestination, FullDestinationLogsEachUnwrittenSectorAndEndsFatally) {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root for a size-limited tmpfs mount";
    // A 64 KiB tmpfs cannot hold the 400-sector (200 KiB) file, so writing fails partway through.
    TmpfsMount Small(Dest / "small", "64k");
    ASSERT_TRUE(Small.Ready());
    const uint64_t Sectors = 400;
    const std::vector<uint8_t> Image = MakeImage(Sectors, {{0, 'A'}});
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 50;
    ASSERT_TRUE(Rig.Attach(Image));
    Rig.Settings.TargetFolder = Dest / "small/out";
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    const std::string Path = Dest / "small/out/a1.aaa";
    const std::vector<uint8_t> Written = ReadWholeFile(Path);
    // Only whole sectors reach the file, and they are the image's first sectors in order.
    ASSERT_EQ(Written.size() % 512, 0u);
    const uint64_t Fitted = Written.size() / 512;
    ASSERT_GT(Fitted, 0u);
    ASSERT_LT(Fitted, Sectors);
    EXPECT_EQ(Written, SectorsOf(Image, 0, Fitted));

    // The chunk in which the disk filled up is processed to its end, then the scan stops.
    const uint64_t ChunkEnd = (Fitted / 50 + 1) * 50;
    std::vector<std::string> ExpectedLog = {Rig.StartLine(), "Recovering file: a1.aaa..."};
    // ChunkEnd is the end of the 50-sector chunk holding the first unwritten sector: for example
    // Fitted = 120 gives (120 / 50 + 1) * 50 = 150, so sectors 120 to 149 each add an error line;
    // Fitted = 100 gives 150 too.
    for (uint64_t s = Fitted; s < ChunkEnd; ++s) {
        ExpectedLog.push_back("Error: Cannot write to destination file: " + Path + "!");
    }
    ExpectedLog.push_back("Recovery encountered an fatal error.");
    EXPECT_EQ(Events.Log, ExpectedLog);
    // The last progress figure reports the end of the chunk in which the disk filled.
    EXPECT_EQ(Events.Last().CurrentSector, ChunkEnd);
    EXPECT_EQ(Outcome.Ending, ScanEnding::Fatal);
    EXPECT_EQ(Outcome.Reason, "the destination cannot be written");
    // Nothing else was made in the small mount.
    EXPECT_EQ(FolderEntries(Dest / "small"), (std::vector<std::string>{"out"}));
}

}  // namespace

namespace {

// Headers maps a sector to the format letter written there; SectorsProcessed is the sector in the
// last progress figure.
struct FlagCase {
    const char* Label;
    std::map<uint64_t, char> Headers;
    std::vector<std::string>
        Tail;  // log lines after the start line; {bad} stands for the failed path
    uint64_t SectorsProcessed;
    ScanEnding Ending;
};

class FatalFlag : public ScanDestination, public testing::WithParamInterface<FlagCase> {};

// Format A's names are too long for the file system, so each of its files fails to be created.
// A failed create ends the scan after its chunk as fatal, whatever succeeds after it.
TEST_P(FatalFlag, AFailedCreateEndsTheScanAfterItsChunk) {
    const FlagCase& Case = GetParam();
    const std::string LongPrefix(300, 'p');
    UseTestCatalogue(LongPrefix, "aaa");
    const std::vector<uint8_t> Image = MakeImage(10, Case.Headers);
    ScanRig Rig;
    Rig.Settings.SectorsToRead = 4;
    Rig.Settings.TargetFolder = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingEvents Events;
    const ScanOutcome Outcome = Rig.Run(Events);

    std::vector<std::string> Expected = {Rig.StartLine()};
    // Each line is copied so the case stays untouched; {bad} becomes the 300-character prefix and
    // {dest} the destination with its trailing slash, at most one of each per line.
    for (std::string Line : Case.Tail) {
        const size_t At = Line.find("{bad}");
        if (At != std::string::npos) Line.replace(At, 5, LongPrefix);
        const size_t Folder = Line.find("{dest}");
        if (Folder != std::string::npos) Line.replace(Folder, 6, Dest / "out/");
        Expected.push_back(Line);
    }
    EXPECT_EQ(Events.Log, Expected);
    // In both cases the scan stops at sector 4, the end of the first chunk, though the image has
    // 10 sectors.
    EXPECT_EQ(Events.Last().CurrentSector, Case.SectorsProcessed);
    EXPECT_EQ(Outcome.Ending, Case.Ending);
}

// In the first case b2.bbb is created after the failure yet the ending is still Fatal; in the
// second the failure is the chunk's last event and still stops the scan.
INSTANTIATE_TEST_SUITE_P(
    Flags, FatalFlag,
    testing::Values(FlagCase{"LaterCreateInTheChunkDoesNotClearIt",
                             {{0, 'A'}, {2, 'B'}},
                             {"Error: Cannot create destination file: {dest}{bad}1.aaa.",
                              "Recovering file: {bad}1.aaa...", "Recovering file: b2.bbb...",
                              "Recovery encountered an fatal error."},
                             4,
                             ScanEnding::Fatal},
                    FlagCase{
                        "FailedCreateLastInTheChunkStopsTheScan",
                        {{0, 'B'}, {2, 'A'}},
                        {"Recovering file: b1.bbb...",
                         "Error: Cannot create destination file: {dest}{bad}2.aaa.",
                         "Recovering file: {bad}2.aaa...", "Recovery encountered an fatal error."},
                        4,
                        ScanEnding::Fatal}),
    [](const testing::TestParamInfo<FlagCase>& Info) { return std::string(Info.param.Label); });

}  // namespace
