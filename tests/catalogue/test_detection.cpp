/*
 * Checks the header detector against small catalogues built in code. Each table case replaces the
 * formats with Use, which calls PrepareDetection. It then builds a zeroed sector with the listed
 * bytes written over it and calls DetectFileStart. A match must put the winner's name in both
 * prefix and extension, and no match must return false and leave both strings untouched. The
 * fixture creates the global DataStorage in SetUp and deletes it in TearDown, and the other tests
 * cover the prepared state, the end detector and absent input.
 */
#include <gtest/gtest.h>

#include <map>

#include "catalogue/FileDetection.h"
#include "catalogue/FileTypes.h"

namespace {

// One catalogue format as Use builds it: Script is copied into ScanBytes, a format with Search off
// never matches, and a smaller Order is tried before a larger one whatever its list position.
struct TTestFormat {
    const char* Name;  // becomes the title, the prefix and the extension
    int32_t Order;
    bool Search;
    const char* Script;
};

// One table row. The sector is SectorSize zero bytes with Bytes written over them, so an empty map
// gives a sector of zeros. Winner is the name that must come back in both output strings.
struct TDetectCase {
    const char* What;
    std::vector<TTestFormat> Formats;
    std::map<int, uint8_t> Bytes;  // the sector's bytes that are not zero
    const char* Winner;            // nullptr: no match
    int32_t SectorSize = 512;
};

class Detection : public ::testing::Test {
protected:
    // Each test gets a fresh catalogue through the global pointer that PrepareDetection and
    // DetectFileStart work on, and TearDown nulls it so no later code sees a freed one.
    void SetUp() override { DataStorage = new TDataStorage; }
    void TearDown() override {
        delete DataStorage;
        DataStorage = nullptr;
    }
    void Use(const std::vector<TTestFormat>& Formats) {
        // Clearing first lets every table case reuse one storage without the formats of earlier
        // cases piling up.
        DataStorage->Formats.Clear();
        for (const TTestFormat& T : Formats) {
            auto F = std::make_unique<TFormat>();
            // One name fills title, prefix and extension, so a match is checked by comparing both
            // output strings with it.
            F->Title = F->FilePrefix = F->FileExtension = T.Name;
            F->Order = T.Order;
            F->Search = T.Search;
            F->ScanBytes = T.Script;
            DataStorage->Formats.Add(std::move(F));
        }
        // Detection only sees the formats present at this call, so Use must run again after any
        // change to the list.
        PrepareDetection();
    }
};

// Scripts are lines of comma-separated offset=#value entries, with offsets and values in decimal,
// $, x or 0x hex. A value compares by its low byte, so 256 matches 0 and -1 matches FF. A line
// missing a middle entry's = or # still matches, but one whose last entry lacks either does not. A
// malformed number that is reached ends detection for every format, while one after a differing
// entry on its line is never read.
const TDetectCase Cases[] = {
    {"empty catalogue", {}, {{0, 0xFF}}, nullptr},
    {"three bytes FF D8 FF",
     {{"jpg", 0, true, "0=#$FF,1=#$D8,2=#255"}},
     {{0, 0xFF}, {1, 0xD8}, {2, 0xFF}},
     "jpg"},
    {"one byte differs",
     {{"jpg", 0, true, "0=#$FF,1=#$D8,2=#255"}},
     {{0, 0xFF}, {1, 0xD8}},
     nullptr},
    {"search off never matches", {{"off", 0, false, "0=#0"}}, {}, nullptr},
    {"smaller order wins whatever the list position",
     {{"late", 5, true, "0=#0"}, {"early", 1, true, "1=#0"}},
     {},
     "early"},
    {"equal orders: the quicksort reverses two",
     {{"first", 3, true, "0=#0"}, {"second", 3, true, "0=#0"}},
     {},
     "second"},
    {"blank lines around the script do not count",
     {{"a", 0, true, "\r\n\r\n  0=#1  \r\n\r\n"}},
     {{0, 1}},
     "a"},
    {"a blank line between lines never matches but the next line does",
     {{"a", 0, true, "0=#9\r\n\r\n0=#1"}},
     {{0, 1}},
     "a"},
    {"a trailing comma changes nothing", {{"a", 0, true, "0=#1,"}}, {{0, 1}}, "a"},
    {"last entry without = never matches", {{"a", 0, true, "0=#1,1#1"}}, {{0, 1}, {1, 1}}, nullptr},
    {"last entry without # never matches", {{"a", 0, true, "0=#1,1=1"}}, {{0, 1}, {1, 1}}, nullptr},
    {"an entry passed over in the middle",
     {{"a", 0, true, "0=#1,junk,1=#2"}},
     {{0, 1}, {1, 2}},
     "a"},
    {"text between = and # is ignored", {{"a", 0, true, " 3 =any thing# $7f "}}, {{3, 0x7F}}, "a"},
    {"256 matches a zero byte", {{"a", 0, true, "0=#256"}}, {}, "a"},
    {"-1 matches FF", {{"a", 0, true, "0=#-1"}}, {{0, 0xFF}}, "a"},
    {"$FF 0xFF xFF XFF 0XFF 255 +255 alike",
     {{"a", 0, true, "0=#$FF,1=#0xFF,2=#xFF,3=#XFF,4=#0XFF,5=#255,6=#+255,7=#$ff"}},
     {{0, 255}, {1, 255}, {2, 255}, {3, 255}, {4, 255}, {5, 255}, {6, 255}, {7, 255}},
     "a"},
    {"hex offsets", {{"a", 0, true, "$10=#1,0x1F=#2"}}, {{16, 1}, {31, 2}}, "a"},
    {"bad number after a differing entry does no harm",
     {{"bad", 0, true, "0=#9,1=#oops"}, {"good", 1, true, "0=#1"}},
     {{0, 1}},
     "good"},
    {"bad number after matching entries ends the whole test",
     {{"bad", 0, true, "0=#1,1=#oops"}, {"good", 1, true, "0=#1"}},
     {{0, 1}},
     nullptr},
    {"bad offset ends the test even on the last line",
     {{"bad", 0, true, "0=#9\r\n$=#1"}, {"good", 1, true, "0=#0"}},
     {},
     nullptr},
    {"bad number in a format with search off is never read",
     {{"bad", 0, false, "x=#1"}, {"good", 1, true, "0=#0"}},
     {},
     "good"},
    {"bad number on a line whose last entry is passed over still ends the test",
     {{"bad", 0, true, "0=#0,1=#-,junk"}, {"good", 1, true, "0=#0"}},
     {},
     nullptr},
    {"hex with a sign, nine hex digits and out-of-range decimals are bad",
     {{"a", 0, true, "0=#-$1"},
      {"b", 1, true, "0=#$000000001"},
      {"c", 2, true, "0=#2147483648"},
      {"d", 3, true, "0=#0"}},
     {},
     nullptr},
    {"extreme numbers are good",
     {{"a", 0, true, "0=#-2147483648,1=#2147483647,2=#$FFFFFFFF"}},
     {{1, 0xFF}, {2, 0xFF}},
     "a"},
    {"a negative offset is a difference",
     {{"neg", 0, true, "-1=#0"}, {"b", 1, true, "0=#0"}},
     {},
     "b"},
    {"an offset at the sector size is a difference",
     {{"past", 0, true, "16=#0"}, {"b", 1, true, "15=#7"}},
     {{15, 7}},
     "b",
     16},
    {"a huge offset is a difference",
     {{"huge", 0, true, "2147483647=#0,0=#x"}, {"b", 1, true, "0=#0"}},
     {},
     "b"},
    {"first matching line of a format, first matching format",
     {{"a", 0, true, "0=#5\r\n1=#6"}, {"b", 1, true, "1=#6"}},
     {{1, 6}},
     "a"},
};

// Found must agree with whether a winner is expected. The strings start as "before", so a case
// without a winner also proves they were not written.
TEST_F(Detection, HeaderTestCases) {
    for (const TDetectCase& C : Cases) {
        Use(C.Formats);
        // The size comes from the case so offsets at and past the end can be tried; the listed
        // bytes all lie below it.
        std::vector<uint8_t> Sector(static_cast<size_t>(C.SectorSize), 0);
        for (auto [Offset, Byte] : C.Bytes) Sector[static_cast<size_t>(Offset)] = Byte;
        std::string Prefix = "before", Extension = "before";
        const bool Found = DetectFileStart(Sector.data(), C.SectorSize, Prefix, Extension);
        EXPECT_EQ(Found, C.Winner != nullptr) << C.What;
        EXPECT_EQ(Prefix, C.Winner ? C.Winner : "before") << C.What;
        EXPECT_EQ(Extension, C.Winner ? C.Winner : "before") << C.What;
    }
}

// PrepareDetection sorts by Order, so "a" (Order 1) moves in front of "b" (Order 2), and it fills
// LineCount from each script.
TEST_F(Detection, PrepareSortsCountsEveryFormatAndKeepsTheParsedForm) {
    Use({{"b", 2, false, "0=#0\r\n1=#0"}, {"a", 1, true, "0=#1"}});
    EXPECT_EQ(DataStorage->Formats[0]->Title, "a");
    EXPECT_EQ(DataStorage->Formats[1]->LineCount, 2);  // Search off is counted too

    // Changes after PrepareDetection count from the next one on.
    auto Added = std::make_unique<TFormat>();
    // Until the next PrepareDetection the zero sector finds nothing, since "b" has Search off and
    // "a" wants byte 1 at offset 0. Afterwards the added format, with its default Order 0, is
    // sorted first and wins.
    Added->Search = true;
    Added->ScanBytes = "0=#0";
    Added->FilePrefix = "added";
    DataStorage->Formats.Add(std::move(Added));
    const uint8_t Zero[4] = {};
    std::string Prefix, Extension;
    EXPECT_FALSE(DetectFileStart(Zero, 4, Prefix, Extension));
    PrepareDetection();
    EXPECT_TRUE(DetectFileStart(Zero, 4, Prefix, Extension));
    EXPECT_EQ(Prefix, "added");
}

// DetectFileEnd answers false even for a zero sector that the start test would match, and leaves
// both strings as they were.
TEST_F(Detection, EndTestAlwaysAnswersNo) {
    Use({{"a", 0, true, "0=#0"}});
    const uint8_t Zero[8] = {};
    std::string Prefix = "p", Extension = "e";
    EXPECT_FALSE(DetectFileEnd(Zero, 8, Prefix, Extension));
    EXPECT_EQ(Prefix, "p");
    EXPECT_EQ(Extension, "e");
}

// A null sector and a zero size both give no match, even though "a" would match a zero sector.
TEST_F(Detection, NoSectorOrNoCatalogueMatchesNothing) {
    Use({{"a", 0, true, "0=#0"}});
    std::string Prefix, Extension;
    EXPECT_FALSE(DetectFileStart(nullptr, 512, Prefix, Extension));
    const uint8_t Zero[8] = {};
    EXPECT_FALSE(DetectFileStart(Zero, 0, Prefix, Extension));
    // PrepareDetection runs here with no catalogue at all, and detection afterwards finds nothing.
    delete DataStorage;
    DataStorage = nullptr;
    PrepareDetection();
    EXPECT_FALSE(DetectFileStart(Zero, 8, Prefix, Extension));
}

}  // namespace
