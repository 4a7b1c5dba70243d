// The scanner's command line, exit statuses and messages; Ctrl-C; a destination that fills up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/ScannerProcess.h"

namespace {

// Its only format has Search=0, so the CatalogueSearchesNothing case expects the scanner to refuse
// this catalogue with "has no format switched on" before any scan.
const char* const NothingSearchedCatalogue =
    "[options]\r\nformats_list=Alpha\r\n\r\n[Alpha]\r\nFileExtension=alp\r\nSearch=0\r\nScanBytes="
    "0=#$41\r\n";

// Bytes of Size with "AAA" at each offset of Headers and a counting pattern elsewhere.
std::string ImageBytes(size_t Size, const std::vector<size_t>& Headers) {
    std::string Bytes(Size, '\0');
    // Each byte is a lowercase letter shifted by its 512-byte sector index, so it never matches
    // the uppercase header. For example, byte 0 is 'a', byte 511 is 'a'+17 and byte 512 is
    // 'a'+(1+512)%26 = 'a'+19.
    for (size_t i = 0; i < Size; ++i) Bytes[i] = static_cast<char>('a' + (i / 512 + i) % 26);
    // This overwrites three bytes in place. The length stays Size only when each offset is at
    // least 3 bytes before the end.
    for (size_t At : Headers) Bytes.replace(At, 3, "AAA");
    return Bytes;
}

class Scanner : public testing::Test {
protected:
    // Work is a member, so each test gets a fresh folder and rewrites these inputs.
    void SetUp() override {
        // The saved settings of whoever runs the tests must not change the defaults.
        setenv("XDG_CONFIG_HOME", (Work / "config").c_str(), 1);
        WriteText(Work / "one.ini", OneFormatCatalogue);
        WriteText(Work / "off.ini", NothingSearchedCatalogue);
        // The 8192-byte image holds 16 sectors of 512 bytes, with its only header at byte 1024.
        // The SectorSizes cases rely on that offset.
        WriteText(Work / "small.img", ImageBytes(8192, {1024}));
        // An empty file gives the EmptyImage case, which must be refused with "holds no sector".
        WriteText(Work / "empty.img", "");
    }
    // Replaces {work} in each argument with the work folder.
    std::vector<std::string> Expand(std::vector<std::string> Args) const {
        for (std::string& Arg : Args) {
            // Only the first {work} in an argument is replaced, and 6 is the length of "{work}".
            // For example, "{work}/small.img" becomes the work path followed by "/small.img".
            const size_t At = Arg.find("{work}");
            if (At != std::string::npos) Arg.replace(At, 6, Work.Path());
        }
        return Args;
    }
    WorkFolder Work;
    WorkFolder Logs;  // standard error goes here, away from what the tests look at
};

struct UsageCase {
    const char* Label;
    std::vector<std::string> Args;
    std::string Message;  // part of what standard error says
};

class BadUsage : public Scanner, public testing::WithParamInterface<UsageCase> {};

TEST_P(BadUsage, ExitsWithTwoAndSaysWhy) {
    // The test expands the arguments here, not when the cases are listed, because the work folder
    // exists only once the fixture is built.
    const ScanResult Result = RunScanner(Expand(GetParam().Args), Logs.Path());
    EXPECT_EQ(Result.Exit, 2);
    EXPECT_NE(Result.Errors.find(GetParam().Message), std::string::npos) << Result.Errors;
    // With no stdout line and no destination, the refusal came before the scan started.
    EXPECT_TRUE(Result.Lines.empty());
    EXPECT_EQ(access((Work / "out").c_str(), F_OK), -1) << "the destination was created";
}

// These templates still contain {work}; Expand makes them real paths at run time.
const std::string Img = "{work}/small.img";
const std::string Out = "{work}/out";

INSTANTIATE_TEST_SUITE_P(
    Usage, BadUsage,
    testing::Values(
        UsageCase{"NoArguments", {}, "SOURCE and DEST are needed"},
        UsageCase{"OnlySource", {Img}, "SOURCE and DEST are needed"},
        UsageCase{"ThreeArguments", {Img, Out, "more"}, "too many arguments"},
        UsageCase{"UnknownOption", {"--fast", Img, Out}, "unknown option '--fast'"},
        UsageCase{"OptionWithoutValue", {Img, Out, "--retries"}, "'--retries' needs a value"},
        UsageCase{
            "RetriesNotANumber", {"--retries", "many", Img, Out}, "--retries wants a whole number"},
        UsageCase{"NegativeRetries", {"--retries=-1", Img, Out}, "--retries wants a whole number"},
        UsageCase{"ZeroSectorsPerRead",
                  {"--sectors-per-read", "0", Img, Out},
                  "--sectors-per-read wants"},
        UsageCase{"SectorsPerReadWithJunk",
                  {"--sectors-per-read=12x", Img, Out},
                  "--sectors-per-read wants"},
        UsageCase{"EmptyDestination", {Img, ""}, "DEST is empty"},
        UsageCase{"MissingSource", {"{work}/none.img", Out}, "No such file or directory"},
        UsageCase{
            "SourceIsAFolder", {"{work}", Out}, "neither a disk image file nor a block device"},
        UsageCase{
            "SectorSizeNotAPowerOfTwo", {"--sector-size", "1000", Img, Out}, "sector size 1000"},
        UsageCase{"EmptyImage", {"{work}/empty.img", Out}, "holds no sector"},
        UsageCase{
            "MissingCatalogue", {"--catalogue", "{work}/none.ini", Img, Out}, "format catalogue"},
        UsageCase{"CatalogueSearchesNothing",
                  {"--catalogue", "{work}/off.ini", Img, Out},
                  "has no format switched on"}),
    [](const testing::TestParamInfo<UsageCase>& Info) { return std::string(Info.param.Label); });

TEST_F(Scanner, HelpAndVersionExitWithZero) {
    const ScanResult Help = RunScanner({"--help"}, Logs.Path());
    EXPECT_EQ(Help.Exit, 0);
    ASSERT_FALSE(Help.Lines.empty());
    EXPECT_EQ(Help.Lines[0], "Usage: marrowind-scan [options] SOURCE DEST");
    const ScanResult Version = RunScanner({"--version"}, Logs.Path());
    EXPECT_EQ(Version.Exit, 0);
    ASSERT_EQ(Version.Lines.size(), 1u);
    // rfind with position 0 is a prefix test, so any 1.x version passes.
    EXPECT_EQ(Version.Lines[0].rfind("marrowind-scan (Marrowind) 1.", 0), 0u) << Version.Lines[0];
}

struct SectorSizeCase {
    const char* SectorSize;
    std::vector<std::string> Files;  // recovered, with the offset at which each starts
    // This is the byte offset in small.img where al1.alp begins. The file is expected to run from
    // there to the image's end, because no later header stops it.
    size_t Start;
};

class SectorSizes : public Scanner, public testing::WithParamInterface<SectorSizeCase> {};

// The header at byte 1024 starts a sector of 512 or 1024 bytes, but not one of 2048.
TEST_P(SectorSizes, HeadersAreLookedForAtTheStartOfEachSectorOfTheGivenSize) {
    const SectorSizeCase& Case = GetParam();
    // one.ini is the one-format catalogue, so a found header yields al1.alp.
    const ScanResult Result = RunScanner(
        Expand({"--catalogue", "{work}/one.ini", "--sector-size", Case.SectorSize, Img, Out}),
        Logs.Path());
    ASSERT_EQ(Result.Exit, 0) << Result.Errors;
    EXPECT_EQ(RecoveredFiles(Work / "out"), Case.Files);
    ASSERT_GE(Result.Lines.size(), 2u);
    EXPECT_EQ(Result.Lines.front().rfind("Recovery started. Current disk ", 0), 0u);
    EXPECT_EQ(Result.Lines.back(), "Recovery finished.");
    // The log has one start line, one "Recovering file" line per file and one finish line.
    EXPECT_EQ(Result.Lines.size(), 2 + Case.Files.size());
    if (!Case.Files.empty()) {
        const std::vector<unsigned char> Image = FileBytes(Work / "small.img");
        // For the 512 and 1024 cases, the file is the last 8192 - 1024 = 7168 bytes of the image.
        EXPECT_EQ(FileBytes(Work / "out/al1.alp"),
                  std::vector<unsigned char>(
                      Image.begin() + static_cast<std::ptrdiff_t>(Case.Start), Image.end()));
        EXPECT_EQ(Result.Lines[1], "Recovering file: al1.alp...");
    }
}

// 1024 is not a multiple of 2048, so no sector starts at the header and nothing is recovered.
// Start is then unused.
INSTANTIATE_TEST_SUITE_P(Sizes, SectorSizes,
                         testing::Values(SectorSizeCase{"512", {"al1.alp"}, 1024},
                                         SectorSizeCase{"1024", {"al1.alp"}, 1024},
                                         SectorSizeCase{"2048", {}, 0}));

class StopSignals : public Scanner, public testing::WithParamInterface<int> {};

TEST_P(StopSignals, SignalStopsTheScanAfterTheChunkWithExit130) {
    // A large sparse image read one sector at a time keeps the scan busy for long enough.
    ASSERT_TRUE(Shell("truncate -s 8G '" + Work / "big.img" + "'"));
    ScannerProcess Scan(
        Expand({"--catalogue", "{work}/one.ini", "--sectors-per-read", "1", "{work}/big.img", Out}),
        Logs / "stderr.txt");
    ASSERT_TRUE(Scan.Started());
    std::string First;
    // Waiting for the first line ensures the signal lands after the scan has begun, not during
    // start-up.
    ASSERT_TRUE(Scan.ReadLine(First));
    EXPECT_EQ(First.rfind("Recovery started. Current disk ", 0), 0u);
    Scan.Signal(GetParam());
    // Both SIGINT and SIGTERM must give 130, not 128 plus the signal's number.
    EXPECT_EQ(Scan.Finish(), 130) << Scan.ErrorText();
    EXPECT_EQ(Scan.Lines().back(), "Recovery cancelled.");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& Info) {
                             return std::string(Info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

// A file size limit of 64 KiB on the scanner's process: the sectors that fit are saved, each
// that does not is reported, and the scan ends with the fatal-error line and exit 1.
TEST_F(Scanner, DestinationThatFillsUpEndsWithAFatalErrorAndExit1) {
    // A 1 MiB image with its only header at byte 0 makes al1.alp span all 2048 sectors.
    const std::string Image = ImageBytes(1 << 20, {0});
    WriteText(Work / "one-file.img", Image);
    // This snapshot of the work folder lets the test check later that the scan added only "out".
    const std::vector<std::string> Before = Entries(Work.Path());
    const ScanResult Result =
        RunScanner(Expand({"--catalogue", "{work}/one.ini", "--sectors-per-read", "100",
                           "{work}/one-file.img", Out}),
                   Logs.Path(), {"prlimit", "--fsize=65536"});
    EXPECT_EQ(Result.Exit, 1) << Result.Errors;
    ASSERT_GE(Result.Lines.size(), 4u);
    EXPECT_EQ(Result.Lines[1], "Recovering file: al1.alp...");
    const std::string WriteError =
        "Error: Cannot write to destination file: " + Work / "out/al1.alp" + "!";
    EXPECT_EQ(Result.Lines[2], WriteError);
    EXPECT_EQ(Result.Lines.back(), "Recovery encountered an fatal error.");
    // 128 sectors fit; the rest of the chunk of sectors 100..199 could not be written.
    EXPECT_EQ(std::count(Result.Lines.begin(), Result.Lines.end(), WriteError), 200 - 128);
    const std::vector<unsigned char> Saved = FileBytes(Work / "out/al1.alp");
    EXPECT_EQ(Saved.size(), 65536u);
    // The saved part must be the image's own first 64 KiB, with no gap or zeros.
    EXPECT_EQ(std::string(Saved.begin(), Saved.end()), Image.substr(0, 65536));
    std::vector<std::string> After = Before;
    After.push_back("out");
    std::sort(After.begin(), After.end());
    EXPECT_EQ(Entries(Work.Path()), After);
    EXPECT_EQ(RecoveredFiles(Work / "out"), std::vector<std::string>{"al1.alp"});
}

// A file that cannot be created (its name is too long for the file system) makes the scan
// fatal even when every file after it, in the same read, is written: exit 1.
TEST_F(Scanner, FileThatCannotBeCreatedEndsWithExit1WhateverFollows) {
    // With this prefix, Alpha's file name exceeds 300 characters.
    const std::string LongPrefix(300, 'p');
    WriteText(Work / "two.ini",
              "[options]\r\nformats_list=Alpha,Beta\r\n\r\n[Alpha]\r\nOrder=1\r\n"
              "FileExtension=alp\r\nFilePrefix=" +
                  LongPrefix +
                  "\r\nSearch=1\r\nScanBytes=0=#$41,1=#$41,2=#$41\r\n\r\n[Beta]\r\nOrder="
                  "2\r\nFileExtension=bet\r\nFilePrefix=be\r\nSearch=1\r\nScanBytes=0=#$42,"
                  "1=#$42,2=#$42\r\n");
    std::string Image = ImageBytes(8192, {0});
    // A second header at byte 1024, for Beta, follows the Alpha file in the same read.
    Image.replace(1024, 3, "BBB");
    WriteText(Work / "two.img", Image);
    const ScanResult Result =
        RunScanner(Expand({"--catalogue", "{work}/two.ini", "{work}/two.img", Out}), Logs.Path());
    EXPECT_EQ(Result.Exit, 1) << Result.Errors;
    EXPECT_EQ(Result.Lines.back(), "Recovery encountered an fatal error.");
    // Only Beta's file exists; the exit status alone reports the Alpha failure.
    EXPECT_EQ(RecoveredFiles(Work / "out"), std::vector<std::string>{"be2.bet"});
}

TEST_F(Scanner, UnreadableBlockDeviceExitsWithTwoAndNamesTheCause) {
    // Attaching a loop device and switching user both need root, so the test skips otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a loop device and to run as another user";
    ASSERT_TRUE(Shell("truncate -s 4M '" + Work / "disk.img" + "'"));
    std::string Device;
    // losetup -f --show attaches the image to a free loop device and prints that device's path.
    FILE* Pipe = popen(("losetup -f --show '" + Work / "disk.img" + "'").c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    char Text[128] = {};
    if (std::fgets(Text, sizeof Text, Pipe) != nullptr) Device = Text;
    pclose(Pipe);
    while (!Device.empty() && Device.back() == '\n') Device.pop_back();
    ASSERT_FALSE(Device.empty());
    // The destructor detaches the device on every exit from the test, including a failed ASSERT
    // that returns early.
    struct Detach {
        std::string Device;
        ~Detach() { Shell("losetup -d '" + Device + "'"); }
    } Cleanup{Device};
    // Mode 0660 grants the device to its owner and group only. Mode 0777 on both folders lets the
    // unprivileged user still write logs and a destination.
    ASSERT_TRUE(Shell("chmod 0660 '" + Device + "' && chmod 0777 '" + Work.Path() + "' '" +
                      Logs.Path() + "'"));

    // No UDisks2 either: the system bus named here does not exist.
    const ScanResult Result =
        RunScanner({Device, Work / "out"}, Logs.Path(),
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + Work / "no-system-bus"});
    EXPECT_EQ(Result.Exit, 2);
    EXPECT_NE(Result.Errors.find("UDisks2, which could open it for you, is not running"),
              std::string::npos)
        << Result.Errors;
    EXPECT_NE(Result.Errors.find("join the \"disk\" group"), std::string::npos) << Result.Errors;
    // The refusal must come before the destination is created.
    EXPECT_EQ(access((Work / "out").c_str(), F_OK), -1);
}

}  // namespace
