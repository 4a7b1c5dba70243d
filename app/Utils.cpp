/*
 * Small shared helpers. They find the executable's path through /proc/self/exe, split paths into
 * folder and base name, search substrings by 1-based positions, and fill the global version
 * strings. ReadVersionInfo asks the version calls for the block size, copies the block, then looks
 * up four string values and derives the build number from the file version. ClearVersionInfo
 * empties all five strings.
 */
#include "app/Utils.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "app/VersionInfo.h"

// Globals filled by ReadVersionInfo and emptied by ClearVersionInfo; PrepareOnePass reads
// VersionFileVersion.
std::string VersionFileDescription;
std::string VersionFileVersion;
std::string VersionProductName;
std::string VersionProductVersion;
std::string VersionBuild;

std::string GetExePath() {
    // readlink does not say whether it cut the link short, so grow until it fits.
    std::vector<char> Buffer(PATH_MAX);
    for (;;) {
        const ssize_t Length = readlink("/proc/self/exe", Buffer.data(), Buffer.size());
        // On failure the path is empty, so GetExeFolder and GetExeBaseName work from an empty
        // string.
        if (Length < 0) return {};
        // A length equal to the buffer size may be cut short, so only a strictly smaller one is
        // accepted.
        if (static_cast<size_t>(Length) < Buffer.size())
            return std::string(Buffer.data(), static_cast<size_t>(Length));
        Buffer.resize(Buffer.size() * 2);
    }
}

std::string FolderOfPath(const std::string& Path) {
    const size_t Slash = Path.rfind('/');
    std::string Folder = Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
    // "/a/b.txt" gives "/a/"; a path without any '/' gives "/".
    if (Folder.empty() || Folder.back() != '/') Folder += '/';
    return Folder;
}

std::string BaseNameOfPath(const std::string& Path) {
    const size_t Slash = Path.rfind('/');
    std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
    // The folder is cut first, so only a dot in the file name counts: "My.Program.exe" gives
    // "My.Program", and ".hidden" gives "".
    const size_t Dot = Name.rfind('.');
    if (Dot != std::string::npos) Name.erase(Dot);
    return Name;
}

std::string GetExeFolder() {
    return FolderOfPath(GetExePath());
}

std::string GetExeBaseName() {
    return BaseNameOfPath(GetExePath());
}

int PosFrom(const std::string& SubStr, const std::string& S, int Start) {
    if (SubStr.empty() || S.empty() || Start < 1) return 0;
    // Start is 1-based: 1 searches from the first character.
    const size_t From = static_cast<size_t>(Start) - 1;
    if (From >= S.size()) return 0;
    const size_t Found = S.find(SubStr, From);
    // A position past INT_MAX cannot be returned as an int and is reported as not found.
    if (Found == std::string::npos || Found >= static_cast<size_t>(INT_MAX)) return 0;
    return static_cast<int>(Found) + 1;
}

int NthPos(const std::string& S, const std::string& SubStr, int N) {
    int Position = PosFrom(SubStr, S, 1);
    // Each search starts one character after the previous match, so overlaps count: "aa" in "aaa"
    // with N=2 gives 2.
    for (int i = 1; i < N && Position != 0; ++i) Position = PosFrom(SubStr, S, Position + 1);
    return Position;
}

namespace {

// Sets Target from the string value at SubBlock; a value the block does not hold leaves Target.
void QueryString(const std::vector<uint8_t>& Block, const char* SubBlock, std::string& Target) {
    const void* Value = nullptr;
    uint32_t Length = 0;
    if (!VerQueryValue(Block.data(), static_cast<uint32_t>(Block.size()), SubBlock, &Value,
                       &Length))
        return;
    // The stored length counts the terminating NUL; the text ends at the first NUL either way.
    const char* Text = static_cast<const char*>(Value);
    size_t End = 0;
    while (End < Length && Text[End] != '\0') ++End;
    Target.assign(Text, End);
}

}  // namespace

void ReadVersionInfo() {
    const std::string ExePath = GetExePath();
    // Each early return leaves the strings as they were.
    if (ExePath.empty()) return;
    const uint32_t Size = GetFileVersionInfoSize(ExePath);
    if (Size == 0) return;
    std::vector<uint8_t> Block(Size, 0);
    if (!GetFileVersionInfo(ExePath, Size, Block.data())) return;

    QueryString(Block, "\\StringFileInfo\\040904E4\\FileDescription", VersionFileDescription);
    QueryString(Block, "\\StringFileInfo\\040904E4\\FileVersion", VersionFileVersion);
    QueryString(Block, "\\StringFileInfo\\040904E4\\ProductName", VersionProductName);
    QueryString(Block, "\\StringFileInfo\\040904E4\\ProductVersion", VersionProductVersion);

    // The build number follows the third dot; with fewer dots the whole file version stands.
    const int ThirdDot = NthPos(VersionFileVersion, ".", 3);
    VersionBuild = VersionFileVersion.substr(static_cast<size_t>(ThirdDot));
}

void ClearVersionInfo() {
    VersionFileDescription.clear();
    VersionFileVersion.clear();
    VersionProductName.clear();
    VersionProductVersion.clear();
    VersionBuild.clear();
}
