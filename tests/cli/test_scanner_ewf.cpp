// Expert Witness (E01) images: a FAT card image made at test time, acquired into a set of
// several segments by ewfacquire, scans to the same files as the raw image. A set with a
// segment missing, cut short or damaged is refused with a clear error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cli/ScannerProcess.h"

namespace {

class ScannerEwf : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Shell("command -v ewfacquire && command -v mkfs.vfat && command -v mcopy")) return;
        Work = std::make_unique<WorkFolder>();
        const std::string Files = *Work / "files";
        // Random bytes do not compress: a set of 1 MiB segments then has several of them.
        const bool Made =
            Shell("mkdir -p '" + Files + "' && cd '" + Files +
                  "' && seq 1 20000 | gzip -n > numbers.gz && head -c 3000000 /dev/urandom | "
                  "gzip -1 -n > noise.gz && seq 1 3000 > list.txt && zip -q list.zip list.txt") &&
            Shell("truncate -s 8M '" + Raw() + "' && mkfs.vfat -n CARD '" + Raw() + "'") &&
            Shell("mcopy -i '" + Raw() + "' '" + Files + "/numbers.gz' '" + Files + "/noise.gz' '" +
                  Files + "/list.zip' ::/") &&
            Shell("cd '" + Work->Path() +
                  "' && ewfacquire -u -q -t card -c deflate:fast -S 1MiB '" + Raw() + "'");
        if (!Made) Work.reset();
    }
    static void TearDownTestSuite() { Work.reset(); }
    void SetUp() override {
        if (!Work) GTEST_SKIP() << "needs ewfacquire (ewf-tools), mkfs.vfat and mtools";
    }

    static std::string Raw() { return *Work / "card.img"; }
    // A copy of the set in its own folder, so that a test can spoil it.
    static std::string CopyOfTheSet(const std::string& Name) {
        const std::string Folder = *Work / Name;
        EXPECT_TRUE(Shell("mkdir -p '" + Folder + "' && cp '" + Work->Path() + "'/card.E0* '" +
                          Folder + "'"));
        return Folder;
    }

    static std::unique_ptr<WorkFolder> Work;
};
std::unique_ptr<WorkFolder> ScannerEwf::Work;

TEST_F(ScannerEwf, ASetOfSeveralSegmentsGivesTheSameFilesAsTheRawImage) {
    ASSERT_TRUE(Shell("test -f '" + *Work / "card.E03" + "'")) << "the set has several segments";
    const std::string FromRaw = *Work / "from-raw", FromSet = *Work / "from-set";
    const ScanResult Raw = RunScanner({ScannerEwf::Raw(), FromRaw}, Work->Path());
    const ScanResult Set = RunScanner({*Work / "card.E01", FromSet}, Work->Path());
    ASSERT_EQ(Raw.Exit, 0) << Raw.Errors;
    ASSERT_EQ(Set.Exit, 0) << Set.Errors;
    // The same log but for the letter each image is given: it follows the drives the system
    // has at that moment, and a test running beside this one may attach a loop device.
    ASSERT_FALSE(Raw.Lines.empty());
    ASSERT_EQ(Set.Lines.size(), Raw.Lines.size());
    for (size_t i = 1; i < Raw.Lines.size(); ++i) EXPECT_EQ(Set.Lines[i], Raw.Lines[i]);
    EXPECT_EQ(Set.Lines[0].rfind("Recovery started. Current disk ", 0), 0u) << Set.Lines[0];
    // The reports differ in the source they name; the recovered files are the same.
    const std::vector<std::string> Names = RecoveredFiles(FromRaw);
    ASSERT_GE(Names.size(), 3u);
    EXPECT_EQ(RecoveredFiles(FromSet), Names);
    for (const std::string& Name : Names)
        EXPECT_EQ(FileBytes(FromSet + "/" + Name), FileBytes(FromRaw + "/" + Name)) << Name;
}

struct SpoiledSet {
    const char* Label;
    const char* Spoil;  // run in the copy's folder
    int Exit;
    const char* Says;  // on standard error
};

class SpoiledSets : public ScannerEwf, public testing::WithParamInterface<SpoiledSet> {};

// Missing or cut-short segments are found when the set is opened: nothing is scanned. A chunk
// whose bytes were changed is found when the scan reaches it, and ends the scan.
TEST_P(SpoiledSets, AreAClearErrorNotACrash) {
    const SpoiledSet& Case = GetParam();
    const std::string Folder = CopyOfTheSet(Case.Label);
    ASSERT_TRUE(Shell("cd '" + Folder + "' && " + Case.Spoil)) << Case.Spoil;
    const ScanResult Result = RunScanner({Folder + "/card.E01", Folder + "/out"}, Work->Path());
    EXPECT_EQ(Result.Exit, Case.Exit) << Result.Errors;
    EXPECT_NE(Result.Errors.find(Case.Says), std::string::npos) << Result.Errors;
    if (Case.Exit == 2) {
        EXPECT_FALSE(Shell("test -e '" + Folder + "/out'")) << "nothing written";
    } else {
        ASSERT_FALSE(Result.Lines.empty());
        EXPECT_EQ(Result.Lines.back(), "Recovery encountered an fatal error.");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SpoiledSets,
    testing::Values(
        SpoiledSet{"SecondSegmentMissing", "rm card.E02", 2, "is incomplete"},
        SpoiledSet{"LastSegmentCutShort", "truncate -s 300000 card.E03", 2, "is incomplete"},
        SpoiledSet{"FirstSegmentCutShort", "truncate -s 2000 card.E01", 2, "is incomplete"},
        SpoiledSet{"ChunkDamaged",
                   "printf '%0300d' 7 | dd of=card.E02 bs=1 seek=400000 conv=notrunc status=none",
                   1, "the drive can no longer be read"},
        // Empty space is stored as the same compressed chunk again and again; one of those
        // changed is not taken for the one before it.
        SpoiledSet{"EmptyChunkDamaged",
                   "python3 -c \"import glob, zlib; z = zlib.compress(bytes(32768), 1); "
                   "f = sorted(glob.glob('card.E0*'))[-1]; d = bytearray(open(f, 'rb').read()); "
                   "i = d.index(z, d.index(z, d.index(z) + 1) + 1); d[i + 80] ^= 1; "
                   "open(f, 'wb').write(d)\"",
                   1, "the drive can no longer be read"}),
    [](const testing::TestParamInfo<SpoiledSet>& Info) { return std::string(Info.param.Label); });

}  // namespace
