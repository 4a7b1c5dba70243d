// The rescue map: marking keeps blocks joined and covering the source; the text reads back;
// texts that are not mapfiles are refused with the line at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/keep/RescueMap.h"

namespace {

// Each block is printed as pos+size followed by its status character and a space. So "0+20+ " is
// 20 bytes from 0 with status '+', and "0+100? " is a whole 100-byte map not yet read.
std::string Statuses(const RescueMap& Map) {
    std::string Out;
    for (const MapBlock& B : Map.Blocks())
        Out += std::to_string(B.Pos) + "+" + std::to_string(B.Size) + B.Status + " ";
    return Out;
}

struct MarkCase {
    const char* Name;
    std::vector<MapBlock> Marks;  // applied in order to a map of 100 bytes
    const char* Expected;
};

TEST(RescueMap, MarkingSplitsAndJoinsBlocks) {
    const MarkCase Cases[] = {
        {"nothing marked", {}, "0+100? "},
        {"a scan in order",
         {{0, 10, '+'}, {10, 10, '+'}, {20, 5, '-'}, {25, 5, '+'}},
         "0+20+ 20+5- 25+5+ 30+70? "},
        {"the whole map", {{0, 100, '+'}}, "0+100+ "},
        {"beyond the end is cut off", {{90, 50, '-'}}, "0+90? 90+10- "},
        {"inside one block", {{0, 100, '+'}, {40, 10, '-'}}, "0+40+ 40+10- 50+50+ "},
        {"a hole filled joins both sides",
         {{0, 100, '+'}, {40, 10, '-'}, {40, 10, '+'}},
         "0+100+ "},
        {"across several blocks",
         {{10, 10, '-'}, {30, 10, '-'}, {50, 10, '-'}, {15, 40, '+'}},
         "0+10? 10+5- 15+40+ 55+5- 60+40? "},
        {"empty length changes nothing", {{0, 0, '+'}}, "0+100? "},
        {"at the very last byte", {{99, 1, '+'}}, "0+99? 99+1+ "},
    };
    // Each case starts from a fresh map of 100 bytes, all '?'.
    for (const MarkCase& Case : Cases) {
        RescueMap Map(100);
        for (const MapBlock& M : Case.Marks) Map.Mark(M.Pos, M.Size, M.Status);
        EXPECT_EQ(Statuses(Map), Case.Expected) << Case.Name;
    }
}

// The gaps 4608..8191 and 9216 to the end are never marked, so they stay '?'. The text must bring
// them back as the same blocks, together with the current position and status.
TEST(RescueMap, TextReadsBackAsTheSameMap) {
    RescueMap Map(1 << 20);
    Map.Mark(0, 4096, '+');
    Map.Mark(4096, 512, '-');
    Map.Mark(8192, 1024, '+');
    Map.CurrentPos = 9216;
    Map.CurrentStatus = '?';
    const std::string Text = Map.Text({"Command line: marrowind-scan --image x a b"});
    RescueMap Read;
    std::string Problem;
    ASSERT_TRUE(ParseRescueMap(Text, 1 << 20, Read, Problem)) << Problem << "\n" << Text;
    EXPECT_EQ(Read.Blocks(), Map.Blocks());
    EXPECT_EQ(Read.CurrentPos, 9216u);
    EXPECT_EQ(Read.BytesWith('-'), 512u);
}

// In hex, 0x8000 = 32768, 0x200 = 512, 0x7E00 = 32256, and the blocks end at 0x10000 = 65536. The
// source is 0x20000 = 131072 bytes, so the map is filled out with 65536+65536 '?'.
TEST(RescueMap, MapfilesAsDdrescueWritesThemAreTaken) {
    // Older ddrescue versions write no pass; a map shorter than the source is filled with '?'.
    const std::string Text =
        "# Mapfile. Created by GNU ddrescue version 1.27\n# Command line: ddrescue a b c\n"
        "# current_pos  current_status  current_pass\n0x00010000     +               1\n"
        "#      pos        size  status\n0x00000000  0x00008000  +\n0x00008000  0x00000200  -\n"
        "0x00008200  0x00007E00  /\n";
    RescueMap Map;
    std::string Problem;
    ASSERT_TRUE(ParseRescueMap(Text, 0x20000, Map, Problem)) << Problem;
    EXPECT_EQ(Statuses(Map), "0+32768+ 32768+512- 33280+32256/ 65536+65536? ");
    // A current-position line with no pass field reads as pass 1. The same Map object is parsed
    // into again and is replaced.
    ASSERT_TRUE(ParseRescueMap("0 ?\n0 1000 +\n", 1000, Map, Problem)) << Problem;
    EXPECT_EQ(Map.CurrentPass, 1);
}

// The source is 0x1000 = 4096 bytes here. The first block must start at 0 and each later block
// where the one before it ended. A block must not be empty or reach past the source: 0x1001 is one
// byte too many. A size of 18 hex digits does not fit in 64 bits and counts as a bad block line.
TEST(RescueMap, BrokenMapfilesAreRefusedWithTheLine) {
    struct Case {
        const char* Text;
        const char* Problem;
    };
    const Case Cases[] = {
        {"", "no current-position line"},
        {"# only a comment\n", "no current-position line"},
        {"0x0 X 1\n", "line 1: not a current-position line"},
        {"0x0 ? 9\n", "line 1: not a current-position line"},
        {"0x0 ? 1\n0x0 0x100\n", "line 2: not a block line"},
        {"0x0 ? 1\n0x0 0x100 F\n", "line 2: not a block line"},
        {"0x0 ? 1\n0x0 0x100 + extra\n", "line 2: not a block line"},
        {"0x0 ? 1\n0x0 0xZZ +\n", "line 2: not a block line"},
        {"0x0 ? 1\n0x10 0x100 +\n", "line 2: the block does not start"},
        {"0x0 ? 1\n0x0 0x100 +\n0x200 0x100 +\n", "line 3: the block does not start"},
        {"0x0 ? 1\n0x0 0x0 +\n", "line 2: the block is empty"},
        {"0x0 ? 1\n0x0 0x1001 +\n", "line 2: the block is empty or lies beyond"},
        {"0x0 ? 1\n0x0 0xFFFFFFFFFFFFFFFFFF +\n", "line 2: not a block line"},
    };
    for (const Case& C : Cases) {
        RescueMap Map;
        std::string Problem;
        EXPECT_FALSE(ParseRescueMap(C.Text, 0x1000, Map, Problem)) << C.Text;
        // Only the start of the message is compared, through rfind at position 0.
        EXPECT_EQ(Problem.rfind(C.Problem, 0), 0u) << C.Text << " -> " << Problem;
    }
}

}  // namespace
