// Where the program's files are found, and the user's copy of a catalogue that cannot be
// written where it was shipped: which file is read, where changes go, and a whole wizard
// start and stop over a read-only shipped folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/DataFolders.h"
#include "app/Startup.h"
#include "app/Utils.h"
#include "catalogue/FileTypes.h"
#include "tests/app/ReadOnlyFolder.h"
#include "tests/app/TempSettingsHome.h"

namespace {

namespace fs = std::filesystem;

const char* const kShipped =
    "; shipped with the program\r\n"
    "[options]\r\n"
    "formats_list=JPEG\r\n"
    "\r\n"
    "[JPEG]\r\n"
    "Category=Photos\r\nOrder=1\r\nFileExtension=jpg\r\nTypeDescription=JPEG photo\r\n"
    "FilePrefix=jpg\r\nSearch=0\r\nScanBytes=0=#$FF,1=#$D8,2=#$FF\r\n";

std::string ReadFile(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* Name, std::optional<std::string> Value) : Key(Name) {
        if (const char* Old = std::getenv(Name)) Saved = Old;
        if (Value)
            setenv(Name, Value->c_str(), 1);
        else
            unsetenv(Name);
    }
    ~ScopedEnv() {
        if (Saved)
            setenv(Key, Saved->c_str(), 1);
        else
            unsetenv(Key);
    }

private:
    const char* Key;
    std::optional<std::string> Saved;
};

TEST(DataFolders, TheBuildTreeKeepsItsFilesBesideTheExecutable) {
    // No share/marrowind next to the build's bin/: the data folder is the executable's.
    ASSERT_FALSE(fs::exists(fs::path(GetExeFolder()) / "../share/marrowind"));
    EXPECT_EQ(GetDataFolder(), GetExeFolder());
}

TEST(DataFolders, TheUserCopyFollowsTheXdgBaseDirectoryRules) {
    struct TCase {
        const char* Name;
        std::optional<std::string> DataHome;
        std::string Expected;
    };
    const TCase Cases[] = {
        {"set", "/data/home", "/data/home/marrowind/marrowind.ini"},
        {"set with a slash at the end", "/data/home/", "/data/home/marrowind/marrowind.ini"},
        {"unset", std::nullopt, "/home/ann/.local/share/marrowind/marrowind.ini"},
        {"empty", "", "/home/ann/.local/share/marrowind/marrowind.ini"},
        {"relative, which desktops ignore", "data",
         "/home/ann/.local/share/marrowind/marrowind.ini"},
    };
    ScopedEnv Home("HOME", "/home/ann");
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ScopedEnv DataHome("XDG_DATA_HOME", Case.DataHome);
        EXPECT_EQ(UserCatalogueFile("marrowind.ini"), Case.Expected);
    }
}

class UserCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Shipped.isValid());
        ASSERT_TRUE(Home.isValid());
        ShippedFile = Shipped.filePath("marrowind.ini").toStdString();
        UserFile = Home.filePath("share/marrowind/marrowind.ini").toStdString();
        std::ofstream(ShippedFile, std::ios::binary) << kShipped;
    }
    void TearDown() override {
        if (DataStorage) FileTypesStop();
    }
    void WriteUserCopy(const std::string& Text) {
        fs::create_directories(fs::path(UserFile).parent_path());
        std::ofstream(UserFile, std::ios::binary) << Text;
    }

    QTemporaryDir Shipped;
    QTemporaryDir Home;
    std::string ShippedFile;
    std::string UserFile;
};

TEST_F(UserCatalogue, AWritableShippedCatalogueIsReadAndSavedInPlace) {
    WriteUserCopy("[options]\r\nformats_list=\r\n");
    const TCatalogueFiles Files = LocateCatalogue(ShippedFile, UserFile);
    EXPECT_EQ(Files.ReadFrom, ShippedFile);
    EXPECT_EQ(Files.SaveTo, ShippedFile);
}

TEST_F(UserCatalogue, AReadOnlyShippedCatalogueSendsChangesToTheUserCopy) {
    const ReadOnlyFolder Locked(Shipped.path().toStdString());
    if (!Locked.Made) GTEST_SKIP() << "cannot make a folder read-only here: " << Locked.Reason();

    // Before the first save the shipped catalogue is read, and changes go to the user's copy.
    TCatalogueFiles Files = LocateCatalogue(ShippedFile, UserFile);
    EXPECT_EQ(Files.ReadFrom, ShippedFile);
    EXPECT_EQ(Files.SaveTo, UserFile);

    // A wizard run: the user switches JPEG on; the save makes the copy (and its folders) from
    // the shipped file, keeping what the catalogue does not hold, such as the comment.
    TempSettingsHome Store;
    {
        TModuleSequence Sequence(Files);
        Sequence.Startup();
        ASSERT_NE(DataStorage, nullptr);
        ASSERT_EQ(DataStorage->Formats.Count(), 1);
        EXPECT_FALSE(DataStorage->Formats[0]->Search);
        DataStorage->Formats[0]->Search = true;
        DataStorage->Modified = true;
        EXPECT_TRUE(Sequence.Shutdown().Ok());
    }
    EXPECT_EQ(ReadFile(ShippedFile), kShipped);
    const std::string Copy = ReadFile(UserFile);
    EXPECT_EQ(Copy.rfind("; shipped with the program\r\n", 0), 0u) << Copy;
    EXPECT_NE(Copy.find("Search=1\r\n"), std::string::npos) << Copy;

    // The next start reads the copy, and saves there again.
    Files = LocateCatalogue(ShippedFile, UserFile);
    EXPECT_EQ(Files.ReadFrom, UserFile);
    EXPECT_EQ(Files.SaveTo, UserFile);
    FileTypesStart(Files.ReadFrom, Files.SaveTo);
    ASSERT_EQ(DataStorage->Formats.Count(), 1);
    EXPECT_TRUE(DataStorage->Formats[0]->Search);
}

TEST_F(UserCatalogue, AUserCopyThatCannotBeMadeIsReportedByItsName) {
    const ReadOnlyFolder Locked(Shipped.path().toStdString());
    if (!Locked.Made) GTEST_SKIP() << "cannot make a folder read-only here: " << Locked.Reason();
    // A file where the copy's folder belongs.
    std::ofstream(Home.filePath("share").toStdString()) << "not a folder";

    TempSettingsHome Store;
    TModuleSequence Sequence(LocateCatalogue(ShippedFile, UserFile));
    Sequence.Startup();
    ASSERT_NE(DataStorage, nullptr);
    DataStorage->Modified = true;
    const TShutdownReport Report = Sequence.Shutdown();
    ASSERT_EQ(Report.Failures.size(), 1u);
    EXPECT_EQ(Report.Failures[0].Module, TModule::FileTypes);
    EXPECT_EQ(Report.Failures[0].FileName, UserFile);
    EXPECT_EQ(ReadFile(ShippedFile), kShipped);
}

}  // namespace
