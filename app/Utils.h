// Small shared helpers: the executable's folder and name, substring searches, version strings.
// (Opening files and the file-type icons need the desktop; they live in ui/ShellUtils.h.)
#pragma once

#include <string>

extern std::string VersionFileDescription;
extern std::string VersionFileVersion;
extern std::string VersionProductName;
extern std::string VersionProductVersion;
extern std::string VersionBuild;

// The running executable's folder, always ending in '/'.
std::string GetExeFolder();
// The executable's file name without folder and extension ("My.Program.exe" -> "My.Program").
std::string GetExeBaseName();
// The running executable's full path; empty when the system cannot tell.
std::string GetExePath();
// The folder part of Path, cut after its last '/', with a trailing '/' added when missing.
std::string FolderOfPath(const std::string& Path);
// The file-name part of Path without its extension (from the last dot on); a name without a dot
// is returned whole.
std::string BaseNameOfPath(const std::string& Path);
// 1-based position of SubStr in S at Start or later; 0 when not found or an argument is empty.
int PosFrom(const std::string& SubStr, const std::string& S, int Start);
// 1-based position of the N-th (possibly overlapping) occurrence of SubStr in S; 0 when fewer.
int NthPos(const std::string& S, const std::string& SubStr, int N);
// Fills the version strings from the executable's built-in version block. Strings whose value
// the block does not hold keep what they had.
void ReadVersionInfo();
// Releases the version strings (the module's shutdown step).
void ClearVersionInfo();
