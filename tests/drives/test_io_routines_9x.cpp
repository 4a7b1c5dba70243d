// The 95/98 family's paths against a scripted fake of its disk services: which read service
// the version picks, the registers and packets of each call, the carry flag, and the two
// get-device-parameters calls behind the geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "drives/IORoutines.h"
#include "tests/drives/FailingSectorPlatform.h"
#include "tests/drives/FakeWin9xPlatform.h"

namespace {

// Drive numbers here are 1-based with A as 1, so C is 3.
constexpr uint8_t DriveC = 3;
using Fake9x = FakeWin9xPlatform;

// Each byte is I * 7 + I / 512, so sectors differ from one another. A read from the wrong offset
// then fails the comparison.
std::vector<uint8_t> NumberedDisk(size_t Sectors) {
    std::vector<uint8_t> Disk(Sectors * 512);
    for (size_t I = 0; I < Disk.size(); ++I) Disk[I] = static_cast<uint8_t>(I * 7 + I / 512);
    return Disk;
}

// Platform, Major and Minor are the version numbers the fake reports. ServicePack is its extra
// version text.
struct FamilyCase {
    uint32_t Platform, Major, Minor;
    const char* ServicePack;
    uint32_t ReadService;  // VWIN32 code of the read; 0: the NT path, VWIN32 never opened
};

class FamilyDetection : public ::testing::TestWithParam<FamilyCase> {};

// Sectors 8 to 11 are read. On the 95/98 paths this must be one service call with the expected
// code, yielding the bytes at offset 8 * 512. VWIN32 must be opened once and closed by the exit
// hook.
TEST_P(FamilyDetection, PicksTheReadService) {
    const FamilyCase& C = GetParam();
    Fake9x Fake(C.Platform, C.Major, C.Minor, C.ServicePack);
    Fake.Disk = NumberedDisk(64);
    ScopedDiskPlatform Use(Fake);
    IORoutinesStart();
    std::vector<uint8_t> Buffer(512 * 4);
    const bool Read = ReadSectors(DriveC, 8, 4, Buffer.data());
    IORoutinesRunExitHooks();

    // On the NT path the fake records no service call, and VWIN32 is never opened.
    if (C.ReadService == 0) {
        EXPECT_TRUE(Fake.Calls.empty());
        EXPECT_EQ(std::count(Fake.OpenedNames.begin(), Fake.OpenedNames.end(), "\\\\.\\vwin32"), 0);
    } else {
        EXPECT_TRUE(Read);
        ASSERT_EQ(Fake.Calls.size(), 1u);
        EXPECT_EQ(Fake.Calls[0].Code, C.ReadService);
        EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Fake.Disk.begin() + 8 * 512));
        EXPECT_EQ(Fake.OpenedNames, std::vector<std::string>{"\\\\.\\vwin32"});
        EXPECT_EQ(Fake.Closed, 1) << "the exit hook closes VWIN32";
    }
}

// With version 4.0, only a service-pack text of exactly "B" after trimming spaces and control
// characters picks DRIVEINFO. "C", lower-case "b", "BB" and an empty text fall back to INT25.
// Minor 10 and 90 pick DRIVEINFO whatever the text. Platform 0 also takes these paths, and
// platform 2 takes the NT path.
INSTANTIATE_TEST_SUITE_P(
    Versions, FamilyDetection,
    ::testing::Values(FamilyCase{1, 4, 0, " B", VWIN32_DIOC_DOS_DRIVEINFO},  // 95 OSR2
                      FamilyCase{1, 4, 0, "B\r\n",
                                 VWIN32_DIOC_DOS_DRIVEINFO},  // control characters trimmed
                      FamilyCase{1, 4, 0, " C", VWIN32_DIOC_DOS_INT25},
                      FamilyCase{1, 4, 0, " b", VWIN32_DIOC_DOS_INT25},  // case-sensitive
                      FamilyCase{1, 4, 0, "", VWIN32_DIOC_DOS_INT25},    // first 95
                      FamilyCase{1, 4, 0, "BB", VWIN32_DIOC_DOS_INT25},
                      FamilyCase{1, 4, 10, "", VWIN32_DIOC_DOS_DRIVEINFO},     // 98
                      FamilyCase{1, 4, 90, " A ", VWIN32_DIOC_DOS_DRIVEINFO},  // Me
                      FamilyCase{0, 4, 10, "", VWIN32_DIOC_DOS_INT25},  // not NT: the 95/98 paths
                      FamilyCase{2, 5, 1, "Service Pack 3", 0}));

// NT systems take the NT path even with the other family's service-pack text.
TEST(FamilyDetectionNt, NeverOpensVWin32) {
    // The " B" text would pick DRIVEINFO on the other family; NT must ignore it.
    Fake9x Fake(VER_PLATFORM_WIN32_NT, 4, 0, " B");
    ScopedDiskPlatform Use(Fake);
    IORoutinesStart();
    TDriveGeometry Geometry;
    EXPECT_FALSE(GetDriveGeometry(DriveC, Geometry)) << "the fake has no NT devices";
    EXPECT_EQ(std::count(Fake.OpenedNames.begin(), Fake.OpenedNames.end(), "\\\\.\\vwin32"), 0);
    EXPECT_TRUE(Fake.Calls.empty());
    // No warning box either: the NT path does not go looking for VWIN32 at all.
    EXPECT_TRUE(Fake.Boxes.empty());
    IORoutinesRunExitHooks();
}

// Start builds a fresh fake, with the minor version choosing the read service, installs it and
// starts the routines.
class Win9xReads : public ::testing::Test {
protected:
    void Start(uint32_t Minor) {
        Fake = std::make_unique<Fake9x>(VER_PLATFORM_WIN32_WINDOWS, 4, Minor, "");
        Fake->Disk = NumberedDisk(128);
        Use = std::make_unique<ScopedDiskPlatform>(*Fake);
        IORoutinesStart();
    }
    // Exit hooks run while the fake is still installed, so the VWIN32 close they make reaches the
    // fake. The fake is then uninstalled.
    void TearDown() override {
        IORoutinesRunExitHooks();
        Use.reset();
    }
    std::unique_ptr<Fake9x> Fake;
    std::unique_ptr<ScopedDiskPlatform> Use;
};

// Minor version 0 with no service-pack text picks the INT25 service.
TEST_F(Win9xReads, Int25PacketAndRegisters) {
    Start(0);
    std::vector<uint8_t> Buffer(512 * 100);
    ASSERT_TRUE(ReadSectors(DriveC, 20, 100, Buffer.data()));
    // All 100 sectors must go in one call, not be split.
    ASSERT_EQ(Fake->Calls.size(), 1u) << "the whole count in one service call";
    const auto& Call = Fake->Calls[0];
    EXPECT_EQ(Call.Code, VWIN32_DIOC_DOS_INT25);
    // EAX carries a 0-based drive here (A = 0), unlike the 1-based DriveC.
    EXPECT_EQ(Call.Registers.reg_EAX, 2u) << "drive C as 2: A = 0";
    EXPECT_EQ(Call.Registers.reg_ECX, 0xFFFFu);
    EXPECT_EQ(Call.Registers.reg_EDX, 0u);
    EXPECT_EQ(Call.Registers.reg_ESI, 0u);
    EXPECT_EQ(Call.Registers.reg_EDI, 0u);
    // The packet holds the start sector and count exactly as given: 20 and 100.
    EXPECT_EQ(Call.PacketStart, 20u);
    EXPECT_EQ(Call.PacketCount, 100u);
    EXPECT_TRUE(Call.BufferKnown);
    EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Fake->Disk.begin() + 20 * 512));
}

// Minor version 10 picks DRIVEINFO, which takes the drive 1-based in EDX and the read direction in
// ESI.
TEST_F(Win9xReads, Fat32ReadPacketAndRegisters) {
    Start(10);
    std::vector<uint8_t> Buffer(512 * 3);
    ASSERT_TRUE(ReadSectors(DriveC, 5, 3, Buffer.data()));
    ASSERT_EQ(Fake->Calls.size(), 1u);
    const auto& Call = Fake->Calls[0];
    EXPECT_EQ(Call.Code, VWIN32_DIOC_DOS_DRIVEINFO);
    EXPECT_EQ(Call.Registers.reg_EAX, 0x7305u);
    EXPECT_EQ(Call.Registers.reg_ECX, 0xFFFFFFFFu);
    EXPECT_EQ(Call.Registers.reg_EDX, uint32_t{DriveC}) << "1 = A";
    EXPECT_EQ(Call.Registers.reg_ESI, 0u) << "0 = read";
    EXPECT_EQ(Call.PacketStart, 5u);
    EXPECT_EQ(Call.PacketCount, 3u);
    EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Fake->Disk.begin() + 5 * 512));
}

// For each service, a service call that fails and a call that succeeds but sets carry must both
// make the read fail. The call is still made once each time. Each case starts a new fake and tears
// it down itself.
TEST_F(Win9xReads, CarryOrAFailedCallIsAFailedRead) {
    struct Case {
        uint32_t Minor;
        bool CallSucceeds, Carry;
    };
    for (const Case C : {Case{0, true, true}, Case{0, false, false}, Case{10, true, true},
                         Case{10, false, false}}) {
        Start(C.Minor);
        Fake->ReadCallSucceeds = C.CallSucceeds;
        Fake->ReadCarry = C.Carry;
        std::vector<uint8_t> Buffer(512, 0xEE);
        EXPECT_FALSE(ReadSectors(DriveC, 0, 1, Buffer.data()))
            << C.Minor << C.CallSucceeds << C.Carry;
        EXPECT_EQ(Fake->Calls.size(), 1u);
        IORoutinesRunExitHooks();
        Use.reset();
    }
}

// Sector 2^32 does not fit the packet's 32-bit start field. The read is refused before any service
// call, rather than being truncated to sector 0.
TEST_F(Win9xReads, SectorsBeyondThe32BitPacketFailWithoutACall) {
    Start(10);
    std::vector<uint8_t> Buffer(512);
    EXPECT_FALSE(ReadSectors(DriveC, 0x1'0000'0000ull, 1, Buffer.data()));
    EXPECT_TRUE(Fake->Calls.empty());
}

// The services write whole sectors of the medium now in the drive: with the caller's buffer
// size given, its geometry is asked first and a read that would not fit is never sent.
TEST_F(Win9xReads, AReadThatWouldNotFitTheBufferIsNotSent) {
    // Params takes device type, attributes, cylinders, bytes per sector, total, sectors per track,
    // heads and huge count. This medium has 2048-byte sectors, so 3 sectors (6144 bytes) exceed
    // the 4096-byte buffer.
    Start(10);
    const Fake9x::ParamsAnswer Medium{true, false, Fake9x::Params(6, 0, 100, 2048, 0, 32, 2, 0)};
    std::vector<uint8_t> Buffer(4096, 0xEE);
    Fake->ParamsAnswers = {Medium, Medium};
    EXPECT_FALSE(ReadSectors(DriveC, 0, 3, Buffer.data(), Buffer.size()));
    // With no geometry answers, the sector size is unknown, so no read is sent.
    Fake->ParamsAnswers = {};
    EXPECT_FALSE(ReadSectors(DriveC, 0, 1, Buffer.data(), Buffer.size())) << "no sector size";
    // Only geometry calls were made so far, and the buffer still holds its 0xEE fill.
    for (const auto& Call : Fake->Calls) EXPECT_EQ(Call.Code, VWIN32_DIOC_DOS_IOCTL);
    EXPECT_EQ(Buffer, std::vector<uint8_t>(4096, 0xEE));

    Fake->ParamsAnswers = {Medium, Medium};
    // 2 sectors of 2048 bytes fill the 4096-byte buffer exactly, so the read is sent with count 2.
    EXPECT_TRUE(ReadSectors(DriveC, 0, 2, Buffer.data(), Buffer.size()));
    EXPECT_EQ(Fake->Calls.back().Code, VWIN32_DIOC_DOS_DRIVEINFO);
    EXPECT_EQ(Fake->Calls.back().PacketCount, 2u);
}

// A read and a geometry query together exercise every service call the routines make. None may use
// the absolute-write code.
TEST_F(Win9xReads, AnAbsoluteWriteIsNeverSent) {
    Start(10);
    std::vector<uint8_t> Buffer(512 * 4);
    TDriveGeometry Geometry;
    ReadSectors(DriveC, 0, 4, Buffer.data());
    GetDriveGeometry(DriveC, Geometry);
    ASSERT_FALSE(Fake->Calls.empty());
    for (const auto& Call : Fake->Calls) {
        EXPECT_NE(Call.Code, VWIN32_DIOC_DOS_INT26);
    }
}

// When VWIN32 cannot be opened, Start shows exactly one warning. Later calls fail without another
// box. The exit hook closes nothing, since nothing was opened.
TEST(Win9xStart, MissingVWin32WarnsOnceAndEveryCallFails) {
    Fake9x Fake(VER_PLATFORM_WIN32_WINDOWS, 4, 10, "");
    Fake.VWin32Opens = false;
    ScopedDiskPlatform Use(Fake);
    IORoutinesStart();
    ASSERT_EQ(Fake.Boxes.size(), 1u);
    EXPECT_EQ(Fake.Boxes[0].Text, "Error loading \"VWIN32.VXD (INT25/26)\"");
    EXPECT_EQ(Fake.Boxes[0].Caption, "Error");
    EXPECT_EQ(Fake.Boxes[0].Type, MB_ICONWARNING);
    std::vector<uint8_t> Buffer(512);
    TDriveGeometry Geometry;
    EXPECT_FALSE(ReadSectors(DriveC, 0, 1, Buffer.data()));
    EXPECT_FALSE(GetDriveGeometry(DriveC, Geometry));
    EXPECT_EQ(Fake.Boxes.size(), 1u);
    IORoutinesRunExitHooks();
    EXPECT_EQ(Fake.Closed, 0);
}

// An answer is whether the call succeeds, whether carry comes back set, and the parameter block
// returned.
class Win9xGeometry : public Win9xReads {
protected:
    static Fake9x::ParamsAnswer Answer(const std::array<uint8_t, DEVICEPARAMS_SIZE>& Block,
                                       bool Succeeds = true, bool Carry = false) {
        return {Succeeds, Carry, Block};
    }
};

// Both parameter calls use the same registers with carry set beforehand. The first asks about the
// medium now in the drive, the second about the device's defaults. Total and huge are 0 here, so
// the count is the product 1023 * 255 * 63 = 16434495.
TEST_F(Win9xGeometry, TwoParameterCallsMediumFirstThenDefaults) {
    Start(10);
    const auto Block = Fake9x::Params(5, 1, 1023, 512, 0, 63, 255, 0);
    Fake->ParamsAnswers = {Answer(Block), Answer(Block)};
    TDriveGeometry Geometry;
    ASSERT_TRUE(GetDriveGeometry(DriveC, Geometry));
    ASSERT_EQ(Fake->Calls.size(), 2u);
    for (size_t I = 0; I < 2; ++I) {
        const auto& Call = Fake->Calls[I];
        EXPECT_EQ(Call.Code, VWIN32_DIOC_DOS_IOCTL);
        EXPECT_EQ(Call.Registers.reg_EAX, 0x440Du);
        EXPECT_EQ(Call.Registers.reg_EBX, uint32_t{DriveC});
        EXPECT_EQ(Call.Registers.reg_ECX, 0x0860u);
        EXPECT_EQ(Call.Registers.reg_Flags, CARRY_FLAG) << "carry preset";
    }
    EXPECT_EQ(Fake->Calls[0].SpecialFunctions, 1) << "the medium now in the drive";
    EXPECT_EQ(Fake->Calls[1].SpecialFunctions, 0) << "the device's defaults";
    EXPECT_EQ(Geometry.TotalSectors, 1023u * 255 * 63);
    EXPECT_EQ(Geometry.BytesPerSector, 512u);
    EXPECT_EQ(Geometry.Cylinders, 1023u);
    EXPECT_EQ(Geometry.TracksPerCylinder, 255u);
    EXPECT_EQ(Geometry.SectorsPerTrack, 63u);
    EXPECT_EQ(Geometry.MediaKind, mkFixed);
    EXPECT_EQ(Geometry.Removable, 0);
}

// The result follows the second call alone, and both calls are always made. Values are still
// written from whichever call answered: "first answers, second fails" returns false yet leaves
// 201600 sectors of 1024 bytes. "Both fail" zeroes the count and size. Cylinders stay at 7 on
// every failure. With both answering, the larger count wins (200 * 63 * 16 = 201600 over 100800).
TEST_F(Win9xGeometry, TheSecondCallDecides) {
    const auto Small = Fake9x::Params(5, 1, 100, 512, 0, 63, 16, 0);
    const auto Large = Fake9x::Params(5, 1, 200, 1024, 0, 63, 16, 0);
    struct Case {
        const char* Name;
        std::vector<Fake9x::ParamsAnswer> Answers;
        bool Result;
        uint64_t TotalSectors;
        uint32_t BytesPerSector;
    };
    const Case Cases[] = {
        {"first fails, second answers",
         {Answer(Small, false), Answer(Small)},
         true,
         100 * 63 * 16,
         512},
        {"first carries, second answers",
         {Answer(Small, true, true), Answer(Small)},
         true,
         100 * 63 * 16,
         512},
        {"first answers, second fails",
         {Answer(Large), Answer(Small, false)},
         false,
         200 * 63 * 16,
         1024},
        {"first answers, second carries",
         {Answer(Large), Answer(Small, true, true)},
         false,
         200 * 63 * 16,
         1024},
        {"both fail", {Answer(Large, false), Answer(Large, false)}, false, 0, 0},
        {"the larger of both counts", {Answer(Large), Answer(Small)}, true, 200 * 63 * 16, 1024},
    };
    for (const Case& C : Cases) {
        Start(10);
        Fake->ParamsAnswers.assign(C.Answers.begin(), C.Answers.end());
        TDriveGeometry Geometry;
        // Presets show which fields a call overwrites and which it leaves alone.
        Geometry.TotalSectors = 999999;
        Geometry.BytesPerSector = 4096;
        Geometry.Cylinders = 7;
        EXPECT_EQ(GetDriveGeometry(DriveC, Geometry), C.Result) << C.Name;
        EXPECT_EQ(Fake->Calls.size(), 2u) << C.Name;
        EXPECT_EQ(Geometry.TotalSectors, C.TotalSectors) << C.Name;
        EXPECT_EQ(Geometry.BytesPerSector, C.BytesPerSector) << C.Name;
        if (!C.Result) {
            EXPECT_EQ(Geometry.Cylinders, 7u) << C.Name << ": other fields untouched";
        }
        IORoutinesRunExitHooks();
        Use.reset();
    }
}

// The count is the largest of cylinders * heads * sectors per track, the 16-bit total, and the
// huge field. A floppy gives 80 * 18 * 2 = 2880. A product of 10080 loses to 4000000, and one of
// 1000 loses to 30000. 65535^3 exceeds 2^32 and must be kept in 64 bits.
TEST_F(Win9xGeometry, SectorCountIsTheLargestOfProductTotalAndHuge) {
    struct Case {
        uint16_t Cylinders, Total, Spt, Heads;
        uint32_t Huge;
        uint64_t Expected;
    };
    const Case Cases[] = {
        {80, 2880, 18, 2, 0, 2880},         // a floppy: product and total agree
        {10, 0, 63, 16, 4000000, 4000000},  // the huge field beats the product
        {1000, 30000, 1, 1, 0, 30000},      // the 16-bit total beats the product
        {65535, 0, 65535, 65535, 0, 65535ull * 65535 * 65535},  // kept whole beyond 2^32
    };
    for (const Case& C : Cases) {
        Start(10);
        const auto Block = Fake9x::Params(5, 1, C.Cylinders, 512, C.Total, C.Spt, C.Heads, C.Huge);
        Fake->ParamsAnswers = {Answer(Block), Answer(Block)};
        TDriveGeometry Geometry;
        ASSERT_TRUE(GetDriveGeometry(DriveC, Geometry));
        EXPECT_EQ(Geometry.TotalSectors, C.Expected)
            << C.Cylinders << "/" << C.Total << "/" << C.Huge;
        IORoutinesRunExitHooks();
        Use.reset();
    }
}

// Types 0, 4, 7 and 8 are floppies, 5 is fixed, and 6 and 9 are removable with attributes 0 but
// unknown with 1. Types 10 and 200 leave the preset kind 77 as it was. In every case Removable is
// 1 when Attributes is 0 and 0 when it is 1, so the preset 5 is always overwritten.
TEST_F(Win9xGeometry, DeviceTypeTable) {
    struct Case {
        uint8_t DeviceType;
        uint16_t Attributes;
        uint16_t Kind;
        uint16_t Removable;
    };
    const Case Cases[] = {
        {0, 0, mkFloppy, 1},  {4, 0, mkFloppy, 1},    {7, 0, mkFloppy, 1},  {8, 1, mkFloppy, 0},
        {5, 1, mkFixed, 0},   {6, 0, mkRemovable, 1}, {6, 1, mkUnknown, 0}, {9, 0, mkRemovable, 1},
        {9, 1, mkUnknown, 0}, {10, 0, 77, 1},         {200, 1, 77, 0},  // left as it was
    };
    for (const Case& C : Cases) {
        Start(10);
        const auto Block = Fake9x::Params(C.DeviceType, C.Attributes, 80, 512, 2880, 18, 2, 0);
        Fake->ParamsAnswers = {Answer(Block), Answer(Block)};
        TDriveGeometry Geometry;
        Geometry.MediaKind = 77;
        Geometry.Removable = 5;
        ASSERT_TRUE(GetDriveGeometry(DriveC, Geometry));
        EXPECT_EQ(Geometry.MediaKind, C.Kind) << int{C.DeviceType} << "/" << C.Attributes;
        EXPECT_EQ(Geometry.Removable, C.Removable) << int{C.DeviceType} << "/" << C.Attributes;
        IORoutinesRunExitHooks();
        Use.reset();
    }
}

}  // namespace
