// The scanner on failing media, served through FUSE so that chosen sectors fail with EIO and
// the disk can vanish: unreadable sectors are narrowed down and each readable sector is read
// once; the bad-sector report; a source that goes away ends the scan at once with exit 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/ScannerProcess.h"
#include "tests/support/FaultyImage.h"

namespace {

constexpr uint64_t Sector = 512;

// Sectors bytes with "AAA" at the start of each header sector and a pattern elsewhere that
// never starts a sector with it.
std::string ImageBytes(uint64_t Sectors, const std::vector<uint64_t>& Headers) {
    std::string Bytes(Sectors * Sector, '\0');
    for (size_t i = 0; i < Bytes.size(); ++i)
        Bytes[i] = static_cast<char>('a' + (i / Sector * 7 + i) % 26);
    for (uint64_t At : Headers) Bytes.replace(At * Sector, 3, "AAA");
    return Bytes;
}

std::vector<FaultyImage::ByteRange> SectorRanges(
    const std::vector<std::pair<uint64_t, uint64_t>>& Sectors) {
    std::vector<FaultyImage::ByteRange> Ranges;
    for (auto [First, Last] : Sectors) Ranges.push_back({First * Sector, (Last + 1) * Sector - 1});
    return Ranges;
}

class FailingMedia : public testing::Test {
protected:
    void SetUp() override {
        if (auto Reason = FaultyImage::Unavailable()) GTEST_SKIP() << *Reason;
        WriteText(Work / "one.ini", OneFormatCatalogue);
    }
    WorkFolder Work;
};

TEST_F(FailingMedia, UnreadableSectorsAreNarrowedDownAndEachReadableSectorIsReadOnce) {
    const uint64_t Total = 8192;  // 4 MiB; chunks of 5000 sectors
    const std::string Image = ImageBytes(Total, {0, 3000, 6000});
    WriteText(Work / "card.raw", Image);
    const std::vector<std::pair<uint64_t, uint64_t>> Bad = {
        {1000, 1000}, {2998, 2999}, {4999, 4999}, {8191, 8191}};
    FaultyImage::Options Faults;
    Faults.BadRanges = SectorRanges(Bad);
    Faults.LogReads = true;
    FaultyImage Card(Work / "card.raw", Faults);
    ASSERT_TRUE(Card.Mounted()) << Card.Error();

    const ScanResult Result =
        RunScanner({"--catalogue", Work / "one.ini", "--retries", "2", "--bad-sectors",
                    Work / "bad.txt", Card.Path(), Work / "out"},
                   Work.Path());
    ASSERT_EQ(Result.Exit, 0) << Result.Errors;
    EXPECT_EQ(Result.Lines.back(), "Recovery finished.");
    EXPECT_NE(Result.Errors.find("5 unreadable sectors"), std::string::npos) << Result.Errors;
    EXPECT_EQ(ReadText(Work / "bad.txt"),
              "# unreadable sectors, first-last\n1000-1000\n2998-2999\n4999-4999\n8191-8191\n"
              "# recovered files holding unreadable sectors as zeros\nal1.alp\nal2.alp\nal3.alp\n");

    // Every readable byte was answered exactly once, and nothing else.
    std::vector<std::pair<uint64_t, uint64_t>> Answered;
    uint64_t FailedSingles = 0, FailedLarger = 0;
    for (const FaultyImage::ReadRecord& Read : Card.Reads()) {
        if (Read.Result > 0) Answered.push_back({Read.Offset, Read.Offset + Read.Result});
        if (Read.Result < 0) (Read.Size == Sector ? FailedSingles : FailedLarger) += 1;
    }
    std::sort(Answered.begin(), Answered.end());
    uint64_t Bytes = 0;
    for (size_t i = 0; i < Answered.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(Answered[i - 1].second, Answered[i].first) << "read twice";
        }
        Bytes += Answered[i].second - Answered[i].first;
    }
    EXPECT_EQ(Bytes, (Total - 5) * Sector);
    // Each unreadable sector on its own, 1 + 2 times; larger failed reads only to narrow each
    // one down (about log2 of the chunk each).
    EXPECT_EQ(FailedSingles, 5u * 3u);
    EXPECT_LE(FailedLarger, 5u * 16u);

    // The unreadable sectors stand as zeros in their files; the rest is the card's bytes.
    std::string Expected = Image.substr(3000 * Sector, 3000 * Sector);
    Expected.replace((4999 - 3000) * Sector, Sector, Sector, '\0');
    EXPECT_EQ(ReadText(Work / "out/al2.alp"), Expected);
}

struct VanishCase {
    const char* Name;
    FaultyImage::VanishMode Mode;
};

class CardPulled : public FailingMedia, public testing::WithParamInterface<VanishCase> {};

TEST_P(CardPulled, TheScanEndsAtOnceWithTheBytesReadAndExitsOne) {
    const uint64_t Total = 131072;  // 64 MiB
    const std::string Image = ImageBytes(Total, {0});
    WriteText(Work / "card.raw", Image);
    FaultyImage::Options Faults;
    Faults.ReadDelay = std::chrono::milliseconds(5);
    Faults.MaxReadBytes = 64 * 1024;
    FaultyImage Card(Work / "card.raw", Faults);
    ASSERT_TRUE(Card.Mounted()) << Card.Error();

    ScannerProcess Scan(
        {"--catalogue", Work / "one.ini", "--sectors-per-read", "256", Card.Path(), Work / "out"},
        Work / "stderr.txt");
    ASSERT_TRUE(Scan.Started());
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Card.ReadCount() < 40 && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(Card.ReadCount(), 40u);
    const auto Pulled = std::chrono::steady_clock::now();
    ASSERT_TRUE(Card.Vanish(GetParam().Mode));
    const int Exit = Scan.Finish();
    const auto Took = std::chrono::steady_clock::now() - Pulled;

    EXPECT_EQ(Exit, 1) << Scan.ErrorText();
    EXPECT_LT(Took, std::chrono::seconds(5));
    const std::vector<std::string>& Lines = Scan.Lines();
    ASSERT_GE(Lines.size(), 3u);
    EXPECT_EQ(Lines.back(), "Recovery encountered an fatal error.");
    EXPECT_NE(Lines[Lines.size() - 2].find("can no longer be read"), std::string::npos)
        << Lines[Lines.size() - 2];
    // The file holds what was read from the card, the sectors up to the failure, no zeros
    // the card never held.
    const std::string Recovered = ReadText(Work / "out/al1.alp");
    EXPECT_GT(Recovered.size(), 0u);
    EXPECT_LT(Recovered.size(), Image.size() / 2);
    EXPECT_EQ(Recovered.size() % Sector, 0u);
    EXPECT_EQ(Recovered, Image.substr(0, Recovered.size()));
    EXPECT_NE(Scan.ErrorText().find("did not finish"), std::string::npos) << Scan.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CardPulled,
    testing::Values(VanishCase{"NoDevice", FaultyImage::VanishMode::NoDevice},
                    VanishCase{"NoAddress", FaultyImage::VanishMode::NoAddress},
                    VanishCase{"SizeZero", FaultyImage::VanishMode::Empty},
                    VanishCase{"DaemonGone", FaultyImage::VanishMode::DaemonGone}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// No FUSE needed: an image whose size is not a whole number of sectors.
TEST(PartialSector, TheLastPartialSectorIsScannedWithZerosAfterItsBytes) {
    WorkFolder Work;
    WriteText(Work / "one.ini", OneFormatCatalogue);
    std::string Image = ImageBytes(2, {1});
    Image.resize(512 + 300);
    WriteText(Work / "odd.img", Image);
    const ScanResult Result =
        RunScanner({"--catalogue", Work / "one.ini", Work / "odd.img", Work / "out"}, Work.Path());
    ASSERT_EQ(Result.Exit, 0) << Result.Errors;
    std::string Expected = Image.substr(512);
    Expected.resize(512, '\0');
    EXPECT_EQ(ReadText(Work / "out/al1.alp"), Expected);
}

}  // namespace
