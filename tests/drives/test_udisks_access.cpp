// A user who may not open a device: the survey tells about it without a password prompt (no
// OpenDevice call) and as root would, when UDisks2 is on the system bus; without UDisks2 it
// shows no medium and says why; the open when a scan starts goes through UDisks2 and reads the
// same bytes as root. UDisks2 is the fake (fake_udisks2) on a private bus; root only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "tests/drives/DriveTestKit.h"
#include "tests/drives/UDisksTestKit.h"

namespace {

using Answers = std::map<std::string, std::string>;

// The "key=value" lines of survey_probe.
Answers ProbeAnswers(const std::string& Output) {
    Answers Found;
    size_t Start = 0;
    while (Start < Output.size()) {
        size_t End = Output.find('\n', Start);
        if (End == std::string::npos) End = Output.size();
        const std::string Line = Output.substr(Start, End - Start);
        const size_t Equals = Line.find('=');
        if (Equals != std::string::npos) Found[Line.substr(0, Equals)] += Line.substr(Equals + 1);
        Start = End + 1;
    }
    return Found;
}

std::string Quoted(const std::vector<std::string>& Words) {
    std::string Command;
    for (const std::string& Word : Words) Command += "'" + Word + "' ";
    return Command;
}

class UDisksAccess : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RunningAsRoot())
            GTEST_SKIP() << "needs root: a loop device, a system bus of its own and a test user";
        if (!RunCommand("(command -v dbus-daemon && command -v setpriv && command -v useradd)"))
            GTEST_SKIP() << "needs dbus-daemon, setpriv and useradd";
        Folder = std::make_unique<TempFolder>();
        ASSERT_TRUE(RunCommand("chmod 0755 '" + Folder->Path() + "'"));
        const std::string Image = *Folder / "card.img";
        ASSERT_TRUE(RunCommand("truncate -s 40M '" + Image + "' && mkfs.vfat -F 32 -n CARD -i " +
                               "1234ABCD '" + Image + "'"));
        Loop = std::make_unique<LoopDevice>(Image, "-r");
        ASSERT_FALSE(Loop->Device().empty());
        Bus = std::make_unique<PrivateSystemBus>(Folder->Path());
        ASSERT_TRUE(Bus->Running()) << "dbus-daemon did not start";
        User = std::make_unique<UnprivilegedUser>();
        if (!User->Made()) GTEST_SKIP() << "useradd could not make a test user";
    }
    void TearDown() override {
        Bus.reset();
        User.reset();
        Loop.reset();
    }

    Answers AsRoot(const std::string& Options) {
        return ProbeAnswers(
            CommandOutput(std::string(SURVEY_PROBE) + " " + Options + " " + Loop->Device()));
    }
    // The probe as the test user. libblkid's cache, which a user may read, is the one place
    // the user can learn the label from: root fills it first, in a mount namespace of the
    // probe's own, so the machine's cache is not touched.
    Answers AsUser(const std::string& Options) {
        const std::vector<std::string> RunAs =
            User->RunAs({"DBUS_SYSTEM_BUS_ADDRESS=" + Bus->Address()});
        const std::string Probe =
            Quoted(RunAs) + SURVEY_PROBE + " " + Options + " " + Loop->Device();
        const std::string Cached =
            "mount -t tmpfs tmpfs /run && mkdir /run/blkid && blkid -c "
            "/run/blkid/blkid.tab " +
            Loop->Device() + " >/dev/null && chmod 0644 /run/blkid/* && ";
        return ProbeAnswers(CommandOutput("unshare -m --propagation private sh -c \"" + Cached +
                                          Probe + "\" 2>&1"));
    }

    std::unique_ptr<TempFolder> Folder;
    std::unique_ptr<LoopDevice> Loop;
    std::unique_ptr<PrivateSystemBus> Bus;
    std::unique_ptr<UnprivilegedUser> User;
};

TEST_F(UDisksAccess, TheSurveyTellsTheUserWhatRootSeesWithoutAPasswordPrompt) {
    ASSERT_TRUE(Bus->StartFakeUDisks("open"));
    const Answers Root = AsRoot("");
    Answers Seen = AsUser("");
    ASSERT_EQ(Root.at("ready"), "1");
    EXPECT_EQ(Root.at("label"), "CARD");
    for (const char* Key : {"ready", "type", "access", "total", "label", "serial", "geometry"})
        EXPECT_EQ(Seen.count(Key) ? Seen.at(Key) : "(missing)", Root.at(Key)) << Key;
    EXPECT_EQ(Root.at("note"), "") << "root opens the device itself";
    EXPECT_NE(Seen["note"].find("UDisks2 asks for your password"), std::string::npos)
        << Seen["note"];
    EXPECT_EQ(CallsOf(Bus->Calls(), "OpenDevice "), 0u) << "the survey must not ask for a password";
}

TEST_F(UDisksAccess, WithoutUDisks2TheDeviceShowsNoMediaAndTheNoteSaysWhy) {
    Answers Seen = AsUser("");
    EXPECT_EQ(Seen["ready"], "0");
    EXPECT_EQ(Seen["geometry"], "0 0 0");
    EXPECT_NE(Seen["note"].find("UDisks2 is not running"), std::string::npos) << Seen["note"];
    EXPECT_NE(Seen["note"].find("\"disk\" group"), std::string::npos) << Seen["note"];
}

TEST_F(UDisksAccess, TheOpenWhenAScanStartsReadsWhatRootReads) {
    ASSERT_TRUE(Bus->StartFakeUDisks("open"));
    const Answers Root = AsRoot("--gain");
    Answers Seen = AsUser("--gain");
    ASSERT_EQ(Root.at("gained"), "1");
    EXPECT_EQ(Seen["gained"], "1") << Seen["problem"];
    EXPECT_EQ(Seen["geometry"], Root.at("geometry")) << "before the open (sysfs) and after it";
    ASSERT_FALSE(Root.at("hash").empty());
    EXPECT_EQ(Seen["hash"], Root.at("hash")) << "every sector, read through the granted descriptor";
    // One password prompt for the whole scan, asked by the user, for reading only.
    const std::vector<std::string> Calls = Bus->Calls();
    ASSERT_EQ(CallsOf(Calls, "OpenDevice "), 1u);
    EXPECT_EQ(
        CallsOf(Calls, "OpenDevice " + Loop->Device() + " r uid=" + std::to_string(User->Uid)), 1u);
}

}  // namespace
