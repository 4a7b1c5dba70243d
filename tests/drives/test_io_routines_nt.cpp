// The NT-family read path and geometry, call by call, against a scripted fake of its disk
// services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "drives/DiskPlatform.h"
#include "drives/IORoutines.h"
#include "tests/drives/FailingSectorPlatform.h"
#include "tests/drives/FakeNtPlatform.h"

namespace {

// Drive numbers count from 1 for A, so 5 is E and 6 is F; SetUp gives the fake entries only for E
// and F, so drive 7 (G) has none.
constexpr uint8_t DriveE = 5;
constexpr uint8_t DriveF = 6;

// Each test starts with default drives E and F in the fake. ScopedDiskPlatform installs the fake
// for the fixture's lifetime, and TearDown runs the exit hooks so a handle cached by one test does
// not reach the next.
class NtReads : public ::testing::Test {
protected:
    void SetUp() override {
        Fake.Drives['E'] = FakeNtDrive{};
        Fake.Drives['F'] = FakeNtDrive{};
        IORoutinesStart();
    }
    void TearDown() override { IORoutinesRunExitHooks(); }

    FakeNtPlatform Fake;
    // Declared after Fake, so it is built from an already constructed fake and destroyed before
    // it.
    ScopedDiskPlatform Use{Fake};
};

// Compares the first Bytes bytes with the fake's pattern for disk offsets From onward, so each
// check shows where on the disk the bytes came from, not only how many arrived.
void ExpectPattern(const std::vector<uint8_t>& Buffer, uint64_t From, size_t Bytes) {
    ASSERT_GE(Buffer.size(), Bytes);
    for (size_t I = 0; I < Bytes; ++I)
        ASSERT_EQ(Buffer[I], PatternByte(From + I)) << "byte " << I << " of a read from " << From;
}

TEST_F(NtReads, SecondReadOfOneDriveReusesTheHandleAndItsGeometry) {
    std::vector<uint8_t> Buffer(512 * 4);
    ASSERT_TRUE(ReadSectors(DriveE, 10, 4, Buffer.data()));
    ASSERT_TRUE(ReadSectors(DriveE, 20, 4, Buffer.data()));
    // Access 0 marks the geometry query's open and GENERIC_READ the reading handle. Two reads of E
    // must give one of each, and the single close belongs to the geometry handle because the
    // reading handle stays cached.
    EXPECT_EQ(Fake.CountOf("CreateFile", GENERIC_READ), 1);
    EXPECT_EQ(Fake.CountOf("CreateFile", 0), 1) << "the geometry is read once per opening";
    EXPECT_EQ(Fake.CountOf("CloseHandle"), 1) << "only the geometry query's own handle is closed";
    ExpectPattern(Buffer, 20 * 512, Buffer.size());
}

TEST_F(NtReads, ReadOfAnotherDriveClosesTheOldHandleFirst) {
    std::vector<uint8_t> Buffer(512);
    ASSERT_TRUE(ReadSectors(DriveE, 0, 1, Buffer.data()));
    // Takes the handle of the first call recorded during E's read; the read of F must close
    // exactly that handle before it opens F.
    const DiskHandle OldHandle = Fake.Calls[0].Handle;
    Fake.Calls.clear();
    ASSERT_TRUE(ReadSectors(DriveF, 0, 1, Buffer.data()));
    ASSERT_GE(Fake.Calls.size(), 2u);
    EXPECT_EQ(Fake.Calls[0].What, "CloseHandle");
    EXPECT_EQ(Fake.Calls[0].Handle, OldHandle);
    EXPECT_EQ(Fake.Calls[1].What, "CreateFile");
    EXPECT_EQ(Fake.Calls[1].Name, "\\\\.\\F:");
    EXPECT_EQ(Fake.Calls[1].Access, GENERIC_READ);
    EXPECT_EQ(Fake.OpenHandles(), 1);
}

TEST_F(NtReads, SectorNumbersBeyondFourGibibytesSeekIn64Bits) {
    struct Case {
        uint32_t SectorSize;
        uint64_t FirstSector;
        uint64_t Position;
    };
    // Each position is FirstSector × SectorSize. 0x00800000 × 512 = 2^23 × 2^9 = 2^32, 0x100000001
    // × 512 = 0x20000000200, and 0x00100000 × 4096 = 2^32, so every one of these seeks needs more
    // than 32 bits.
    const Case Cases[] = {
        {512, 0x00800000, 4294967296ull},             // high part 1, low part 0
        {512, 0x1'0000'0001ull, 0x200'0000'0200ull},  // beyond 2^32 sectors (2 TiB)
        {4096, 0x00100000, 4294967296ull},
    };
    for (const Case& C : Cases) {
        Fake.Drives['E'].Geometry.BytesPerSector = C.SectorSize;
        Fake.Calls.clear();
        // Reinstalling the fake drops the cached handle, so the next read opens E again and picks
        // up the changed sector size.
        SetDiskPlatform(&Fake);  // reopen with the new sector size
        std::vector<uint8_t> Buffer(C.SectorSize);
        ASSERT_TRUE(ReadSectors(DriveE, C.FirstSector, 1, Buffer.data()));
        EXPECT_EQ(Fake.ValuesOf("SetFilePointer"), std::vector<uint64_t>{C.Position})
            << C.FirstSector;
        ExpectPattern(Buffer, C.Position, Buffer.size());
    }
}

TEST_F(NtReads, AnOffsetThatOverflowsFailsWithoutSeeking) {
    std::vector<uint8_t> Buffer(512);
    // UINT64_MAX / 256 times a 512-byte sector is about twice UINT64_MAX, so the byte offset
    // cannot be formed and the read must fail before any SetFilePointer call.
    EXPECT_FALSE(ReadSectors(DriveE, UINT64_MAX / 256, 1, Buffer.data()));
    EXPECT_EQ(Fake.CountOf("SetFilePointer"), 0);
}

TEST_F(NtReads, PiecesNeverExceedTheStagingBuffer) {
    struct Case {
        uint32_t SectorSize;
        uint16_t Count;
        std::vector<uint64_t> Pieces;
    };
    // The pieces show a 65536-byte limit. 512 × 200 = 102400 = 65536 + 36864; 2048 × 40 and 4096 ×
    // 20 are both 81920 = 65536 + 16384; a single 131072-byte sector needs two full pieces.
    const Case Cases[] = {
        {512, 200, {65536, 36864}},
        {512, 1, {512}},
        {512, 0, {0}},  // a zero count makes one read of zero bytes
        {2048, 40, {65536, 16384}},
        {4096, 20, {65536, 16384}},
        {131072, 1, {65536, 65536}},  // a sector larger than the buffer goes in parts
    };
    for (const Case& C : Cases) {
        Fake.Drives['E'].Geometry.BytesPerSector = C.SectorSize;
        SetDiskPlatform(&Fake);
        Fake.Calls.clear();
        // One extra byte filled with 0xEE sits right after the Count sectors and shows whether the
        // last piece wrote past them.
        std::vector<uint8_t> Buffer(size_t{C.SectorSize} * C.Count + 1, 0xEE);
        ASSERT_TRUE(ReadSectors(DriveE, 3, C.Count, Buffer.data()))
            << C.SectorSize << " x " << C.Count;
        EXPECT_EQ(Fake.ValuesOf("ReadFile"), C.Pieces) << C.SectorSize << " x " << C.Count;
        ExpectPattern(Buffer, uint64_t{3} * C.SectorSize, Buffer.size() - 1);
        EXPECT_EQ(Buffer.back(), 0xEE) << "nothing is written past Count sectors";
    }
}

// A platform that can fill any memory (Linux, through the page cache) gets the whole count
// in one read straight into the caller's buffer.
class DirectReadingFake : public FakeNtPlatform {
public:
    // Only this answer differs from FakeNtPlatform, and it alone turns the piecewise reads into a
    // single read of the whole count.
    bool ReadsIntoCallerMemory() const override { return true; }
};

TEST(NtDirectReads, TheWholeCountInOneRead) {
    DirectReadingFake Fake;
    Fake.Drives['E'] = FakeNtDrive{};
    ScopedDiskPlatform Use(Fake);
    for (const uint32_t SectorSize : {512u, 4096u}) {
        Fake.Drives['E'].Geometry.BytesPerSector = SectorSize;
        SetDiskPlatform(&Fake);
        Fake.Calls.clear();
        // 5000 sectors are 2560000 bytes at 512 or 20480000 at 4096, far above the 65536-byte
        // pieces seen in NtReads, yet one ReadFile of the full length is expected.
        std::vector<uint8_t> Buffer(size_t{SectorSize} * 5000 + 1, 0xEE);
        ASSERT_TRUE(ReadSectors(DriveE, 7, 5000, Buffer.data()));
        EXPECT_EQ(Fake.ValuesOf("ReadFile"), std::vector<uint64_t>{uint64_t{SectorSize} * 5000});
        ExpectPattern(Buffer, uint64_t{7} * SectorSize, Buffer.size() - 1);
        EXPECT_EQ(Buffer.back(), 0xEE);
    }
    // This test has no fixture, so it runs the exit hooks itself while its local fake is still
    // alive, closing the handle it left cached.
    IORoutinesRunExitHooks();
}

// The cached handle serves the drive only while the drive is what it was when it was opened.
TEST_F(NtReads, ACachedHandleIsReopenedWhenItsDriveChanged) {
    struct Case {
        const char* What;
        int Medium;           // the fake's medium number after the first read
        uint32_t SectorSize;  // and its sector size
        bool AskGeometry;     // GetDriveGeometry between the two reads
        bool Reopened;
    };
    // Only the first case keeps the handle. A changed medium number forces a reopen even at the
    // same sector size, and a larger sector size seen by a geometry query forces one on the same
    // medium. The seek to sector 2 always uses the current size: 2 × 512 = 1024, or 2 × 4096 =
    // 8192.
    const Case Cases[] = {
        {"nothing changed", 0, 512, true, false},
        {"another medium under the letter", 1, 512, false, true},
        {"another medium with larger sectors", 1, 4096, false, true},
        {"larger sectors, seen by a geometry query", 0, 4096, true, true},
    };
    for (const Case& C : Cases) {
        // Resetting the drive and reinstalling the fake makes each case start from a fresh open at
        // 512-byte sectors.
        Fake.Drives['E'] = FakeNtDrive{};
        SetDiskPlatform(&Fake);
        // Sized for two 4096-byte sectors, so both reads fit whatever size the case sets; the
        // fifth argument passes the buffer's length to ReadSectors.
        std::vector<uint8_t> Buffer(4096 * 2);
        ASSERT_TRUE(ReadSectors(DriveE, 2, 2, Buffer.data(), Buffer.size())) << C.What;
        Fake.Drives['E'].Medium = C.Medium;
        Fake.Drives['E'].Geometry.BytesPerSector = C.SectorSize;
        Fake.Calls.clear();
        TDriveGeometry Geometry;
        if (C.AskGeometry) {
            ASSERT_TRUE(GetDriveGeometry(DriveE, Geometry));
            EXPECT_EQ(Geometry.BytesPerSector, C.SectorSize) << C.What;
        }
        ASSERT_TRUE(ReadSectors(DriveE, 2, 2, Buffer.data(), Buffer.size())) << C.What;
        EXPECT_EQ(Fake.CountOf("CreateFile", GENERIC_READ), C.Reopened ? 1 : 0) << C.What;
        EXPECT_EQ(Fake.ValuesOf("SetFilePointer"), std::vector<uint64_t>{2ull * C.SectorSize})
            << C.What;
        EXPECT_EQ(Fake.OpenHandles(), 1) << C.What << ": the old handle is closed";
    }
}

TEST_F(NtReads, AReadNeverWritesPastTheCallersBuffer) {
    struct Case {
        uint32_t SectorSize;
        uint16_t Count;
        size_t BufferBytes;
        bool Read;
    };
    // The bytes needed are SectorSize × Count. 512 × 4 = 2048 fits in 2048 but not in 2047, one
    // 4096-byte sector does not fit in 2048, zero sectors fit in zero bytes, and 2048 × 200 =
    // 409600 fits exactly. A read that does not fit must fail before any ReadFile.
    const Case Cases[] = {
        {512, 4, 2048, true},  {512, 4, 2047, false}, {4096, 1, 2048, false},
        {4096, 1, 4096, true}, {512, 0, 0, true},     {2048, 200, 409600, true},
    };
    for (const Case& C : Cases) {
        Fake.Drives['E'].Geometry.BytesPerSector = C.SectorSize;
        // A changed medium number makes the next read reopen E, so the new sector size takes
        // effect without reinstalling the fake.
        Fake.Drives['E'].Medium++;  // the drive the handle was opened for has gone
        Fake.Calls.clear();
        std::vector<uint8_t> Buffer(
            std::min<size_t>(C.BufferBytes, size_t{C.SectorSize} * C.Count) + 1, 0xEE);
        EXPECT_EQ(ReadSectors(DriveE, 1, C.Count, Buffer.data(), C.BufferBytes), C.Read)
            << C.SectorSize << " x " << C.Count << " into " << C.BufferBytes;
        if (!C.Read) {
            EXPECT_EQ(Fake.CountOf("ReadFile"), 0);
            EXPECT_EQ(Buffer, std::vector<uint8_t>(Buffer.size(), 0xEE));
        }
        EXPECT_EQ(Buffer.back(), 0xEE);
    }
}

TEST_F(NtReads, AFailedPieceKeepsTheEarlierPiecesAndTheHandle) {
    // 300 × 512 = 153600 bytes would be read in pieces of 65536, 65536 and 22528. The checks below
    // show the second ReadFile failing, so only the first 65536 bytes are filled.
    Fake.FailReadCall = 1;
    std::vector<uint8_t> Buffer(512 * 300, 0xEE);
    EXPECT_FALSE(ReadSectors(DriveE, 0, 300, Buffer.data()));
    ExpectPattern(Buffer, 0, 65536);
    EXPECT_EQ(Buffer[65536], 0xEE);
    EXPECT_EQ(Buffer.back(), 0xEE);
    EXPECT_EQ(Fake.OpenHandles(), 1);
    EXPECT_EQ(Fake.CountOf("ReadFile"), 2) << "the read stops at the first failed piece";

    ASSERT_TRUE(ReadSectors(DriveE, 0, 1, Buffer.data()));
    EXPECT_EQ(Fake.CountOf("CreateFile", GENERIC_READ), 1)
        << "a failed read does not drop the handle";
}

TEST_F(NtReads, ADriveWithoutAnswerOrGeometryCannotBeRead) {
    std::vector<uint8_t> Buffer(512);
    EXPECT_FALSE(ReadSectors(7, 0, 1, Buffer.data())) << "no drive G";
    Fake.Drives['E'].GeometryAnswers = false;
    EXPECT_FALSE(ReadSectors(DriveE, 0, 1, Buffer.data())) << "no sector size known";
    EXPECT_EQ(Fake.CountOf("ReadFile"), 0);

    // A drive read before does not lend its sector size to one whose geometry fails.
    Fake.Drives['E'].GeometryAnswers = true;
    ASSERT_TRUE(ReadSectors(DriveE, 0, 1, Buffer.data()));
    Fake.Drives['F'].GeometryAnswers = false;
    // F's geometry fails, so the 512 bytes per sector learned on E must not be used for F. The
    // single ReadFile counted is the earlier read of E.
    EXPECT_FALSE(ReadSectors(DriveF, 0, 1, Buffer.data()));
    EXPECT_EQ(Fake.CountOf("ReadFile"), 1);
}

TEST_F(NtReads, WriteAccessIsNeverAsked) {
    std::vector<uint8_t> Buffer(512 * 8);
    TDriveGeometry Geometry;
    ReadSectors(DriveE, 0, 8, Buffer.data());
    GetDriveGeometry(DriveF, Geometry);
    ReadSectors(DriveF, 0, 8, Buffer.data());
    ASSERT_GT(Fake.CountOf("CreateFile"), 0);
    // Geometry queries open with access 0 and reads with GENERIC_READ; the count check below rules
    // out any other access value.
    for (const auto& Call : Fake.Calls)
        if (Call.What == "CreateFile") {
            EXPECT_EQ(Call.Access & GENERIC_WRITE, 0u) << Call.Name;
        }
    EXPECT_EQ(Fake.CountOf("CreateFile"),
              Fake.CountOf("CreateFile", GENERIC_READ) + Fake.CountOf("CreateFile", 0));
}

TEST_F(NtReads, TheExitHookClosesTheCachedHandle) {
    std::vector<uint8_t> Buffer(512);
    ASSERT_TRUE(ReadSectors(DriveE, 0, 1, Buffer.data()));
    EXPECT_EQ(Fake.OpenHandles(), 1);
    IORoutinesRunExitHooks();
    EXPECT_EQ(Fake.OpenHandles(), 0);
    // After the hooks run, every open, whether for a geometry query or for reading, has been
    // matched by exactly one close.
    EXPECT_EQ(Fake.CountOf("CreateFile", 0) + Fake.CountOf("CreateFile", GENERIC_READ),
              Fake.CountOf("CloseHandle"));
}

TEST_F(NtReads, TheNtFamilyNeverOpensTheOlderFamilysDevice) {
    // This test makes no call itself, so the only calls present are those made since the fake was
    // installed, through IORoutinesStart in SetUp.
    for (const auto& Call : Fake.Calls) EXPECT_NE(Call.Name, "\\\\.\\vwin32");
    EXPECT_EQ(Fake.CountOf("MessageBox"), 0);
}

class NtGeometry : public NtReads {};

TEST_F(NtGeometry, MediaTypesGiveKindAndRemovable) {
    struct Case {
        uint32_t MediaType;
        uint16_t Kind;
        uint16_t Removable;
    };
    // The presets 77 and 9 show which fields get written: every listed type sets Removable, while
    // type 23 leaves MediaKind at 77.
    const Case Cases[] = {
        {0, mkUnknown, 0}, {1, mkFloppy, 1},  {10, mkFloppy, 1}, {11, mkRemovable, 1},
        {12, mkFixed, 0},  {13, mkFloppy, 1}, {22, mkFloppy, 1}, {23, 77, 0},  // left as it was
    };
    for (const Case& C : Cases) {
        Fake.Drives['E'].Geometry.MediaType = C.MediaType;
        TDriveGeometry Geometry;
        Geometry.MediaKind = 77;
        Geometry.Removable = 9;
        ASSERT_TRUE(GetDriveGeometry(DriveE, Geometry)) << C.MediaType;
        EXPECT_EQ(Geometry.MediaKind, C.Kind) << C.MediaType;
        EXPECT_EQ(Geometry.Removable, C.Removable) << C.MediaType;
        EXPECT_EQ(Geometry.BytesPerSector, 512u);
    }
    EXPECT_EQ(Fake.OpenHandles(), 0) << "the geometry query closes its own handle";
}

TEST_F(NtGeometry, SectorCountCoversTheExactLengthWhereKnownElseIsTheWhole64BitProduct) {
    struct Case {
        int64_t Cylinders;
        uint32_t Heads, SectorsPerTrack, SectorSize;
        int64_t Length;
        uint64_t TotalSectors;
        uint32_t CylindersField;
    };
    // With an unknown length (-1) the count is the product, 1000 × 16 × 63 = 1008000. A known
    // length overrides it, and a partial sector counts as whole, so 1008007 × 512 + 100 bytes give
    // 1008008. 600000 × 255 × 63 = 9639000000 is past 2^32. Cylinders 0x100000002 leaves 2 in the
    // 32-bit field while TotalSectors keeps the full value.
    const Case Cases[] = {
        {1000, 16, 63, 512, -1, 1008000, 1000},
        {1000, 16, 63, 512, 1008000 * 512 + 7 * 512, 1008007, 1000},  // partial last cylinder
        {1000, 16, 63, 512, 1008007 * 512 + 100, 1008008, 1000},      // a last sector held in part
        {600000, 255, 63, 512, -1, 600000ull * 255 * 63, 600000},     // beyond 2^32 sectors
        {0x1'0000'0002ll, 1, 1, 512, -1, 0x1'0000'0002ull, 2},  // the field keeps the low 32 bits
        {2000, 255, 63, 4096, 32131000ll * 4096, 32131000, 2000},
    };
    for (const Case& C : Cases) {
        auto& Drive = Fake.Drives['E'];
        Drive.Geometry =
            DISK_GEOMETRY{C.Cylinders, MEDIA_TYPE_FIXED, C.Heads, C.SectorsPerTrack, C.SectorSize};
        Drive.Length = C.Length;
        TDriveGeometry Geometry;
        ASSERT_TRUE(GetDriveGeometry(DriveE, Geometry));
        EXPECT_EQ(Geometry.TotalSectors, C.TotalSectors) << C.Cylinders;
        // SizeBytes carries the length only when the length is positive; otherwise it is 0.
        EXPECT_EQ(Geometry.SizeBytes, C.Length > 0 ? static_cast<uint64_t>(C.Length) : 0u);
        EXPECT_EQ(Geometry.Cylinders, C.CylindersField);
        EXPECT_EQ(Geometry.TracksPerCylinder, C.Heads);
        EXPECT_EQ(Geometry.SectorsPerTrack, C.SectorsPerTrack);
        EXPECT_EQ(Geometry.BytesPerSector, C.SectorSize);
    }
}

TEST_F(NtGeometry, FailureLeavesTheCallersRecordUntouched) {
    TDriveGeometry Geometry;
    Geometry.TotalSectors = 1234;
    Geometry.BytesPerSector = 99;
    Geometry.MediaKind = mkFloppy;
    EXPECT_FALSE(GetDriveGeometry(7, Geometry)) << "no drive G";
    Fake.Drives['E'].GeometryAnswers = false;
    EXPECT_FALSE(GetDriveGeometry(DriveE, Geometry));
    EXPECT_EQ(Geometry.TotalSectors, 1234u);
    EXPECT_EQ(Geometry.BytesPerSector, 99u);
    EXPECT_EQ(Geometry.MediaKind, mkFloppy);
    EXPECT_EQ(Fake.OpenHandles(), 0);
}

TEST_F(NtGeometry, CdRomIsRemovableWith2048ByteSectors) {
    auto& Drive = Fake.Drives['E'];
    Drive.CdRom = true;
    Drive.GeometryAnswers = false;  // a CD-ROM is not asked for cylinders

    TDriveGeometry Geometry;
    // Nonzero presets show that the CD-ROM path writes zeros into the cylinder and sector fields
    // rather than leaving them as they were.
    Geometry.Cylinders = 5;
    Geometry.TotalSectors = 5;
    ASSERT_TRUE(GetDriveGeometry(DriveE, Geometry));
    EXPECT_EQ(Geometry.MediaKind, mkCDROM);
    EXPECT_EQ(Geometry.Removable, 1);
    EXPECT_EQ(Geometry.BytesPerSector, 2048u);
    EXPECT_EQ(Geometry.TotalSectors, 0u) << "no length known";
    EXPECT_EQ(Geometry.Cylinders, 0u);
    EXPECT_EQ(Geometry.TracksPerCylinder, 0u);
    for (const auto& Call : Fake.Calls)
        if (Call.What == "DeviceIoControl") {
            EXPECT_NE(Call.Value, IOCTL_DISK_GET_DRIVE_GEOMETRY);
        }

    // A disc whose length is known is scanned to its end.
    Drive.Length = 2048 * 333000ll;
    ASSERT_TRUE(GetDriveGeometry(DriveE, Geometry));
    EXPECT_EQ(Geometry.TotalSectors, 333000u);

    std::vector<uint8_t> Buffer(2048 * 2);
    ASSERT_TRUE(ReadSectors(DriveE, 16, 2, Buffer.data()));
    // On a disc with 2048-byte sectors, sector 16 starts at byte 32768.
    EXPECT_EQ(Fake.ValuesOf("SetFilePointer"), std::vector<uint64_t>{16 * 2048});
    ExpectPattern(Buffer, 16 * 2048, Buffer.size());
}

}  // namespace
