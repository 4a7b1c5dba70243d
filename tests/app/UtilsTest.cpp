// The executable's folder and name, the substring searches and the version strings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Utils.h"
#include "app/VersionInfo.h"

namespace {

// One PosFrom row: the needle, the text, a 1-based start position, and the 1-based position
// expected, with 0 meaning no match.
struct TPosFromCase {
    const char* SubStr;
    const char* S;
    int Start;
    int Expected;
};

// Positions are 1-based and the first match at or after Start wins. "a" in "banana" from 3 passes
// the 'a' at 2 and finds the one at 4, while "ana" from 5 has only "na" left and gives 0. A start
// below 1 or past the end, an empty needle or empty text all give 0.
TEST(PosFrom, FindsFromTheStartPositionOn) {
    const TPosFromCase Cases[] = {
        {"a", "banana", 1, 2},
        {"a", "banana", 2, 2},
        {"a", "banana", 3, 4},
        {"a", "banana", 6, 6},
        {"ana", "banana", 3, 4},
        {"ana", "banana", 5, 0},  // would run past the end
        {"a", "banana", 7, 0},    // start past the end
        {"a", "banana", 1000, 0},
        {"a", "banana", 0, 0},  // start below 1
        {"a", "banana", -5, 0},
        {"", "banana", 1, 0},   // empty substring
        {"a", "", 1, 0},        // empty text
        {"A", "banana", 1, 0},  // case-sensitive
        {"banana!", "banana", 1, 0},
        {"banana", "banana", 1, 1},
    };
    // The streamed call names the failing row, since one test runs the whole table.
    for (const TPosFromCase& Case : Cases)
        EXPECT_EQ(PosFrom(Case.SubStr, Case.S, Case.Start), Case.Expected)
            << "PosFrom(\"" << Case.SubStr << "\", \"" << Case.S << "\", " << Case.Start << ")";
}

// Both strings are built with explicit lengths so the embedded NUL stays in them. "\0c" is found
// at byte 3 and 0xFF at byte 6, so the search compares raw bytes rather than C strings and treats
// high bytes like any other.
TEST(PosFrom, ComparesBytesIncludingNulAndHighBytes) {
    const std::string Text("ab\0c\xE4\xFF", 6);
    EXPECT_EQ(PosFrom(std::string("\0c", 2), Text, 1), 3);
    EXPECT_EQ(PosFrom("\xFF", Text, 1), 6);
}

// One NthPos row. The text comes first here and the needle second, the reverse of PosFrom.
// Expected is the 1-based position of occurrence N, or 0 when there are fewer than N.
struct TNthPosCase {
    const char* S;
    const char* SubStr;
    int N;
    int Expected;
};

TEST(NthPos, CountsOverlappingOccurrences) {
    const TNthPosCase Cases[] = {
        {"1.4.0.59", ".", 1, 2}, {"1.4.0.59", ".", 2, 4}, {"1.4.0.59", ".", 3, 6},
        {"1.4.0.59", ".", 4, 0}, {"1.4", ".", 3, 0},      {"aaaa", "aa", 1, 1},
        {"aaaa", "aa", 2, 2},    {"aaaa", "aa", 3, 3},    {"aaaa", "aa", 4, 0},
        {"aaaa", "aa", 0, 1},  // n of 1 or below: the first occurrence
        {"aaaa", "aa", -3, 1},   {"bbbb", "aa", 0, 0},    {"", ".", 1, 0},
        {"abc", "", 1, 0},
    };
    for (const TNthPosCase& Case : Cases)
        EXPECT_EQ(NthPos(Case.S, Case.SubStr, Case.N), Case.Expected)
            << "NthPos(\"" << Case.S << "\", \"" << Case.SubStr << "\", " << Case.N << ")";
}

// FolderOfPath keeps everything up to and including the last slash, and gives "/" when there is no
// slash or no path. BaseNameOfPath takes what follows that slash and drops only the last
// extension, so "My.Program.exe" gives "My.Program", and a dot in the folder part is ignored.
TEST(ExePath, FolderAndBaseNameOfPaths) {
    struct TCase {
        const char* Path;
        const char* Folder;
        const char* BaseName;
    };
    const TCase Cases[] = {
        {"/usr/local/bin/marrowind", "/usr/local/bin/", "marrowind"},
        {"/opt/My.Program.exe", "/opt/", "My.Program"},
        {"/marrowind", "/", "marrowind"},                    // at the root: one slash
        {"/opt/v1.4/marrowind", "/opt/v1.4/", "marrowind"},  // a dot in the folder only
        {"marrowind", "/", "marrowind"},
        {"", "/", ""},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(FolderOfPath(Case.Path), Case.Folder) << Case.Path;
        EXPECT_EQ(BaseNameOfPath(Case.Path), Case.BaseName) << Case.Path;
    }
}

// MARROWIND_TEST_BIN_DIR comes from the build; canonical gives the resolved absolute folder, the
// form GetExePath must report, and the folder comes back with a trailing slash.
TEST(ExePath, NamesTheRunningTestBinary) {
    const std::filesystem::path Expected =
        std::filesystem::canonical(MARROWIND_TEST_BIN_DIR) / "app_tests";
    EXPECT_EQ(GetExePath(), Expected.string());
    EXPECT_EQ(GetExeFolder(), std::filesystem::canonical(MARROWIND_TEST_BIN_DIR).string() + "/");
    EXPECT_EQ(GetExeBaseName(), "app_tests");
}

// Version blocks handed to the version calls in place of the built-in one.
std::vector<uint8_t> TestBlock;
// The path argument is ignored, so every version call sees whatever block the test set last.
std::vector<uint8_t> TestBlockSource(const std::string&) {
    return TestBlock;
}

// The strings are cleared before and after each test, and TearDown drops the test source so the
// built-in block is read again afterwards.
class VersionInfo : public ::testing::Test {
protected:
    void SetUp() override { ClearVersionInfo(); }
    void TearDown() override {
        SetVersionBlockSource(nullptr);
        ClearVersionInfo();
    }
    // The block is stored before the source is installed, so the very next read sees it.
    static void UseBlock(std::vector<uint8_t> Block) {
        TestBlock = std::move(Block);
        SetVersionBlockSource(&TestBlockSource);
    }
    // Builds one string entry under \StringFileInfo\<table>\<name>; the tests use table 040904E4,
    // the one the reads look in.
    static TVersionEntry Text(const std::string& Table, const std::string& Name,
                              const std::string& Value) {
        return {"\\StringFileInfo\\" + Table + "\\" + Name, VersionStringValue(Value)};
    }
};

// Right after SetUp no source is set, so ReadVersionInfo reads the block built into the program.
TEST_F(VersionInfo, BuiltInBlockGivesTheProgramsVersion) {
    ReadVersionInfo();
    EXPECT_EQ(VersionProductName, "Marrowind");
    EXPECT_EQ(VersionProductVersion, "1.4");
    EXPECT_EQ(VersionFileVersion, "1.4.0.59");
    EXPECT_EQ(VersionFileDescription, "Professional data recovery tool");
    EXPECT_EQ(VersionBuild, "59");
}

// VerQueryValue hands back a pointer into the block and a length. The translation value is exactly
// four bytes. String values end in a NUL that Length counts, so an empty string has Length 1.
// Sub-block names match in any case, and an absent name returns false.
TEST_F(VersionInfo, BuiltInBlockHoldsTheTranslationAndNames) {
    const std::vector<uint8_t>& Block = BuiltInVersionBlock();
    const auto Size = static_cast<uint32_t>(Block.size());
    const void* Value = nullptr;
    uint32_t Length = 0;
    ASSERT_TRUE(VerQueryValue(Block.data(), Size, "\\VarFileInfo\\Translation", &Value, &Length));
    ASSERT_EQ(Length, 4u);
    const auto* Bytes = static_cast<const uint8_t*>(Value);
    EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 4),
              (std::vector<uint8_t>{0x09, 0x04, 0xE4, 0x04}));

    struct TCase {
        const char* SubBlock;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"\\StringFileInfo\\040904E4\\InternalName", "Marrowind"},
        {"\\StringFileInfo\\040904E4\\OriginalFilename", "marrowind"},
        {"\\StringFileInfo\\040904E4\\LegalTrademarks", ""},
        {"\\StringFileInfo\\040904E4\\Comments", ""},
        {"\\stringfileinfo\\040904e4\\productname", "Marrowind"},  // names match in any case
    };
    for (const TCase& Case : Cases) {
        ASSERT_TRUE(VerQueryValue(Block.data(), Size, Case.SubBlock, &Value, &Length))
            << Case.SubBlock;
        ASSERT_GE(Length, 1u);
        EXPECT_EQ(static_cast<const char*>(Value)[Length - 1], '\0') << Case.SubBlock;
        EXPECT_STREQ(static_cast<const char*>(Value), Case.Expected) << Case.SubBlock;
    }
    EXPECT_FALSE(
        VerQueryValue(Block.data(), Size, "\\StringFileInfo\\040904E4\\Missing", &Value, &Length));
}

// Build is the text after the third dot. With fewer than three dots the whole file version is kept
// ("1.4" gives "1.4"), a third dot at the very end leaves "", and later dots stay in Build
// ("2.0.1.7.3" gives "7.3").
TEST_F(VersionInfo, BuildIsWhatFollowsTheThirdDot) {
    struct TCase {
        const char* FileVersion;
        const char* Build;
    };
    const TCase Cases[] = {
        {"1.4.0.59", "59"}, {"1.4", "1.4"},       {"1.4.0", "1.4.0"},
        {"1.4.0.", ""},     {"2.0.1.7.3", "7.3"}, {"", ""},
    };
    for (const TCase& Case : Cases) {
        UseBlock(BuildVersionBlock({Text("040904E4", "FileVersion", Case.FileVersion)}));
        ReadVersionInfo();
        EXPECT_EQ(VersionFileVersion, Case.FileVersion);
        EXPECT_EQ(VersionBuild, Case.Build) << "file version " << Case.FileVersion;
    }
}

// Every entry sits in another table, named in its own translation, and nothing from it is taken,
// so all strings stay as SetUp cleared them.
TEST_F(VersionInfo, OnlyTheUsEnglishTableIsRead) {
    UseBlock(BuildVersionBlock({
        {"\\VarFileInfo\\Translation", {0x07, 0x04, 0xB0, 0x04}},
        Text("040704B0", "FileDescription", "Datenrettung"),
        Text("040704B0", "FileVersion", "2.0.0.1"),
        Text("040704B0", "ProductName", "Marrowind DE"),
        Text("040704B0", "ProductVersion", "2.0"),
    }));
    ReadVersionInfo();
    EXPECT_EQ(VersionFileDescription, "");
    EXPECT_EQ(VersionFileVersion, "");
    EXPECT_EQ(VersionProductName, "");
    EXPECT_EQ(VersionProductVersion, "");
    EXPECT_EQ(VersionBuild, "");
}

// A value the block lacks leaves its string untouched, while the values it holds, and the Build
// derived from them, are replaced.
TEST_F(VersionInfo, MissingValuesKeepWhatTheStringsHeld) {
    VersionProductName = "kept";
    UseBlock(BuildVersionBlock({Text("040904E4", "FileVersion", "1.4.0.59")}));
    ReadVersionInfo();
    EXPECT_EQ(VersionProductName, "kept");
    EXPECT_EQ(VersionFileVersion, "1.4.0.59");
    EXPECT_EQ(VersionBuild, "59");
}

// Each variant spoils the good block in the way its name says. Whatever the defect, the read must
// give up before writing any string.
TEST_F(VersionInfo, NoOrBrokenBlockLeavesTheStringsAlone) {
    std::vector<uint8_t> Good = BuildVersionBlock({Text("040904E4", "ProductName", "Marrowind")});
    std::vector<uint8_t> Truncated(Good.begin(), Good.end() - 5);
    std::vector<uint8_t> CountTooHigh = Good;
    CountTooHigh[4] = 0xFF;
    std::vector<uint8_t> NameLengthPastEnd = Good;
    NameLengthPastEnd[6] = 0xFF;
    NameLengthPastEnd[7] = 0xFF;
    std::vector<uint8_t> WrongMagic = Good;
    WrongMagic[0] = 'X';
    const std::vector<std::vector<uint8_t>> Blocks = {
        {}, Truncated, CountTooHigh, NameLengthPastEnd, WrongMagic, {'M', 'W', 'V'}};
    // ProductName is reset on every pass, so a string written by one broken block cannot pass
    // unseen in the next.
    for (size_t i = 0; i < Blocks.size(); ++i) {
        VersionProductName = "before";
        UseBlock(Blocks[i]);
        ReadVersionInfo();
        EXPECT_EQ(VersionProductName, "before") << "block " << i;
    }
}

// The size call reports the whole block, and a buffer one byte short is refused. The exact size
// gets the block byte for byte. The file name is ignored by the test source.
TEST_F(VersionInfo, CopyRefusesABufferTooSmall) {
    UseBlock(BuildVersionBlock({Text("040904E4", "ProductName", "Marrowind")}));
    const uint32_t Size = GetFileVersionInfoSize("any");
    ASSERT_GT(Size, 0u);
    std::vector<uint8_t> Buffer(Size, 0xAA);
    EXPECT_FALSE(GetFileVersionInfo("any", Size - 1, Buffer.data()));
    EXPECT_TRUE(GetFileVersionInfo("any", Size, Buffer.data()));
    EXPECT_EQ(Buffer, TestBlock);
}

// The first read fills the strings from the built-in block, so the check sees ClearVersionInfo
// empty strings that held values.
TEST_F(VersionInfo, ClearEmptiesEveryString) {
    ReadVersionInfo();
    ASSERT_FALSE(VersionBuild.empty());
    ClearVersionInfo();
    for (const std::string* S : {&VersionFileDescription, &VersionFileVersion, &VersionProductName,
                                 &VersionProductVersion, &VersionBuild})
        EXPECT_TRUE(S->empty());
}

}  // namespace
