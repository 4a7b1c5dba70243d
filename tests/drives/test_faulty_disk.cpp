// Read faults through the real drive layer: a disk image served with unreadable sectors
// (tests/support/FaultyImage.h), attached as an image file and, as root, as the loop device
// over it. Reads over a bad sector fail, reads elsewhere give the image's bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "drives/DescriptorSource.h"
#include "drives/DriveMap.h"
#include "drives/IORoutines.h"
#include "tests/drives/DriveTestKit.h"
#include "tests/support/FaultyImage.h"

namespace {

constexpr uint64_t Sectors = 2048;  // 1 MiB
// Sectors 16-23: one whole page, so that a loop device's page cache fails exactly these.
constexpr uint64_t FirstBad = 16, LastBad = 23;

struct SectorRead {
    uint64_t First;
    uint16_t Count;
    bool Reads;
};
// Chunks around the bad sectors, as a scan meets them.
const SectorRead Reads[] = {
    {0, 16, true},          {8, 8, true},  // right up to the bad sectors
    {8, 9, false},          {16, 1, false}, {23, 1, false},
    {12, 128, false},       {24, 1, true},  {24, 128, true},  // right after them
    {Sectors - 1, 1, true},
};

class FaultyDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto Why = FaultyImage::Unavailable()) {
            GTEST_SKIP() << *Why;
        }
        Image = Folder / "disk.raw";
        std::ofstream Out(Image, std::ios::binary);
        for (uint64_t I = 0; I < Sectors * 512; ++I) Out.put(static_cast<char>(I * 13 + I / 512));
        Out.close();
        ImageHash = FileHash(Image);
    }
    void TearDown() override {
        if (!ImageHash.empty()) {
            EXPECT_EQ(FileHash(Image), ImageHash) << "the image changed";
        }
    }

    void CheckReads(uint8_t Drive) {
        for (const SectorRead& R : Reads) {
            std::vector<uint8_t> Buffer(size_t{R.Count} * 512);
            EXPECT_EQ(ReadSectors(Drives, Drive, R.First, R.Count, Buffer.data(), Buffer.size()),
                      R.Reads)
                << R.First << "+" << R.Count;
            if (R.Reads) {
                EXPECT_EQ(Buffer, FileBytes(Image, R.First * 512, Buffer.size())) << R.First;
            }
        }
    }

    TempFolder Folder;
    std::string Image;
    std::string ImageHash;
    DriveMap Drives;
    FaultyImage::Options Faults{.BadRanges = {{FirstBad * 512, LastBad * 512 + 511}}};
};

TEST_F(FaultyDisk, AnAttachedImageFailsOnlyOverItsBadSectors) {
    FaultyImage Served(Image, Faults);
    ASSERT_TRUE(Served.Mounted()) << Served.Error();
    const char Letter = AttachOrFail(Drives, Served.Path());
    ASSERT_NE(Letter, 0);
    const auto Drive = static_cast<uint8_t>(Letter - 'A' + 1);
    TDriveGeometry Geometry;
    ASSERT_TRUE(GetDriveGeometry(Drives, Drive, Geometry));
    EXPECT_EQ(Geometry.TotalSectors, Sectors);

    CheckReads(Drive);
    EXPECT_GE(Served.FailedReadCount(), 4u) << "each failing read reached the disk";

    // The disk goes away: every read fails, the good sectors too.
    ASSERT_TRUE(Served.Vanish(FaultyImage::VanishMode::NoDevice));
    std::vector<uint8_t> Buffer(512);
    EXPECT_FALSE(ReadSectors(Drives, Drive, 0, 1, Buffer.data(), Buffer.size()));
}

TEST_F(FaultyDisk, ALoopDeviceOverItFailsOnlyOverItsBadSectors) {
    FaultyImage Served(Image, Faults);
    ASSERT_TRUE(Served.Mounted()) << Served.Error();
    std::string Why;
    const std::string Loop = Served.AttachLoop(Why);
    if (Loop.empty()) GTEST_SKIP() << "no loop device over the served image: " << Why;
    Drives.Refresh();
    uint8_t Drive = 0;
    for (const MappedDrive& Mapped : Drives.Drives())
        if (Mapped.Path == Loop) Drive = static_cast<uint8_t>(Mapped.Letter - 'A' + 1);
    ASSERT_NE(Drive, 0) << Loop << " has a letter";
    TDriveGeometry Geometry;
    ASSERT_TRUE(GetDriveGeometry(Drives, Drive, Geometry));
    EXPECT_EQ(Geometry.TotalSectors, Sectors);
    CheckReads(Drive);
}

struct FailureCase {
    const char* Label;
    bool ShortReads;  // a failing request answers the bytes before the bad one
    std::optional<FaultyImage::VanishMode> Vanish;
    ReadFailure Failure;
    size_t Bytes;  // delivered before the failure
};

// Sectors 12..19 read in one go: over the bad sector 16 that is an unreadable range, with or
// without the sectors before it; the same read of a disk that went away, in each way it can,
// is the source gone.
TEST_F(FaultyDisk, AnImageFileSourceTellsABadRangeFromADiskThatWentAway) {
    const FailureCase Cases[] = {
        {"bad range", false, std::nullopt, ReadFailure::Unreadable, 0},
        {"bad range after good bytes", true, std::nullopt, ReadFailure::Unreadable, 4 * 512},
        {"no device", false, FaultyImage::VanishMode::NoDevice, ReadFailure::Gone, 0},
        {"no address", false, FaultyImage::VanishMode::NoAddress, ReadFailure::Gone, 0},
        {"emptied", false, FaultyImage::VanishMode::Empty, ReadFailure::Gone, 0},
        {"harness gone", false, FaultyImage::VanishMode::DaemonGone, ReadFailure::Gone, 0},
    };
    for (const FailureCase& Case : Cases) {
        SCOPED_TRACE(Case.Label);
        FaultyImage::Options Options = Faults;
        Options.ShortReads = Case.ShortReads;
        FaultyImage Served(Image, Options);
        ASSERT_TRUE(Served.Mounted()) << Served.Error();
        std::string Problem;
        auto Opened = ImageFileSource::Open(Served.Path(), 512, Problem);
        ASSERT_NE(Opened, nullptr) << Problem;
        std::vector<uint8_t> Buffer(8 * 512);
        SourceRead Read = Opened->ReadAt(0, Buffer.data(), Buffer.size());
        ASSERT_EQ(Read.Failure, ReadFailure::None) << "good sectors read";
        EXPECT_EQ(Buffer, FileBytes(Image, 0, Buffer.size()));
        if (Case.Vanish) {
            ASSERT_TRUE(Served.Vanish(*Case.Vanish));
            Read = Opened->ReadAt(0, Buffer.data(), Buffer.size());
        } else {
            Read = Opened->ReadAt(12 * 512, Buffer.data(), Buffer.size());
        }
        EXPECT_EQ(Read.Failure, Case.Failure);
        EXPECT_EQ(Read.Bytes, Case.Bytes);
        if (Case.Bytes > 0) {
            Buffer.resize(Case.Bytes);
            EXPECT_EQ(Buffer, FileBytes(Image, 12 * 512, Case.Bytes));
        }
        Opened.reset();  // let go of the served file before it is unmounted
    }
}

}  // namespace
