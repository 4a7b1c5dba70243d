// Points the settings store at a fresh temporary folder for one test, so no test touches the
// user's own settings or sees another test's.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <string>

class TempSettingsHome {
public:
    TempSettingsHome() {
        EXPECT_TRUE(Home.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Home.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Home.path());
    }

    QString Path() const { return Home.path(); }
    // The file the store keeps the settings in.
    QString StoreFile() const { return Home.filePath("Quillfen/Tessaly.conf"); }

    // Writes the store file by hand, as another program or a person editing it would.
    void WriteStore(const std::string& Text) const {
        ASSERT_TRUE(QDir().mkpath(Home.filePath("Quillfen")));
        QFile File(StoreFile());
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(File.write(Text.data(), static_cast<qint64>(Text.size())),
                  static_cast<qint64>(Text.size()));
    }

    // The raw text stored for Group/Key in the file, read by a fresh accessor; "<missing>" when
    // the file does not hold it.
    std::string Stored(const char* Group, const char* Key) const {
        QSettings File(StoreFile(), QSettings::IniFormat);
        File.beginGroup(Group);
        const QVariant Value = File.value(Key);
        if (!Value.isValid()) return "<missing>";
        return Value.toString().toStdString();
    }

private:
    QTemporaryDir Home;
};
