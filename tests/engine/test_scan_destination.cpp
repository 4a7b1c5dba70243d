// The destination folder: missing, relative, on the scanned device, full, unusable; names
// from the catalogue that try to leave it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "drives/DriveMap.h"
#include "tests/engine/RootFixtures.h"
#include "tests/engine/ScanTestKit.h"

namespace {

std::string StartLine(const ScanRig& Rig) {
    return std::string("Recovery started. Current disk ") + Rig.State.FDriveLetter + ":\\";
}

// Runs the test body with the working folder changed, and puts it back.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& Folder) : Previous(fs::current_path()) {
        fs::current_path(Folder);
    }
    ~WorkingFolder() { fs::current_path(Previous); }

private:
    fs::path Previous;
};

class ScanDestination : public testing::Test {
protected:
    void SetUp() override { UseTestCatalogue(); }
    TempFolder Dest;
};

TEST_F(ScanDestination, EmptyFolderSettingLogsOneLineAndDoesNothingElse) {
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(MakeImage(4, {{0, 'A'}})));
    Rig.Destination = "";
    WorkingFolder Here(Dest.Path());
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    EXPECT_EQ(Display.Calls,
              (std::vector<std::string>{"Log(Error: Destination folder is not set.)"}));
    EXPECT_TRUE(Display.Sectors.empty());
    EXPECT_EQ(Display.Pumps, 0);
    EXPECT_EQ(Rig.Destination, "");
    EXPECT_FALSE(Rig.State.FScanning);
    EXPECT_FALSE(Rig.State.FScanDone);
    EXPECT_TRUE(FolderEntries(Dest.Path().string()).empty());
}

struct FolderCase {
    const char* Label;
    std::string Given;    // relative to the working folder
    std::string Setting;  // what the setting holds afterwards
    std::string Created;  // the folder that receives the file, relative to the working folder
};

class DestinationForms : public ScanDestination, public testing::WithParamInterface<FolderCase> {};

TEST_P(DestinationForms, SettingGainsATrailingSlashAndTheFolderIsCreated) {
    const FolderCase& Case = GetParam();
    const std::vector<uint8_t> Image = MakeImage(3, {{1, 'B'}});
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(Image));
    WorkingFolder Here(Dest.Path());
    Rig.Destination = Case.Given;
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    EXPECT_EQ(Rig.Destination, Case.Setting);
    EXPECT_EQ(ReadWholeFile(Dest / (Case.Created + "/b1.bbb")), SectorsOf(Image, 1, 2));
    EXPECT_EQ(Display.Log.back(), "Recovery finished.");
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

TEST_P(HostileNames, OutputStaysDirectlyInsideTheDestination) {
    const NameCase& Case = GetParam();
    UseTestCatalogue(Case.Prefix, Case.Extension);
    const std::vector<uint8_t> Image = MakeImage(4, {{0, 'A'}, {2, 'A'}});
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(Image));
    fs::create_directories(Dest / "deep/down");
    Rig.Destination = Dest / "deep/down/out";
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    std::string Second = Case.FileName;
    Second.replace(Second.find('1'), 1, "2");
    EXPECT_EQ(FolderEntries(Rig.Destination), (std::vector<std::string>{Case.FileName, Second}));
    EXPECT_EQ(ReadWholeFile(Rig.Destination + Case.FileName), SectorsOf(Image, 0, 2));
    EXPECT_EQ(Display.Log[1], "Recovering file: " + Case.FileName + "...");
    // Nothing was made beside the destination or above it.
    EXPECT_EQ(FolderEntries(Dest / "deep/down"), (std::vector<std::string>{"out"}));
    EXPECT_EQ(FolderEntries(Dest / "deep"), (std::vector<std::string>{"down"}));
    EXPECT_EQ(FolderEntries(Dest.Path().string()), (std::vector<std::string>{"deep"}));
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

TEST_F(ScanDestination, LinkPlantedAtANameIsPassedOverAndItsTargetLeftAlone) {
    const std::vector<uint8_t> Image = MakeImage(4, {{0, 'A'}, {2, 'A'}});
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(Image));
    Rig.Destination = Dest / "out/";
    fs::create_directories(Rig.Destination);
    WriteWholeFile(Dest / "victim", {'k', 'e', 'e', 'p'});
    fs::create_symlink(Dest / "victim", Rig.Destination + "a1.aaa");
    fs::create_symlink(Dest / "nowhere", Rig.Destination + "a3.aaa");
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    EXPECT_EQ(ReadWholeFile(Dest / "victim"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(Dest / "nowhere"));
    EXPECT_EQ(ReadWholeFile(Rig.Destination + "a2.aaa"), SectorsOf(Image, 0, 2));
    EXPECT_EQ(ReadWholeFile(Rig.Destination + "a4.aaa"), SectorsOf(Image, 2, 2));
    EXPECT_EQ(Display.Log.back(), "Recovery finished.");
}

TEST_F(ScanDestination, FolderThatCannotBeMadeFailsEveryCreateAndStopsAfterTheChunk) {
    ScanRig Rig;
    Rig.SectorsToRead = 4;
    ASSERT_TRUE(Rig.Attach(MakeImage(10, {{0, 'A'}, {2, 'B'}, {5, 'A'}})));
    WriteWholeFile(Dest / "file", {'x'});
    Rig.Destination = Dest / "file/out";
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    const std::vector<std::string> ExpectedLog = {
        StartLine(Rig),
        "Error: Cannot create destination file: " + Rig.Destination + "a1.aaa.",
        "Recovering file: a1.aaa...",
        "Error: Cannot create destination file: " + Rig.Destination + "b2.bbb.",
        "Recovering file: b2.bbb...",
        "Recovery encountered an fatal error."};
    EXPECT_EQ(Display.Log, ExpectedLog);
    EXPECT_EQ(Display.Sectors, (std::vector<uint64_t>{0, 1, 2, 3, 0}));
    EXPECT_EQ(Rig.State.FFilesFound, 2);
}

TEST_F(ScanDestination, FolderBesideTheScannedImageFileIsAllowed) {
    ScanRig Rig;
    ASSERT_TRUE(Rig.Attach(MakeImage(2, {{0, 'A'}})));
    Rig.Destination = fs::path(Rig.ImagePath).parent_path() / "rescued";
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);
    EXPECT_EQ(Display.Log.back(), "Recovery finished.");
    EXPECT_TRUE(fs::exists(Rig.Destination + "a1.aaa"));
    fs::remove_all(Rig.Destination);
}

TEST_F(ScanDestination, FolderOnTheScannedDeviceIsRefused) {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root for a loop device and a mount";
    LoopMount Disk(Dest / "disk.img", Dest / "mnt", 16);
    ASSERT_TRUE(Disk.Ready()) << "could not make, attach and mount an ext4 image";
    ScanRig Rig;
    std::string Error;
    const char Letter = AttachImage(Disk.Device(), 512, Error);
    ASSERT_NE(Letter, 0) << Error;
    Rig.State.FDriveLetter = Letter;
    Rig.State.FDriveNumber = static_cast<uint8_t>(Letter - 'A' + 1);
    Rig.Destination = Dest / "mnt/rescue/here";
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    const std::string Warning =
        "Destination folder is on the same drive as source.\n\nClick \"Back\" and then \"Advanced "
        "Parameters\" to change destination location of recovered files.";
    EXPECT_NE(std::find(Display.Calls.begin(), Display.Calls.end(), "Warn(" + Warning + ")"),
              Display.Calls.end());
    EXPECT_EQ(Display.Log, (std::vector<std::string>{StartLine(Rig), "Recovery cancelled."}));
    EXPECT_EQ(Display.Sectors, (std::vector<uint64_t>{0}));  // only the end steps' "0"
    EXPECT_FALSE(fs::exists(Dest / "mnt/rescue"));
    EXPECT_TRUE(Rig.State.FStopRequested);
    EXPECT_FALSE(Rig.State.FScanning);
}

// A destination that fills up: the sectors that fit are in the file in order, each one that
// does not gets its own write-error line, and the scan ends after that chunk.
TEST_F(ScanDestination, FullDestinationLogsEachUnwrittenSectorAndEndsFatally) {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root for a size-limited tmpfs mount";
    TmpfsMount Small(Dest / "small", "64k");
    ASSERT_TRUE(Small.Ready());
    const uint64_t Sectors = 400;
    const std::vector<uint8_t> Image = MakeImage(Sectors, {{0, 'A'}});
    ScanRig Rig;
    Rig.SectorsToRead = 50;
    ASSERT_TRUE(Rig.Attach(Image));
    Rig.Destination = Dest / "small/out";
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    const std::string Path = Rig.Destination + "a1.aaa";
    const std::vector<uint8_t> Written = ReadWholeFile(Path);
    ASSERT_EQ(Written.size() % 512, 0u);
    const uint64_t Fitted = Written.size() / 512;
    ASSERT_GT(Fitted, 0u);
    ASSERT_LT(Fitted, Sectors);
    EXPECT_EQ(Written, SectorsOf(Image, 0, Fitted));

    // The chunk in which the disk filled up is processed to its end, then the scan stops.
    const uint64_t ChunkEnd = (Fitted / 50 + 1) * 50;
    std::vector<std::string> ExpectedLog = {StartLine(Rig), "Recovering file: a1.aaa..."};
    for (uint64_t s = Fitted; s < ChunkEnd; ++s) {
        ExpectedLog.push_back("Error: Cannot write to destination file: " + Path + "!");
    }
    ExpectedLog.push_back("Recovery encountered an fatal error.");
    EXPECT_EQ(Display.Log, ExpectedLog);
    EXPECT_EQ(Display.Sectors.size(), ChunkEnd + 1);
    EXPECT_EQ(FolderEntries(Dest / "small"), (std::vector<std::string>{"out"}));
}

}  // namespace

namespace {

struct FlagCase {
    const char* Label;
    std::map<uint64_t, char> Headers;
    std::vector<std::string>
        Tail;  // log lines after the start line; {bad} stands for the failed path
    uint64_t SectorsProcessed;
};

class FatalFlag : public ScanDestination, public testing::WithParamInterface<FlagCase> {};

// Format A's names are too long for the file system, so each of its files fails to be created.
// The flag follows the last create or write of the chunk: a later success clears it.
TEST_P(FatalFlag, LastCreateOrWriteOfTheChunkDecides) {
    const FlagCase& Case = GetParam();
    const std::string LongPrefix(300, 'p');
    UseTestCatalogue(LongPrefix, "aaa");
    const std::vector<uint8_t> Image = MakeImage(10, Case.Headers);
    ScanRig Rig;
    Rig.SectorsToRead = 4;
    Rig.Destination = Dest / "out";
    ASSERT_TRUE(Rig.Attach(Image));
    RecordingDisplay Display(Rig.State);
    Rig.Run(Display);

    std::vector<std::string> Expected = {StartLine(Rig)};
    for (std::string Line : Case.Tail) {
        const size_t At = Line.find("{bad}");
        if (At != std::string::npos) Line.replace(At, 5, LongPrefix);
        const size_t Folder = Line.find("{dest}");
        if (Folder != std::string::npos) Line.replace(Folder, 6, Rig.Destination);
        Expected.push_back(Line);
    }
    EXPECT_EQ(Display.Log, Expected);
    EXPECT_EQ(Display.Sectors.size(), Case.SectorsProcessed + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, FatalFlag,
    testing::Values(FlagCase{"LaterCreateInTheChunkClearsIt",
                             {{0, 'A'}, {2, 'B'}},
                             {"Error: Cannot create destination file: {dest}{bad}1.aaa.",
                              "Recovering file: {bad}1.aaa...", "Recovering file: b2.bbb...",
                              "Recovery finished."},
                             10},
                    FlagCase{
                        "FailedCreateLastInTheChunkStopsTheScan",
                        {{0, 'B'}, {2, 'A'}},
                        {"Recovering file: b1.bbb...",
                         "Error: Cannot create destination file: {dest}{bad}2.aaa.",
                         "Recovering file: {bad}2.aaa...", "Recovery encountered an fatal error."},
                        4}),
    [](const testing::TestParamInfo<FlagCase>& Info) { return std::string(Info.param.Label); });

}  // namespace
