/*
 * Holds the user's settings as globals and moves them to and from a per-user QSettings store.
 * LoadSettings reads each value through ReadRegInteger, ReadRegBool or ReadRegString; each reader
 * opens a fresh store, enters the group named by a registry-style sub-key and answers the caller's
 * default when the value is missing or of the wrong kind. SaveSettings writes every global back
 * through one store, booleans as 0 or 1, and reports whether the write succeeded. Most globals
 * start at the defaults LoadSettings passes, but RecoveryTargetFolder starts empty and gets its
 * default only at load.
 */
#include "app/settings.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <limits>

#include "drives/FileUtils.h"

int32_t GlobalLastTip = 0;
bool GlobalFirstStart = true;
std::string GlobalLanguage;
std::string RecoveryTargetFolder;
std::string RecoveryFilenamePrefix = "file";
int32_t RecoveryRetryCount = 1;
int32_t RecoverySectorsToRead = 5000;
bool RecoveryAdvancedMode = false;
bool RecoveryCutAtEnd = true;
bool RecoverySaveImage = false;

namespace {

const char* const kOrganization = "Quillfen";
const char* const kApplication = "Tessaly";
// Sub-keys are written registry-style with a leading backslash; GroupOf turns them into group
// names.
const char* const kGlobal = "\\Global";
const char* const kRecovery = "\\Recovery";

// The current user's own store only: like the user's branch of a registry, it does not fall back
// on organisation-wide or system-wide files for values it lacks.
class TStore : public QSettings {
public:
    TStore() : QSettings(kOrganization, kApplication) { setFallbacksEnabled(false); }
};

// "\Global" -> "Global": the sub-keys name QSettings groups, separated by '/'.
QString GroupOf(const std::string& SubKey) {
    QString Group = QString::fromLocal8Bit(SubKey.data(), static_cast<qsizetype>(SubKey.size()));
    // Every backslash becomes '/', so a sub-key "\A\B" maps to group "A/B"; then every leading
    // slash is dropped.
    Group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (Group.startsWith(QLatin1Char('/'))) Group.remove(0, 1);
    return Group;
}

QString KeyOf(const std::string& Name) {
    return QString::fromLocal8Bit(Name.data(), static_cast<qsizetype>(Name.size()));
}

// ToText and FromText both convert through the local 8-bit encoding, so text written by
// SaveSettings reads back unchanged when that encoding can hold it.
std::string ToText(const QString& Text) {
    return Text.toLocal8Bit().toStdString();
}

QString FromText(const std::string& Text) {
    return QString::fromLocal8Bit(Text.data(), static_cast<qsizetype>(Text.size()));
}

// The stored value as a 32-bit integer; false when it is missing or not a number of that size.
bool ReadStoredInteger(const std::string& SubKey, const std::string& Name, int32_t& Result) {
    // Each read opens its own store and nothing is cached, so LoadSettings opens the store once
    // per value.
    TStore Store;
    Store.beginGroup(GroupOf(SubKey));
    const QVariant Value = Store.value(KeyOf(Name));
    // A missing key gives an invalid QVariant, which is the "missing" case that leads to the
    // default.
    if (!Value.isValid()) return false;

    qlonglong Number = 0;
    bool Ok = false;
    switch (Value.typeId()) {
        case QMetaType::QString:
            // Text is trimmed and parsed in base 10, so " 42 " gives 42, while "0x2A" or "4.2"
            // fail and give the default.
            Number = Value.toString().trimmed().toLongLong(&Ok, 10);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            Number = Value.toLongLong(&Ok);
            break;
        case QMetaType::ULongLong:
            // A value above the signed range cannot be one of ours.
            Ok =
                Value.toULongLong() <= static_cast<qulonglong>(std::numeric_limits<int32_t>::max());
            Number = Ok ? Value.toLongLong() : 0;
            break;
        default:
            return false;
    }
    // "3000000000" parses as a long long but exceeds 2147483647, so it is rejected here rather
    // than wrapped.
    if (!Ok || Number < std::numeric_limits<int32_t>::min() ||
        Number > std::numeric_limits<int32_t>::max())
        return false;
    // Result is written only on success; the callers ignore it when the answer is false.
    Result = static_cast<int32_t>(Number);
    return true;
}

}  // namespace

int32_t ReadRegInteger(const std::string& SubKey, const std::string& Name, int32_t Default) {
    int32_t Result = 0;
    return ReadStoredInteger(SubKey, Name, Result) ? Result : Default;
}

bool ReadRegBool(const std::string& SubKey, const std::string& Name, bool Default) {
    int32_t Result = 0;
    // Any nonzero number, such as -1 or 2, reads as true. A value such as "true" fails the number
    // parse, or reaches the default case if it is stored as a bool, so it gives the default.
    return ReadStoredInteger(SubKey, Name, Result) ? Result != 0 : Default;
}

void ReadRegString(const std::string& SubKey, const std::string& Name, const std::string& Default,
                   std::string& Value) {
    // Value holds the default from the start, so every failure path below leaves it there.
    Value = Default;
    TStore Store;
    Store.beginGroup(GroupOf(SubKey));
    const QVariant Stored = Store.value(KeyOf(Name));
    // Text only: a list or a byte array is another type of value and leaves the default.
    if (Stored.isValid() && Stored.typeId() == QMetaType::QString)
        Value = ToText(Stored.toString());
}

void LoadSettings() {
    GlobalLastTip = ReadRegInteger(kGlobal, "GlobalLastTip", 0);
    GlobalFirstStart = ReadRegBool(kGlobal, "GlobalFirstStart", true);
    ReadRegString(kGlobal, "GlobalLanguage", "", GlobalLanguage);

    std::string Documents;
    // The default target is worked out on every load, under the folder GetSpecialFolder returns
    // for CSIDL_PERSONAL.
    GetSpecialFolder(CSIDL_PERSONAL, Documents);
    const std::string DefaultTarget = Documents + "/Recovered Files";
    ReadRegString(kRecovery, "RecoveryTargetFolder", DefaultTarget, RecoveryTargetFolder);
    ReadRegString(kRecovery, "RecoveryFilenamePrefix", "file", RecoveryFilenamePrefix);
    RecoveryRetryCount = ReadRegInteger(kRecovery, "RecoveryRetryCount", 1);
    RecoverySectorsToRead = ReadRegInteger(kRecovery, "RecoverySectorsToRead", 5000);
    RecoveryAdvancedMode = ReadRegBool(kRecovery, "RecoveryAdvancedMode", false);
    RecoveryCutAtEnd = ReadRegBool(kRecovery, "RecoveryCutAtEnd", true);
    RecoverySaveImage = ReadRegBool(kRecovery, "RecoverySaveImage", false);
}

bool SaveSettings() {
    TStore Store;
    // An unwritable store returns false before any value is set.
    if (!Store.isWritable()) return false;

    // GroupOf(kGlobal) gives the same "Global" group that the readers enter, so saved values are
    // found on the next load.
    Store.beginGroup(GroupOf(kGlobal));
    Store.setValue("GlobalLastTip", GlobalLastTip);
    // Booleans are stored as the integers 0 and 1 because ReadStoredInteger accepts numbers; a
    // stored bool type would fall to its default case and read back as the default.
    Store.setValue("GlobalFirstStart", GlobalFirstStart ? 1 : 0);
    Store.setValue("GlobalLanguage", FromText(GlobalLanguage));
    Store.endGroup();

    Store.beginGroup(GroupOf(kRecovery));
    Store.setValue("RecoveryTargetFolder", FromText(RecoveryTargetFolder));
    Store.setValue("RecoveryFilenamePrefix", FromText(RecoveryFilenamePrefix));
    Store.setValue("RecoveryRetryCount", RecoveryRetryCount);
    Store.setValue("RecoverySectorsToRead", RecoverySectorsToRead);
    Store.setValue("RecoveryAdvancedMode", RecoveryAdvancedMode ? 1 : 0);
    Store.setValue("RecoveryCutAtEnd", RecoveryCutAtEnd ? 1 : 0);
    Store.setValue("RecoverySaveImage", RecoverySaveImage ? 1 : 0);
    Store.endGroup();

    // A write error shows only in status() after sync, which is why the status is checked after
    // the sync.
    Store.sync();
    return Store.status() == QSettings::NoError;
}

std::string SettingsStoreFileName() {
    // A temporary store gives the file name without reading any value.
    return ToText(TStore().fileName());
}
