// Drive letters for the life of the program: the letter book over sequences of refreshes, and
// real loop devices coming and going under a drive map that must not move a known letter nor
// let a kept letter (or an open handle) silently reach another device.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drives/BlockDevices.h"
#include "drives/DriveLetters.h"
#include "drives/DriveMap.h"
#include "drives/IORoutines.h"
#include "tests/drives/DriveTestKit.h"

namespace {

// One refresh: the drives present (a name starting with "fd" is a floppy) and the letters
// they get, in the same order; '-' for a drive left without one.
struct Refresh {
    std::vector<std::string> Present;
    std::string Letters;
};

std::string Assign(DriveLetterBook& Book, const std::vector<std::string>& Present) {
    std::vector<LetterClaim> Claims;
    for (const std::string& Name : Present) Claims.push_back({Name, Name.rfind("fd", 0) == 0});
    std::string Letters;
    for (char Letter : Book.Assign(Claims)) Letters += Letter ? Letter : '-';
    return Letters;
}

TEST(DriveLetterBook, KnownDrivesKeepTheirLettersAndNewOnesTakeUnusedOnes) {
    struct Scenario {
        const char* What;
        std::vector<Refresh> Refreshes;
    };
    const Scenario Scenarios[] = {
        {"the first refresh goes in the order given", {{{"sda", "sda1", "sdb", "sr0"}, "CDEF"}}},
        {"floppies take A and B only", {{{"fd0", "sda", "fd1", "fd2"}, "ACB-"}}},
        {"a card before a known disk moves nothing",
         {{{"sda", "sdb"}, "CD"}, {{"sda", "card", "sdb"}, "CED"}}},
        {"a letter that went away is not handed on while unused ones remain",
         {{{"sda", "sdb", "sdc"}, "CDE"}, {{"sda", "sdc"}, "CE"}, {{"sda", "new", "sdc"}, "CFE"}}},
        {"a drive that comes back gets its letter again",
         {{{"sda", "sdb"}, "CD"}, {{"sda"}, "C"}, {{"sdb", "sda"}, "DC"}}},
        {"a drive whose letter someone else held since gets none of the floppy letters",
         {{{"fd0", "fd1"}, "AB"},
          {{"fd1"}, "B"},
          {{"fd9", "fd1"}, "AB"},
          {{"fd0", "fd9", "fd1"}, "-AB"}}},
    };
    for (const Scenario& S : Scenarios) {
        DriveLetterBook Book;
        for (size_t I = 0; I < S.Refreshes.size(); ++I)
            EXPECT_EQ(Assign(Book, S.Refreshes[I].Present), S.Refreshes[I].Letters)
                << S.What << ", refresh " << I + 1;
    }
}

TEST(DriveLetterBook, OnceAllAreUsedTheLetterGivenUpLongestAgoGoesFirst) {
    DriveLetterBook Book;
    std::vector<std::string> Present;
    for (int I = 0; I < 24; ++I) Present.push_back("d" + std::to_string(I));
    EXPECT_EQ(Assign(Book, Present), "CDEFGHIJKLMNOPQRSTUVWXYZ");

    auto Without = [](std::vector<std::string> List, const std::string& Name) {
        List.erase(std::find(List.begin(), List.end(), Name));
        return List;
    };
    Present = Without(Present, "d5");  // gives up H
    Assign(Book, Present);
    Present = Without(Present, "d10");  // then M
    Assign(Book, Present);
    Present.push_back("x1");
    EXPECT_EQ(Assign(Book, Present).back(), 'H');
    Present.push_back("x2");
    EXPECT_EQ(Assign(Book, Present).back(), 'M');
    Present.push_back("d5");
    EXPECT_EQ(Assign(Book, Present).back(), '-') << "H went to x1; nothing is free";
    EXPECT_EQ(Assign(Book, Present).substr(0, 3), "CDE") << "and nobody else moved";
}

// Loop devices stand in for disks and cards: a device number, a place in the device tree and
// a backing file, exactly what the map tells drives apart by.
class LoopLetters : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RunningAsRoot())
            GTEST_SKIP() << "loop devices need root; run the drive tests as root to cover them";
        for (const char* Name : {"a.img", "b.img", "c.img"}) {
            Images.push_back(Folder / Name);
            ASSERT_TRUE(RunCommand("dd if=/dev/urandom bs=1M count=1 status=none of='" +
                                   Images.back() + "'"));
        }
    }

    char LetterOf(const LoopDevice& Loop) {
        for (const MappedDrive& Drive : Drives.Drives())
            if (Drive.KernelName == Loop.KernelName()) return Drive.Letter;
        return 0;
    }
    static uint8_t Number(char Letter) { return static_cast<uint8_t>(Letter - 'A' + 1); }
    std::set<char> LettersNow() {
        std::set<char> Letters;
        for (const MappedDrive& Drive : Drives.Drives()) Letters.insert(Drive.Letter);
        return Letters;
    }

    TempFolder Folder;
    std::vector<std::string> Images;
    DriveMap Drives;  // each test's own, as a program run has one
};

TEST_F(LoopLetters, ADeviceThatAppearsBeforeAKnownOneMovesNothing) {
    // Hold the first free device while the known one takes the next, then free it again so
    // that the newcomer sorts (and would once have been lettered) before the known one.
    auto Placeholder = std::make_unique<LoopDevice>(Images[0], "");
    LoopDevice Known(Images[1], "");
    ASSERT_FALSE(Placeholder->Device().empty());
    ASSERT_FALSE(Known.Device().empty());
    const std::string Before = Placeholder->Device();
    Placeholder.reset();
    Drives.Refresh();
    const char Letter = LetterOf(Known);
    ASSERT_NE(Letter, 0);
    const std::set<char> Taken = LettersNow();

    LoopDevice Newcomer(Images[2], "", Before);
    ASSERT_FALSE(Newcomer.Device().empty()) << Before << " was taken meanwhile";
    ASSERT_TRUE(NaturalLess(Newcomer.KernelName(), Known.KernelName()));
    Drives.Refresh();
    EXPECT_EQ(LetterOf(Known), Letter);
    const char New = LetterOf(Newcomer);
    EXPECT_NE(New, 0);
    EXPECT_EQ(Taken.count(New), 0u) << "the newcomer takes a free letter";

    std::vector<uint8_t> Buffer(512);
    ASSERT_TRUE(ReadSectors(Drives, Number(Letter), 5, 1, Buffer.data(), Buffer.size()));
    EXPECT_EQ(Buffer, FileBytes(Images[1], 5 * 512, 512)) << "the letter still reads its device";
}

TEST_F(LoopLetters, AnotherDeviceUnderTheSameNameNeverInheritsTheLetter) {
    auto Known = std::make_unique<LoopDevice>(Images[0], "");
    ASSERT_FALSE(Known->Device().empty());
    const std::string Device = Known->Device();
    Drives.Refresh();
    const char Letter = LetterOf(*Known);
    ASSERT_NE(Letter, 0);
    std::vector<uint8_t> Buffer(512);
    ASSERT_TRUE(ReadSectors(Drives, Number(Letter), 3, 1, Buffer.data(), Buffer.size()));

    Known.reset();
    auto Other = std::make_unique<LoopDevice>(Images[1], "", Device);
    ASSERT_FALSE(Other->Device().empty()) << Device << " was taken meanwhile";

    // No refresh yet: the letter still names the device file, but what is there now is
    // another drive, and it is not read in the old one's place.
    TDriveGeometry Geometry;
    EXPECT_FALSE(GetDriveGeometry(Drives, Number(Letter), Geometry));
    EXPECT_FALSE(ReadSectors(Drives, Number(Letter), 3, 1, Buffer.data(), Buffer.size()));

    Drives.Refresh();
    EXPECT_EQ(Drives.Find(Letter), nullptr) << "the letter went away with its drive";
    const char New = LetterOf(*Other);
    ASSERT_NE(New, 0);
    EXPECT_NE(New, Letter);
    ASSERT_TRUE(ReadSectors(Drives, Number(New), 3, 1, Buffer.data(), Buffer.size()));
    EXPECT_EQ(Buffer, FileBytes(Images[1], 3 * 512, 512));

    // The first image back in the same device, like a card put back in its reader.
    Other.reset();
    LoopDevice Again(Images[0], "", Device);
    ASSERT_FALSE(Again.Device().empty()) << Device << " was taken meanwhile";
    Drives.Refresh();
    EXPECT_EQ(LetterOf(Again), Letter);
}

TEST_F(LoopLetters, ASectorSizeChangeIsReadInTheNewSizeAndNeverOverrunsTheBuffer) {
    LoopDevice Disk(Images[2], "");
    ASSERT_FALSE(Disk.Device().empty());
    Drives.Refresh();
    const char Letter = LetterOf(Disk);
    ASSERT_NE(Letter, 0);
    std::vector<uint8_t> Small(512);
    ASSERT_TRUE(ReadSectors(Drives, Number(Letter), 8, 1, Small.data(), Small.size()));
    EXPECT_EQ(Small, FileBytes(Images[2], 8 * 512, 512));

    // The same device, its sectors now 4096 bytes.
    ASSERT_TRUE(RunCommand("losetup -b 4096 " + Disk.Device()));
    std::fill(Small.begin(), Small.end(), 0xEE);
    EXPECT_FALSE(ReadSectors(Drives, Number(Letter), 8, 1, Small.data(), Small.size()));
    EXPECT_EQ(Small, std::vector<uint8_t>(512, 0xEE)) << "nothing written into a short buffer";
    std::vector<uint8_t> Large(4096);
    ASSERT_TRUE(ReadSectors(Drives, Number(Letter), 8, 1, Large.data(), Large.size()));
    EXPECT_EQ(Large, FileBytes(Images[2], 8 * 4096, 4096)) << "read with the new sector size";

    Drives.Refresh();
    EXPECT_EQ(LetterOf(Disk), Letter) << "another sector size is still the same drive";
}

}  // namespace
