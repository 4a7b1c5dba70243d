// The user's settings: every value is read when the program starts and written when it ends.
// They live in QSettings("Quillfen", "Tessaly"), groups "Global" and "Recovery".
#pragma once

#include <cstdint>
#include <string>

extern int32_t GlobalLastTip;
extern bool GlobalFirstStart;
extern std::string GlobalLanguage;
extern std::string RecoveryTargetFolder;
extern std::string RecoveryFilenamePrefix;
extern int32_t RecoveryRetryCount;
extern int32_t RecoverySectorsToRead;
extern bool RecoveryAdvancedMode;
// Cut recovered files where their format's structure says they end (default on).
extern bool RecoveryCutAtEnd;
// Write every sector read into an image of the drive, with its map, in the destination folder
// (default off).
extern bool RecoverySaveImage;

// Reads every value; every problem falls back to the value's default, silently.
void LoadSettings();
// Writes every value. False when the store could not be written (the caller tells the user).
bool SaveSettings();
// The file that holds the settings, for messages to the user.
std::string SettingsStoreFileName();

// Readers of one value under SubKey ("\\Global" or "\\Recovery"); the default on any failure:
// a missing value, or one of the wrong type. The store keeps text, so an integer or boolean is
// of the wrong type when its text is not a whole decimal number within 32 bits, and a text value
// is of the wrong type when the store reads it as a list (an unquoted value with commas).
// A boolean is true for any number but 0.
int32_t ReadRegInteger(const std::string& SubKey, const std::string& Name, int32_t Default);
bool ReadRegBool(const std::string& SubKey, const std::string& Name, bool Default);
void ReadRegString(const std::string& SubKey, const std::string& Name, const std::string& Default,
                   std::string& Value);
