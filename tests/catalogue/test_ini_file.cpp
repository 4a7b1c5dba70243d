/*
 * Checks the catalogue's INI reader and writer. Section and key names match in any case, and
 * values are read whole after their surrounding spaces are trimmed. A write changes only its key's
 * line, or adds the key to its section or a new section at the end, and CR LF is written whatever
 * line breaks were read. The fixture tests load, create and replace real files through SaveAs,
 * which must keep the file's mode and must leave the old file whole when the disk fills.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/IniFile.h"

namespace fs = std::filesystem;

namespace {

// The text packs the reader's rules into one file. "  Formats_List =  a,b  " reads as "a,b". The
// first of two keys that differ only in case wins (Order=5, not order=6). A second "[jpeg]"
// section is not searched. "[a]b]" names the section "a]b", so the name runs to the last ']'.
TEST(IniFile, ReadsNamesInAnyCaseAndValuesWhole) {
    TIniFile Ini;
    Ini.SetText(
        "; a comment=not a key\n"
        "[Options]\n"
        "  Formats_List =  a,b  \n"
        "no equals sign here\n"
        "[JPEG]\r\n"
        "Order=5\r\n"
        "order=6\r\n"
        "Empty=\r\n"
        "Long=" +
        std::string(5000, 'x') +
        "\r\n"
        "[jpeg]\n"
        "Later=1\n"
        "[a]b]\n"
        "Key=in a]b\n");
    struct Case {
        const char *Section, *Key, *Value;
    } Cases[] = {
        {"options", "formats_list", "a,b"},
        {"OPTIONS", "FORMATS_LIST", "a,b"},
        {"jpeg", "ORDER", "5"},  // the first key of a name
        {"JPEG", "Empty", ""},
        {"a]b", "key", "in a]b"},
    };
    for (const Case& C : Cases) {
        // Starting from "unset" makes a Find that left the value untouched fail the check, even
        // for the key whose expected value is empty.
        std::string Value = "unset";
        EXPECT_TRUE(Ini.Find(C.Section, C.Key, Value)) << C.Section << "/" << C.Key;
        EXPECT_EQ(Value, C.Value);
    }
    // A 5000-character value comes back whole, so the reader has no short line limit.
    EXPECT_EQ(Ini.ReadString("JPEG", "Long", "").size(), 5000u);
    // Missing keys, keys of a later section with the same name, comments and bare lines.
    EXPECT_EQ(Ini.ReadString("JPEG", "Later", "dflt"), "dflt");
    // A line without '=' is not a key, and neither is a comment line, whatever section it falls
    // in.
    EXPECT_EQ(Ini.ReadString("Options", "no equals sign here", "dflt"), "dflt");
    EXPECT_EQ(Ini.ReadString("", "; a comment", "dflt"), "dflt");
    EXPECT_EQ(Ini.ReadString("PNG", "Order", "dflt"), "dflt");
}

// Each case checks one write against the whole expected text. An existing key's line is rewritten
// with the writer's spelling of the name (formats_list becomes Formats_List). A new key goes after
// the section's last key, before its blank line. A new section follows a blank line at the end. A
// line break inside a value becomes two spaces.
TEST(IniFile, WritingAKeyChangesOnlyItsLine) {
    const std::string Original =
        "; keep me\r\n"
        "[options]\r\n"
        "formats_list=A\r\n"
        "other=1\r\n"
        "\r\n"
        "[A]\r\n"
        "Unknown=stay\r\n"
        "ORDER=3\r\n"
        "\r\n"
        "[Z]\r\n"
        "z=1\r\n";
    struct Case {
        const char *Section, *Key, *Value;
        std::string Expected;
    } Cases[] = {
        {"Options", "Formats_List", "A,B",
         "; keep me\r\n[options]\r\nFormats_List=A,B\r\nother=1\r\n\r\n[A]\r\nUnknown=stay\r\n"
         "ORDER=3\r\n\r\n[Z]\r\nz=1\r\n"},
        {"a", "Category", "Pictures",
         "; keep me\r\n[options]\r\nformats_list=A\r\nother=1\r\n\r\n[A]\r\nUnknown=stay\r\n"
         "ORDER=3\r\nCategory=Pictures\r\n\r\n[Z]\r\nz=1\r\n"},
        {"New", "Order", "1",
         "; keep me\r\n[options]\r\nformats_list=A\r\nother=1\r\n\r\n[A]\r\nUnknown=stay\r\n"
         "ORDER=3\r\n\r\n[Z]\r\nz=1\r\n\r\n[New]\r\nOrder=1\r\n"},
        {"A", "Order", "two\r\nlines",
         "; keep me\r\n[options]\r\nformats_list=A\r\nother=1\r\n\r\n[A]\r\nUnknown=stay\r\n"
         "Order=two  lines\r\n\r\n[Z]\r\nz=1\r\n"},
    };
    for (const Case& C : Cases) {
        // Each case starts from a fresh object, so the writes do not build on one another.
        TIniFile Ini;
        Ini.SetText(Original);
        Ini.WriteString(C.Section, C.Key, C.Value);
        EXPECT_EQ(Ini.GetText(), C.Expected) << C.Section << "/" << C.Key;
    }
}

// LF-only input comes out with CR LF, the missing final line break is added, and the byte order
// mark stays at the front.
TEST(IniFile, LfOnlyFilesAndByteOrderMarkAreReadAndKept) {
    TIniFile Ini;
    Ini.SetText("\xEF\xBB\xBF[options]\nformats_list=A\n[A]\nOrder=1");
    EXPECT_EQ(Ini.ReadString("options", "formats_list", ""), "A");
    EXPECT_EQ(Ini.ReadString("A", "Order", ""), "1");
    Ini.WriteString("A", "Search", "1");
    EXPECT_EQ(Ini.GetText(),
              "\xEF\xBB\xBF[options]\r\nformats_list=A\r\n[A]\r\nOrder=1\r\nSearch=1\r\n");
}

// In an empty file the new section is not preceded by a blank line.
TEST(IniFile, EmptyFileGetsTheSectionAndKey) {
    TIniFile Ini;
    Ini.WriteString("options", "formats_list", "");
    EXPECT_EQ(Ini.GetText(), "[options]\r\nformats_list=\r\n");
}

// Each test gets a folder named after the process id and the test's name, so runs in separate
// processes do not share files.
class IniFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = fs::temp_directory_path() /
                 ("marrowind-ini-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left in the folder by an earlier run with the same process id and test
        // name.
        fs::remove_all(Folder);
        fs::create_directories(Folder);
    }
    void TearDown() override {
        // Owner rights are added back before removal, so the folder can be deleted even if a test
        // took them away.
        fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(Folder);
    }
    // Read in binary mode, so CR LF is compared exactly as written.
    static std::string Contents(const fs::path& Path) {
        std::ifstream In(Path, std::ios::binary);
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    }
    fs::path Folder;
};

// A missing file loads as empty text rather than failing. The single entry left afterwards shows
// SaveAs left no temporary file beside the result.
TEST_F(IniFileOnDisk, MissingFileIsEmptyAndIsCreatedOnSave) {
    const fs::path File = Folder / "new.ini";
    TIniFile Ini;
    ASSERT_TRUE(Ini.Load(File));
    EXPECT_EQ(Ini.GetText(), "");
    Ini.WriteString("options", "formats_list", "A");
    ASSERT_TRUE(Ini.SaveAs(File));
    EXPECT_EQ(Contents(File), "[options]\r\nformats_list=A\r\n");
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1);
}

// The mode is set explicitly, so the check does not depend on the umask. SaveAs must give the
// replacement the old file's permissions.
TEST_F(IniFileOnDisk, ReplacedFileKeepsItsMode) {
    const fs::path File = Folder / "mode.ini";
    std::ofstream(File) << "[options]\n";
    fs::permissions(File, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    TIniFile Ini;
    ASSERT_TRUE(Ini.Load(File));
    Ini.WriteString("options", "formats_list", "A");
    ASSERT_TRUE(Ini.SaveAs(File));
    EXPECT_EQ(fs::status(File).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A 64 KiB tmpfs is filled up, then a 100000-byte value cannot fit. SaveAs must answer false, the
// old bytes must stay, and only kept.ini and filler may remain.
TEST_F(IniFileOnDisk, SaveOnAFullDiskFailsAndLeavesTheOldFileWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const fs::path Mount = Folder / "small";
    fs::create_directories(Mount);
    ASSERT_EQ(::system(("mount -t tmpfs -o size=64k marrowind-test " + Mount.string()).c_str()), 0);
    // The guard unmounts even when an ASSERT below returns early.
    struct Unmount {
        fs::path Path;
        ~Unmount() { ::system(("umount " + Path.string()).c_str()); }
    } Guard{Mount};

    const fs::path File = Mount / "kept.ini";
    const std::string Old = "[options]\r\nformats_list=Old\r\n";
    std::ofstream(File, std::ios::binary) << Old;
    {
        std::ofstream Filler(Mount / "filler", std::ios::binary);
        const std::string Block(4096, 'f');
        // Up to 64 blocks of 4096 bytes (256 KiB, more than the mount holds). The loop stops once
        // the stream fails.
        for (int I = 0; I < 64 && Filler; ++I) Filler << Block << std::flush;
    }
    TIniFile Ini;
    ASSERT_TRUE(Ini.Load(File));
    Ini.WriteString("options", "formats_list", std::string(100000, 'N'));
    EXPECT_FALSE(Ini.SaveAs(File));
    EXPECT_EQ(Contents(File), Old);
    EXPECT_EQ(std::distance(fs::directory_iterator(Mount), fs::directory_iterator()), 2)
        << "a temporary file was left behind";
}

TEST_F(IniFileOnDisk, UnreadableFileAnswersFalse) {
    // A folder in the file's place cannot be read as a file, also by root.
    TIniFile Ini;
    // A folder must make Load answer false, unlike a missing file, which loads as empty.
    EXPECT_FALSE(Ini.Load(Folder));
}

}  // namespace
