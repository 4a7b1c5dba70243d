// A continued scan reads through the rescue image: what the map says was read comes from the
// image, what it says is unreadable fails at once, and only the rest reaches the drive. The
// image holds other bytes than the card here, so every delivered sector tells where it came
// from.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "drives/DescriptorSource.h"
#include "engine/keep/ImageFirstSource.h"
#include "tests/support/FakeSource.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint64_t Sector = 512;
constexpr uint64_t Sectors = 64;
constexpr uint64_t CardBadSector = 20;

// The card: 'c' sectors. The image: 'i' where the map says read, a hole of zeros at 40..47
// (read too: all-zero sectors are not written), 'x' everywhere the map says not read, which
// must never be delivered.
void WriteCardAndImage(const TempFolder& Work) {
    std::ofstream(Work / "card.raw", std::ios::binary) << std::string(Sectors * Sector, 'c');
    std::string Image(Sectors * Sector, 'x');
    Image.replace(0, 16 * Sector, 16 * Sector, 'i');
    Image.replace(40 * Sector, 8 * Sector, 8 * Sector, '\0');
    std::ofstream(Work / "card.img", std::ios::binary) << Image;
}

// Read 0..15, unreadable 16..17, not read 18..31, ddrescue's "not scraped" 32..39, read
// 40..47, not read from 48 on.
RescueMap MapOfTheStoppedScan() {
    RescueMap Map(Sectors * Sector);
    Map.Mark(0, 16 * Sector, '+');
    Map.Mark(16 * Sector, 2 * Sector, '-');
    Map.Mark(32 * Sector, 8 * Sector, '/');
    Map.Mark(40 * Sector, 8 * Sector, '+');
    return Map;
}

struct ReadCase {
    const char* Name;
    uint64_t First, Count;
    const char* Delivered;  // per delivered sector: its first byte, '0' for a zero
    ReadFailure Failure;
    std::vector<std::pair<uint64_t, uint64_t>> DriveReads;  // first sector, sectors
};

TEST(ImageFirstSource, ReadsTheImageWhereTheMapSaysReadAndTheDriveOnlyForTheRest) {
    TempFolder Work;
    WriteCardAndImage(Work);
    const ReadCase Cases[] = {
        {"read sectors come from the image alone",
         0,
         16,
         "iiiiiiiiiiiiiiii",
         ReadFailure::None,
         {}},
        {"sectors not read come from the drive", 48, 4, "cccc", ReadFailure::None, {{48, 4}}},
        {"across read and unread sectors the drive is asked for the unread ones",
         44,
         8,
         "0000cccc",
         ReadFailure::None,
         {{48, 4}}},
        {"an unreadable sector fails at once, after the sectors before it",
         12,
         8,
         "iiii",
         ReadFailure::Unreadable,
         {}},
        {"an unreadable sector alone is not asked of the drive again",
         17,
         1,
         "",
         ReadFailure::Unreadable,
         {}},
        {"the drive's own bad sector among unread ones fails as the drive fails",
         18,
         4,
         "cc",
         ReadFailure::Unreadable,
         {{18, 4}}},
        {"sectors ddrescue tried but did not finish come from the drive",
         30,
         4,
         "cccc",
         ReadFailure::None,
         {{30, 2}, {32, 2}}},
        {"the last sector", 63, 1, "c", ReadFailure::None, {{63, 1}}},
    };
    for (const ReadCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::string Problem;
        auto File = ImageFileSource::Open(Work / "card.raw", Sector, Problem);
        ASSERT_NE(File, nullptr) << Problem;
        FakeSource Drive(std::move(File), {CardBadSector});
        Drive.DeliverUpToTheBadSector(true);
        const auto Layered =
            ImageFirstSource::Open(Drive, Work / "card.img", MapOfTheStoppedScan(), Problem);
        ASSERT_NE(Layered, nullptr) << Problem;
        EXPECT_EQ(Layered->SizeBytes(), Sectors * Sector);
        EXPECT_EQ(Layered->SectorSize(), Sector);

        std::string Buffer(Case.Count * Sector, '?');
        const SourceRead Read = Layered->ReadAt(Case.First * Sector, Buffer.data(), Buffer.size());
        std::string Delivered;
        for (uint64_t i = 0; i < Read.Bytes / Sector; ++i)
            Delivered += Buffer[i * Sector] == '\0' ? '0' : Buffer[i * Sector];
        EXPECT_EQ(Read.Bytes % Sector, 0u);
        EXPECT_EQ(Delivered, Case.Delivered);
        EXPECT_EQ(Read.Failure, Case.Failure);
        std::vector<std::pair<uint64_t, uint64_t>> Asked;
        for (const FakeSource::ReadCall& Call : Drive.Reads())
            Asked.emplace_back(Call.Offset / Sector, Call.Bytes / Sector);
        EXPECT_EQ(Asked, Case.DriveReads);
    }
}

TEST(ImageFirstSource, ADriveGoneIsToldWhileTheImageStillAnswers) {
    TempFolder Work;
    WriteCardAndImage(Work);
    std::string Problem;
    auto File = ImageFileSource::Open(Work / "card.raw", Sector, Problem);
    ASSERT_NE(File, nullptr) << Problem;
    FakeSource Drive(std::move(File));
    Drive.GoneAfterReads(0);
    const auto Layered =
        ImageFirstSource::Open(Drive, Work / "card.img", MapOfTheStoppedScan(), Problem);
    ASSERT_NE(Layered, nullptr) << Problem;
    std::string Buffer(16 * Sector, '?');
    EXPECT_EQ(Layered->ReadAt(0, Buffer.data(), Buffer.size()).Failure, ReadFailure::None);
    const SourceRead Read = Layered->ReadAt(8 * Sector, Buffer.data(), Buffer.size());
    EXPECT_EQ(Read.Failure, ReadFailure::Unreadable) << "sector 16 is unreadable before the drive";
    const SourceRead Gone = Layered->ReadAt(20 * Sector, Buffer.data(), Sector);
    EXPECT_EQ(Gone.Failure, ReadFailure::Gone);
    EXPECT_EQ(Gone.Bytes, 0u);
}

TEST(ImageFirstSource, AnImageThatCannotBeReadIsRefusedWithTheReason) {
    TempFolder Work;
    WriteCardAndImage(Work);
    std::string Problem;
    auto File = ImageFileSource::Open(Work / "card.raw", Sector, Problem);
    ASSERT_NE(File, nullptr) << Problem;
    EXPECT_EQ(ImageFirstSource::Open(*File, Work / "gone.img", MapOfTheStoppedScan(), Problem),
              nullptr);
    EXPECT_NE(Problem.find("cannot read the image '" + (Work / "gone.img") + "'"),
              std::string::npos)
        << Problem;
}

}  // namespace
