/*
 * Finds the folder of the program's shipped files relative to the executable, and decides which
 * catalogue file is read at start-up and which one changes are saved to. GetDataFolder prefers the
 * installed share folder and falls back to the executable's own folder. UserCatalogueFile builds
 * the per-user path from XDG_DATA_HOME, HOME or the password database. LocateCatalogue joins the
 * two with write-permission checks. Nothing is created on disk here.
 */
#include "app/DataFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/Utils.h"

#ifndef MARROWIND_DATA_FROM_BIN
// Appended to the executable's folder, which ends in '/'; for example /opt/m/bin/ +
// ../share/marrowind normalizes to /opt/m/share/marrowind.
#define MARROWIND_DATA_FROM_BIN "../share/marrowind"
#endif

namespace {

bool IsFolder(const std::string& Path) {
    struct stat Info;
    return stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

bool Exists(const std::string& Path) {
    struct stat Info;
    return stat(Path.c_str(), &Info) == 0;
}

// access() rather than the mode bits: it also answers for a read-only mount, and as the user
// the program runs as.
bool CanReplace(const std::string& File) {
    if (access(FolderOfPath(File).c_str(), W_OK) != 0) return false;
    return !Exists(File) || access(File.c_str(), W_OK) == 0;
}

std::string HomeFolder() {
    const char* Home = std::getenv("HOME");
    // Only an absolute HOME is taken; otherwise the home folder of the real user ID's password
    // entry is used, and the result is empty when neither is absolute.
    if (Home != nullptr && Home[0] == '/') return Home;
    const passwd* Entry = getpwuid(getuid());
    if (Entry != nullptr && Entry->pw_dir != nullptr && Entry->pw_dir[0] == '/')
        return Entry->pw_dir;
    return {};
}

}  // namespace

std::string GetDataFolder() {
    const std::string ExeFolder = GetExeFolder();
    const std::string Installed =
        std::filesystem::path(ExeFolder + MARROWIND_DATA_FROM_BIN).lexically_normal().string();
    // Adding "/" before FolderOfPath gives the trailing slash that callers append file names to.
    if (IsFolder(Installed)) return FolderOfPath(Installed + "/");
    return ExeFolder;
}

std::string UserCatalogueFile(const std::string& Name) {
    // XDG base directories: a relative path in the variable is ignored, as desktops do.
    const char* DataHome = std::getenv("XDG_DATA_HOME");
    std::string Base;
    if (DataHome != nullptr && DataHome[0] == '/') {
        Base = DataHome;
    } else {
        const std::string Home = HomeFolder();
        if (Home.empty()) return {};
        Base = Home + "/.local/share";
    }
    while (Base.size() > 1 && Base.back() == '/') Base.pop_back();
    return FolderOfPath(Base + "/") + "marrowind/" + Name;
}

TCatalogueFiles LocateCatalogue(const std::string& Shipped, const std::string& UserCopy) {
    // A writable shipped file wins even when a user copy exists.
    if (UserCopy.empty() || CanReplace(Shipped)) return {Shipped, Shipped};
    return {Exists(UserCopy) ? UserCopy : Shipped, UserCopy};
}

TCatalogueFiles DefaultCatalogueFiles(const std::string& Name) {
    return LocateCatalogue(GetDataFolder() + Name, UserCatalogueFile(Name));
}
