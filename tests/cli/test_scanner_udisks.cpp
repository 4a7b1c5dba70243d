// marrowind-scan run by a user who may not open the device: UDisks2 (the fake, on a private
// system bus) opens it, and the user gets the same files as root reading the image; when
// UDisks2 refuses, the scanner says so, suggests the other ways and exits with 2. Root only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/ScannerProcess.h"
#include "tests/drives/UDisksTestKit.h"

namespace {

// Runs Command through the shell with popen and returns everything it printed, minus trailing
// newlines, so "/dev/loop3\n" from losetup becomes "/dev/loop3". When popen fails the result is
// empty, and the command's exit status is dropped.
std::string Output(const std::string& Command) {
    std::string Text;
    FILE* Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr) return Text;
    char Buffer[256];
    while (std::fgets(Buffer, sizeof Buffer, Pipe) != nullptr) Text += Buffer;
    pclose(Pipe);
    while (!Text.empty() && Text.back() == '\n') Text.pop_back();
    return Text;
}

// A loop device over Image, detached when it goes.
struct Loop {
    // Device is whatever losetup printed. It stays empty when losetup prints nothing, and then the
    // destructor detaches nothing.
    Loop(const std::string& Image, const std::string& Options)
        : Device(Output("losetup " + Options + " -f --show '" + Image + "'")) {}
    ~Loop() {
        if (!Device.empty()) Shell("losetup -d '" + Device + "'");
    }
    std::string Device;
};

class ScannerThroughUDisks : public ::testing::Test {
protected:
    // The steps go in this order: skip unless root and the tools exist, start the private bus,
    // make the test user, then give that user a home to write into.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: a loop device, a system bus of its own and a test user";
        if (!Shell("(command -v dbus-daemon && command -v setpriv && command -v useradd)"))
            GTEST_SKIP() << "needs dbus-daemon, setpriv and useradd";
        // The unprivileged user must be able to pass through the work folder to reach Home inside
        // it.
        ASSERT_TRUE(Shell("chmod 0755 '" + Work.Path() + "'"));
        Bus = std::make_unique<PrivateSystemBus>(Work.Path());
        ASSERT_TRUE(Bus->Running()) << "dbus-daemon did not start";
        User = std::make_unique<UnprivilegedUser>();
        if (!User->Made()) GTEST_SKIP() << "useradd could not make a test user";
        Home = Work / "home";
        ASSERT_TRUE(Shell("mkdir '" + Home + "' && chown " + std::to_string(User->Uid) + " '" +
                          Home + "'"));
    }

    // A small FAT card holding pictures made by ImageMagick, deleted by a quick format.
    void MakeCard() {
        const std::string Files = Work / "files";
        ASSERT_TRUE(Shell("mkdir '" + Files + "' && cd '" + Files +
                          "' && convert -size 320x240 gradient:red-blue -quality 90 one.jpg && "
                          "convert -size 200x150 plasma:fractal -seed 3 -quality 80 two.jpg && "
                          "convert -size 160x120 gradient:green-yellow three.png"));
        // The second mkfs.vfat over the filled image acts as the quick format. It writes a new,
        // empty FAT and leaves the pictures' data in the sectors for the scanner to find. SetUp
        // does not check convert, mkfs.vfat or mcopy, so a missing tool fails here instead of
        // skipping.
        ASSERT_TRUE(Shell("truncate -s 12M '" + Card + "' && mkfs.vfat -n CARD '" + Card +
                          "' && mcopy -i '" + Card + "' '" + Files + "'/* ::/ && mkfs.vfat " +
                          "-n CARD '" + Card + "'"));
    }

    // HOME and DBUS_SYSTEM_BUS_ADDRESS point the user's scanner at its own home and at the private
    // bus, so its UDisks2 calls reach the fake. Its logs go under Home, where it may write.
    ScanResult ScanAsUser(const std::string& Device, const std::string& Dest) {
        Shell("mkdir -p '" + Home + "/logs'");
        return RunScanner(
            {Device, Dest}, Home + "/logs",
            User->RunAs({"HOME=" + Home, "DBUS_SYSTEM_BUS_ADDRESS=" + Bus->Address()}));
    }

    WorkFolder Work;
    // This initializer uses Work, so Work must stay declared above Card.
    std::string Card = Work / "card.img";
    std::string Home;
    std::unique_ptr<PrivateSystemBus> Bus;
    std::unique_ptr<UnprivilegedUser> User;
};

// Root's scan of the image file gives the reference result. The user then scans a read-only loop
// device over the same image through the fake in "open" mode and must get the same names and the
// same bytes.
TEST_F(ScannerThroughUDisks, TheUserGetsTheFilesRootGetsFromTheImage) {
    MakeCard();
    const ScanResult Root = RunScanner({Card, Work / "root"}, Work.Path());
    ASSERT_EQ(Root.Exit, 0) << Root.Errors;
    const std::vector<std::string> Recovered = RecoveredFiles(Work / "root");
    ASSERT_GE(Recovered.size(), 3u) << "the card's pictures";

    ASSERT_TRUE(Bus->StartFakeUDisks("open"));
    Loop Device(Card, "-r");
    ASSERT_FALSE(Device.Device.empty());
    const std::string Dest = Home + "/rescued";
    const ScanResult Seen = ScanAsUser(Device.Device, Dest);
    EXPECT_EQ(Seen.Exit, 0) << Seen.Errors;
    ASSERT_FALSE(Seen.Lines.empty());
    EXPECT_EQ(Seen.Lines.back(), "Recovery finished.");
    ASSERT_EQ(RecoveredFiles(Dest), Recovered);
    for (const std::string& Name : Recovered)
        EXPECT_EQ(FileBytes(Dest + "/" + Name), FileBytes(Work / "root/" + Name)) << Name;
    // Exactly one call is expected, and it must ask for read-only access ("r") under the test
    // user's uid.
    EXPECT_EQ(CallsOf(Bus->Calls(),
                      "OpenDevice " + Device.Device + " r uid=" + std::to_string(User->Uid)),
              1u)
        << "one open, for reading, asked by the user";
}

// How UDisks2 says no, and the words the user reads for it.
struct Refusal {
    const char* Mode;
    const char* Cause;
};

class ScannerRefused : public ScannerThroughUDisks,
                       public ::testing::WithParamInterface<Refusal> {};

// A blank 4 MiB card is enough because the scan never starts. Each refusal mode must give exit 2,
// the cause and both alternatives, create no destination folder, and make exactly one OpenDevice
// call.
TEST_P(ScannerRefused, SaysWhyAndWhatElseToDoAndExitsWithTwo) {
    ASSERT_TRUE(Shell("truncate -s 4M '" + Card + "'"));
    // Writable, so that the fake's "writable" mode really gets a read-write descriptor.
    Loop Device(Card, "");
    ASSERT_FALSE(Device.Device.empty());
    ASSERT_TRUE(Bus->StartFakeUDisks(GetParam().Mode));
    const std::string Dest = Home + "/rescued";
    const ScanResult Seen = ScanAsUser(Device.Device, Dest);
    EXPECT_EQ(Seen.Exit, 2);
    EXPECT_NE(Seen.Errors.find("marrowind-scan: cannot read '" + Device.Device + "': "),
              std::string::npos)
        << Seen.Errors;
    EXPECT_NE(Seen.Errors.find(GetParam().Cause), std::string::npos) << Seen.Errors;
    EXPECT_NE(Seen.Errors.find("run it as root (sudo)"), std::string::npos) << Seen.Errors;
    EXPECT_NE(Seen.Errors.find("gives every program you run read and write access to every disk"),
              std::string::npos)
        << Seen.Errors;
    EXPECT_TRUE(Seen.Lines.empty()) << "no scan started";
    // access returns -1 when Dest does not exist, so the scanner made no output folder before it
    // gave up.
    EXPECT_EQ(access(Dest.c_str(), F_OK), -1);
    EXPECT_EQ(CallsOf(Bus->Calls(), "OpenDevice "), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ScannerRefused,
    testing::Values(Refusal{"refuse", "UDisks2 refused to open it: this user is not authorized"},
                    Refusal{"no-agent", "no password agent is running in this session"},
                    Refusal{"writable",
                            "a descriptor that is not read-only; it was closed unused"}),
    [](const testing::TestParamInfo<Refusal>& Info) {
        // Test names may not contain '-', so "no-agent" is named "noagent".
        std::string Name = Info.param.Mode;
        Name.erase(std::remove(Name.begin(), Name.end(), '-'), Name.end());
        return Name;
    });

}  // namespace
