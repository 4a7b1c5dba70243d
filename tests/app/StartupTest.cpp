// The start-up and shutdown order, and what reaches the catalogue file and the settings store
// at exit.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Startup.h"
#include "app/Utils.h"
#include "app/settings.h"
#include "catalogue/FileTypes.h"
#include "drives/DriveMap.h"
#include "tests/app/TempSettingsHome.h"

namespace {

namespace fs = std::filesystem;
using Trace = std::vector<std::string>;

// Two formats in the catalogue's own file format, CR LF line breaks.
const char* const kCatalogue =
    "[options]\r\n"
    "formats_list=JPEG,PNG\r\n"
    "\r\n"
    "[JPEG]\r\n"
    "Category=Photos\r\nOrder=1\r\nFileExtension=jpg\r\nTypeDescription=JPEG photo\r\n"
    "FilePrefix=jpg\r\nSearch=1\r\nScanBytes=0=#$FF,1=#$D8,2=#$FF\r\n"
    "\r\n"
    "[PNG]\r\n"
    "Category=Photos\r\nOrder=2\r\nFileExtension=png\r\nTypeDescription=PNG picture\r\n"
    "FilePrefix=png\r\nSearch=0\r\nScanBytes=0=#$89,1=#$50,2=#$4E,3=#$47\r\n";

// The file is opened in binary mode, so the CR LF line breaks are compared byte for byte with
// kCatalogue.
std::string ReadFile(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// Each test gets a fresh settings store and a temporary folder holding marrowind.ini, written from
// kCatalogue.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        Catalogue = fs::path(Folder.path().toStdString()) / "marrowind.ini";
        std::ofstream(Catalogue, std::ios::binary) << kCatalogue;
        // Called before every test because the start-order test expects VersionProductName to be
        // empty when HelpViewer starts.
        ClearVersionInfo();
    }
    void TearDown() override {
        // A test that failed half-way must not leave its catalogue to the next one.
        if (DataStorage) FileTypesStop();
    }

    TempSettingsHome Store;
    QTemporaryDir Folder;
    fs::path Catalogue;
};

TEST_F(Startup, ModulesStartInTableOrderAndStopInReverse) {
    Store.WriteStore("[Recovery]\nRecoverySectorsToRead=77\n");
    TModuleSequence Sequence(Catalogue.string());
    DriveMap Drives;
    Sequence.UseDrives(Drives);

    // What each module may rely on when its turn comes.
    bool HelpSawNoVersion = false, AboutSawItsInputs = false, MainSawCatalogue = false;
    bool HelpStopSawEverythingStopped = false;
    // SetSteps takes a module, a start callback and a stop callback that returns whether the stop
    // succeeded; nullptr leaves that step without a callback. These callbacks record the globals
    // as each module meets them.
    Sequence.SetSteps(
        TModule::HelpViewer, [&] { HelpSawNoVersion = VersionProductName.empty(); },
        [&](std::string&) {
            // HelpViewer stops last, so by then the version info is cleared, the catalogue is
            // freed and the settings are already saved with the 77 loaded at start.
            HelpStopSawEverythingStopped =
                VersionProductName.empty() && DataStorage == nullptr &&
                Store.Stored("Recovery", "RecoverySectorsToRead") == "77";
            return true;
        });
    Sequence.SetSteps(
        TModule::About,
        [&] {
            // About starts after settings, which have loaded 77, and before FileTypes, so
            // DataStorage is still null at that point.
            AboutSawItsInputs = VersionProductName == "Marrowind" && RecoverySectorsToRead == 77 &&
                                DataStorage == nullptr;
        },
        nullptr);
    Sequence.SetSteps(
        TModule::Main,
        [&] { MainSawCatalogue = DataStorage != nullptr && DataStorage->Formats.Count() == 2; },
        [](std::string&) { return true; });

    Sequence.Startup();
    const Trace Started = {"start HelpViewer", "start Utils", "start IORoutines",
                           "start settings",   "start About", "start FileTypes",
                           "start Main"};
    EXPECT_EQ(Sequence.Trace(), Started);
    EXPECT_TRUE(HelpSawNoVersion);
    EXPECT_TRUE(AboutSawItsInputs);
    EXPECT_TRUE(MainSawCatalogue);

    Sequence.Startup();  // every step runs once only
    EXPECT_EQ(Sequence.Trace(), Started);

    // Exit hooks run first, then the modules stop in reverse order. IORoutines and About have no
    // stop entry in the trace.
    const TShutdownReport Report = Sequence.Shutdown();
    EXPECT_TRUE(Report.Ok());
    Trace Expected = Started;
    for (const char* Step : {"exit hooks", "stop Main", "stop FileTypes", "stop settings",
                             "stop Utils", "stop HelpViewer"})
        Expected.push_back(Step);
    EXPECT_EQ(Sequence.Trace(), Expected);
    EXPECT_TRUE(HelpStopSawEverythingStopped);

    Sequence.Shutdown();  // and every shutdown step once only
    EXPECT_EQ(Sequence.Trace(), Expected);
}

// A shutdown with no startup runs no exit hooks, leaves the trace empty and creates no settings
// store file.
TEST_F(Startup, ShutdownWithoutStartupTouchesNothing) {
    TModuleSequence Sequence(Catalogue.string());
    int HookRuns = 0;
    Sequence.SetExitHooks([&] { ++HookRuns; });
    EXPECT_TRUE(Sequence.Shutdown().Ok());
    EXPECT_TRUE(Sequence.Trace().empty());
    EXPECT_EQ(HookRuns, 0);
    EXPECT_FALSE(QFile::exists(Store.StoreFile()));
}

TEST_F(Startup, UnchangedCatalogueIsLeftUntouchedAndAllSettingsAreWritten) {
    // The catalogue's modification time is set a day back, so any rewrite, even with identical
    // bytes, would show as a changed time.
    const auto Old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(Catalogue, Old);

    TModuleSequence Sequence(Catalogue.string());
    Sequence.Startup();
    ASSERT_NE(DataStorage, nullptr);
    EXPECT_EQ(DataStorage->FileName, Catalogue.string());
    // With Modified still false, the catalogue is neither rewritten nor touched, yet every
    // settings key is written.
    EXPECT_TRUE(Sequence.Shutdown().Ok());

    EXPECT_EQ(ReadFile(Catalogue), kCatalogue);
    EXPECT_EQ(fs::last_write_time(Catalogue), Old);
    for (const char* Key : {"GlobalLastTip", "GlobalFirstStart", "GlobalLanguage"})
        EXPECT_NE(Store.Stored("Global", Key), "<missing>") << Key;
    for (const char* Key :
         {"RecoveryTargetFolder", "RecoveryFilenamePrefix", "RecoveryRetryCount",
          "RecoverySectorsToRead", "RecoveryAdvancedMode", "RecoveryCutAtEnd", "RecoverySaveImage"})
        EXPECT_NE(Store.Stored("Recovery", Key), "<missing>") << Key;
}

TEST_F(Startup, ChangedCatalogueIsWrittenBeforeTheSettings) {
    TModuleSequence Sequence(Catalogue.string());
    DriveMap Drives;
    Sequence.UseDrives(Drives);
    Sequence.Startup();
    ASSERT_NE(DataStorage, nullptr);
    ASSERT_EQ(DataStorage->Formats.Count(), 2);
    // Switching PNG's Search flag from 0 to 1 and setting Modified makes the catalogue save at
    // shutdown.
    DataStorage->Formats[1]->Search = true;  // the user switches PNG on
    DataStorage->Modified = true;
    RecoveryRetryCount = 4;
    EXPECT_TRUE(Sequence.Shutdown().Ok());

    const Trace& Steps = Sequence.Trace();
    const auto Position = [&](const char* Step) {
        return std::find(Steps.begin(), Steps.end(), Step) - Steps.begin();
    };
    // The trace must show exit hooks, then the catalogue stop, then the settings stop, since the
    // catalogue is saved before the settings.
    EXPECT_LT(Position("exit hooks"), Position("stop FileTypes"));
    EXPECT_LT(Position("stop FileTypes"), Position("stop settings"));
    EXPECT_NE(
        ReadFile(Catalogue).find("[PNG]\r\nCategory=Photos\r\nOrder=2\r\nFileExtension=png\r\n"
                                 "TypeDescription=PNG picture\r\nFilePrefix=png\r\nSearch=1\r\n"),
        std::string::npos)
        << ReadFile(Catalogue);
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryRetryCount"), "4");
}

TEST_F(Startup, FailedSavesAreReportedAndTheRemainingStepsStillRun) {
    struct TCase {
        const char* Name;
        bool CatalogueFails;
        bool SettingsFail;
    };
    const TCase Cases[] = {
        {"catalogue only", true, false},
        {"settings only", false, true},
        {"both", true, true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TempSettingsHome CaseStore;
        QTemporaryDir CaseFolder;
        ASSERT_TRUE(CaseFolder.isValid());
        // A folder where a file belongs cannot be written, not even by root.
        const std::string CatalogueFile = CaseFolder.filePath("marrowind.ini").toStdString();
        if (Case.CatalogueFails) {
            // A directory at the catalogue's path makes its save fail.
            ASSERT_TRUE(fs::create_directory(CatalogueFile));
        } else {
            std::ofstream(CatalogueFile, std::ios::binary) << kCatalogue;
        }
        if (Case.SettingsFail) {
            ASSERT_TRUE(QDir().mkpath(CaseStore.StoreFile()));
        }

        TModuleSequence Sequence(CatalogueFile);
        bool HelpStopped = false;
        Sequence.SetSteps(TModule::HelpViewer, nullptr, [&](std::string&) {
            HelpStopped = true;
            return true;
        });
        Sequence.Startup();
        ASSERT_NE(DataStorage, nullptr);
        // Modified is set so that the catalogue save is attempted even when its path is a
        // directory.
        DataStorage->Modified = true;
        RecoverySectorsToRead = 123;
        const TShutdownReport Report = Sequence.Shutdown();

        // Expected failures are in stop order: FileTypes before Settings.
        std::vector<TShutdownFailure> Expected;
        if (Case.CatalogueFails) Expected.push_back({TModule::FileTypes, CatalogueFile});
        if (Case.SettingsFail)
            Expected.push_back({TModule::Settings, CaseStore.StoreFile().toStdString()});
        ASSERT_EQ(Report.Failures.size(), Expected.size());
        for (size_t i = 0; i < Expected.size(); ++i) {
            EXPECT_EQ(Report.Failures[i].Module, Expected[i].Module);
            EXPECT_EQ(Report.Failures[i].FileName, Expected[i].FileName);
            EXPECT_NE(DescribeShutdownFailures(Report).find(Expected[i].FileName),
                      std::string::npos);
        }
        // The settings store holds 123 whenever its own save can succeed, which shows that a
        // failed catalogue save does not stop the settings step.
        if (!Case.SettingsFail) {
            EXPECT_EQ(CaseStore.Stored("Recovery", "RecoverySectorsToRead"), "123");
        }
        // Even after failures, the catalogue is freed, the version info is cleared and
        // HelpViewer's stop step has run.
        EXPECT_EQ(DataStorage, nullptr);
        EXPECT_TRUE(VersionProductName.empty());
        EXPECT_TRUE(HelpStopped);
    }
}

TEST(StartupDefaults, CatalogueLivesBesideTheExecutable) {
    // The default catalogue takes the test executable's name with ".ini", and GetExeFolder's
    // result is joined with no separator added. An empty report describes to an empty string.
    EXPECT_EQ(DefaultCatalogueFile(), GetExeFolder() + "app_tests.ini");
    EXPECT_TRUE(DescribeShutdownFailures({}).empty());
}

}  // namespace
