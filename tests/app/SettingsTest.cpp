// The settings: defaults on a first start, values of the wrong type, values kept as stored, and
// every value written back at exit.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "app/settings.h"
#include "tests/app/TempSettingsHome.h"

namespace {

// A fresh store, and a home folder whose documents folder is known: $HOME/Documents.
class Settings : public ::testing::Test {
protected:
    // HOME and XDG_CONFIG_HOME are saved before being pointed into the temporary folder, so that
    // TearDown can put them back. An unset variable is saved as an empty string, and TearDown
    // removes XDG_CONFIG_HOME again when its saved value is empty.
    void SetUp() override {
        ASSERT_TRUE(Home.isValid());
        SavedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        SavedConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("HOME", Home.path().toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", Home.filePath(".config").toLocal8Bit().constData(), 1);
        // Makes Home/Documents exist on disk before any setting is read, because the expected
        // default target in DefaultTarget is built from that folder.
        ASSERT_TRUE(QDir().mkpath(Home.filePath("Documents")));
        // Values from an earlier test must not pass for values read now.
        GlobalLastTip = -77;
        // Each value set here differs from its default (first start false where the default is
        // true, cut-at-end false, advanced mode and save-image true), so a load that skipped a key
        // would leave a value the assertions catch.
        GlobalFirstStart = false;
        GlobalLanguage = "stale";
        RecoveryTargetFolder = "stale";
        RecoveryFilenamePrefix = "stale";
        RecoveryRetryCount = -77;
        RecoverySectorsToRead = -77;
        RecoveryAdvancedMode = true;
        RecoveryCutAtEnd = false;
        RecoverySaveImage = true;
    }
    void TearDown() override {
        setenv("HOME", SavedHome.c_str(), 1);
        if (SavedConfig.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", SavedConfig.c_str(), 1);
    }
    // The expected default target is the documents folder under the test's HOME with "/Recovered
    // Files" appended, for example <tmp>/Documents/Recovered Files.
    std::string DefaultTarget() const {
        return Home.filePath("Documents").toStdString() + "/Recovered Files";
    }

    // Members are built in declaration order and destroyed in reverse, so Store is made before
    // Home and outlives it.
    TempSettingsHome Store;
    QTemporaryDir Home;
    std::string SavedHome, SavedConfig;
};

TEST_F(Settings, FirstStartGivesDefaultsAndExitWritesEveryValue) {
    LoadSettings();
    EXPECT_EQ(GlobalLastTip, 0);
    EXPECT_TRUE(GlobalFirstStart);
    EXPECT_EQ(GlobalLanguage, "");
    EXPECT_EQ(RecoveryTargetFolder, DefaultTarget());
    EXPECT_EQ(RecoveryFilenamePrefix, "file");
    EXPECT_EQ(RecoveryRetryCount, 1);
    EXPECT_EQ(RecoverySectorsToRead, 5000);
    EXPECT_FALSE(RecoveryAdvancedMode);
    EXPECT_TRUE(RecoveryCutAtEnd);
    EXPECT_FALSE(RecoverySaveImage);

    // The save writes all ten values, though none was changed after the load; booleans are stored
    // as "1" or "0" and integers as decimal text.
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(SettingsStoreFileName(), Store.StoreFile().toStdString());
    EXPECT_EQ(Store.Stored("Global", "GlobalLastTip"), "0");
    EXPECT_EQ(Store.Stored("Global", "GlobalFirstStart"), "1");
    EXPECT_EQ(Store.Stored("Global", "GlobalLanguage"), "");
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryTargetFolder"), DefaultTarget());
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryFilenamePrefix"), "file");
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryRetryCount"), "1");
    EXPECT_EQ(Store.Stored("Recovery", "RecoverySectorsToRead"), "5000");
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryAdvancedMode"), "0");
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryCutAtEnd"), "1");
    EXPECT_EQ(Store.Stored("Recovery", "RecoverySaveImage"), "0");
}

// This test shows that LoadSettings applies no range check and expands no variables. A retry count
// of -3 and 100000 sectors come back exactly as stored.
TEST_F(Settings, StoredValuesAreReadAsStoredEvenOutsideTheDialogsRanges) {
    Store.WriteStore(
        "[Global]\n"
        "GlobalLastTip=12\n"
        "GlobalFirstStart=0\n"
        "GlobalLanguage=Deutsch\n"
        "[Recovery]\n"
        "RecoveryTargetFolder=%USERPROFILE%/x\n"
        "RecoveryFilenamePrefix=rec\n"
        "RecoveryRetryCount=-3\n"
        "RecoverySectorsToRead=100000\n"
        "RecoveryAdvancedMode=1\n"
        "RecoveryCutAtEnd=0\n"
        "RecoverySaveImage=1\n");
    LoadSettings();
    EXPECT_EQ(GlobalLastTip, 12);
    EXPECT_FALSE(GlobalFirstStart);
    EXPECT_EQ(GlobalLanguage, "Deutsch");
    EXPECT_EQ(RecoveryTargetFolder, "%USERPROFILE%/x");  // no variables expanded
    EXPECT_EQ(RecoveryFilenamePrefix, "rec");
    EXPECT_EQ(RecoveryRetryCount, -3);
    EXPECT_EQ(RecoverySectorsToRead, 100000);
    EXPECT_TRUE(RecoveryAdvancedMode);
    EXPECT_FALSE(RecoveryCutAtEnd);
    EXPECT_TRUE(RecoverySaveImage);
}

// A stored text that does not fit in a signed 32-bit integer gives the default passed in (5000)
// rather than a wrapped value. " 42 " shows that spaces around a number are accepted.
TEST_F(Settings, IntegersAtTheEdgesOf32Bits) {
    struct TCase {
        const char* Stored;
        int32_t Expected;
    };
    const TCase Cases[] = {
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 5000},  // does not fit: the default
        {"-2147483649", 5000},
        {"99999999999999999999", 5000},
        {" 42 ", 42},
    };
    for (const TCase& Case : Cases) {
        // Each case writes its store through a new TempSettingsHome, so every read sees that
        // case's line alone.
        TempSettingsHome Fresh;
        Fresh.WriteStore(std::string("[Recovery]\nRecoverySectorsToRead=") + Case.Stored + "\n");
        // ReadRegInteger takes the section with a leading backslash, the key, and the default it
        // answers when the value is unusable.
        EXPECT_EQ(ReadRegInteger("\\Recovery", "RecoverySectorsToRead", 5000), Case.Expected)
            << "stored \"" << Case.Stored << "\"";
    }
}

TEST_F(Settings, ValuesOfTheWrongTypeReadAsDefaultsAndAreRewrittenProperly) {
    Store.WriteStore(
        "[Global]\n"
        "GlobalLastTip=tip\n"
        "GlobalFirstStart=no\n"
        "GlobalLanguage=en, de\n"
        "[Recovery]\n"
        "RecoveryTargetFolder=/a, /b\n"  // read back by the store as a list
        "RecoveryFilenamePrefix=@ByteArray(rec)\n"
        "RecoveryRetryCount=three\n"
        "RecoverySectorsToRead=12.5\n"
        "RecoveryAdvancedMode=true\n"
        "RecoveryCutAtEnd=off\n");
    // Each malformed entry reads as its default: "tip" and "three" are not integers, "12.5" is not
    // whole, and "no", "true" and "off" are not taken as booleans. Lists and @ByteArray values are
    // refused for text settings.
    LoadSettings();
    EXPECT_EQ(GlobalLastTip, 0);
    EXPECT_TRUE(GlobalFirstStart);
    EXPECT_EQ(GlobalLanguage, "");
    EXPECT_EQ(RecoveryTargetFolder, DefaultTarget());
    EXPECT_EQ(RecoveryFilenamePrefix, "file");
    EXPECT_EQ(RecoveryRetryCount, 1);
    EXPECT_EQ(RecoverySectorsToRead, 5000);
    EXPECT_FALSE(RecoveryAdvancedMode);
    EXPECT_TRUE(RecoveryCutAtEnd);

    // The save then replaces every malformed entry with its default in the proper form.
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(Store.Stored("Global", "GlobalLastTip"), "0");
    EXPECT_EQ(Store.Stored("Global", "GlobalFirstStart"), "1");
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryTargetFolder"), DefaultTarget());
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryFilenamePrefix"), "file");
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryRetryCount"), "1");
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryAdvancedMode"), "0");
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryCutAtEnd"), "1");
}

// Any non-zero integer reads as true (2 and -1 here), and only 0 reads as false. The save
// normalises both to "1".
TEST_F(Settings, BooleansReadAnyNonZeroAsTrueAndAreWrittenAsOneOrZero) {
    Store.WriteStore(
        "[Global]\nGlobalFirstStart=0\n"
        "[Recovery]\nRecoveryAdvancedMode=2\nRecoveryCutAtEnd=-1\n");
    LoadSettings();
    EXPECT_FALSE(GlobalFirstStart);
    EXPECT_TRUE(RecoveryAdvancedMode);
    EXPECT_TRUE(RecoveryCutAtEnd);
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(Store.Stored("Global", "GlobalFirstStart"), "0");
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryAdvancedMode"), "1");
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryCutAtEnd"), "1");

    // A key that is absent gives back whichever default the caller passes.
    EXPECT_TRUE(ReadRegBool("\\Recovery", "Missing", true));
    EXPECT_FALSE(ReadRegBool("\\Recovery", "Missing", false));
}

// An empty stored value is kept as empty and is not replaced by the default target, unlike a
// missing key.
TEST_F(Settings, EmptyDestinationStaysEmpty) {
    Store.WriteStore("[Recovery]\nRecoveryTargetFolder=\n");
    LoadSettings();
    EXPECT_EQ(RecoveryTargetFolder, "");
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryTargetFolder"), "");
}

TEST_F(Settings, TextsSurviveTheRoundTripUnchanged) {
    LoadSettings();
    const std::string Texts[] = {
        "/home/u/Recovered, old",  // a comma must not turn it into a list
        "/home/u/\"quoted\" = ; # [x]",
        "/home/u/Wiederhergestellte Dateien \xC3\xA4\xC3\xB6\xC3\xBC",
        " leading and trailing ",
        "C:\\Recovered\\",
        "@ByteArray(not binary)",
    };
    // Each text goes into both string settings, which are cleared before LoadSettings so that a
    // leftover value cannot pass for one read back.
    for (const std::string& Text : Texts) {
        RecoveryTargetFolder = Text;
        RecoveryFilenamePrefix = Text;
        ASSERT_TRUE(SaveSettings());
        RecoveryTargetFolder.clear();
        RecoveryFilenamePrefix.clear();
        LoadSettings();
        EXPECT_EQ(RecoveryTargetFolder, Text);
        EXPECT_EQ(RecoveryFilenamePrefix, Text);
    }
}

TEST_F(Settings, ChangedValuesReachTheStoreOnlyWhenSaved) {
    LoadSettings();
    RecoveryRetryCount = 7;
    RecoverySectorsToRead = 64;
    RecoveryAdvancedMode = true;
    RecoveryCutAtEnd = false;
    RecoverySaveImage = true;
    // Stored answers "<missing>" for an absent key, so this check shows that assigning a global
    // writes nothing to the store.
    EXPECT_EQ(Store.Stored("Recovery", "RecoveryRetryCount"), "<missing>");
    ASSERT_TRUE(SaveSettings());
    // The values are overwritten after the save, so the reload must take them from the store.
    RecoveryRetryCount = 0;
    RecoverySectorsToRead = 0;
    RecoveryAdvancedMode = false;
    RecoveryCutAtEnd = true;
    RecoverySaveImage = false;
    LoadSettings();
    EXPECT_EQ(RecoveryRetryCount, 7);
    EXPECT_EQ(RecoverySectorsToRead, 64);
    EXPECT_TRUE(RecoveryAdvancedMode);
    EXPECT_FALSE(RecoveryCutAtEnd);
    EXPECT_TRUE(RecoverySaveImage);
}

// A second file in the store's folder holds different values, yet the load gives the defaults
// (retry count 1, prefix "file"). Only the user's own store file is consulted.
TEST_F(Settings, OnlyTheUsersOwnStoreIsRead) {
    // A file for the whole organisation beside the user's store is another program's business.
    QFile Shared(Store.Path() + "/Quillfen.conf");
    ASSERT_TRUE(Shared.open(QIODevice::WriteOnly));
    Shared.write("[Recovery]\nRecoveryRetryCount=9\nRecoveryFilenamePrefix=shared\n");
    Shared.close();
    LoadSettings();
    EXPECT_EQ(RecoveryRetryCount, 1);
    EXPECT_EQ(RecoveryFilenamePrefix, "file");
}

TEST_F(Settings, SaveAnswersFalseWhenTheStoreCannotBeWritten) {
    // A folder where the store file belongs cannot be written, not even by root.
    ASSERT_TRUE(QDir().mkpath(Store.StoreFile()));
    LoadSettings();
    EXPECT_FALSE(SaveSettings());
}

}  // namespace
