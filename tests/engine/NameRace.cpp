/*
 * A wrapped fstatat passes every call to the real one, and when a name turns out to be missing it
 * lets the armed NameRace run its action once, then restores errno. Only the most recently
 * constructed race is armed, and its destructor disarms it only while it is still the armed one.
 */
#include "tests/engine/NameRace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

extern "C" int __real_fstatat(int Folder, const char* Name, struct stat* Info, int Flags);

namespace {
NameRace* Armed = nullptr;
}

struct NameRaceAccess {
    static void AfterTest(const char* Name) {
        NameRace* Race = Armed;
        if (Race == nullptr || Race->Ran || Race->Name != Name) return;
        Race->Ran = true;
        Race->Action();
    }
};

extern "C" int __wrap_fstatat(int Folder, const char* Name, struct stat* Info, int Flags) {
    const int Result = __real_fstatat(Folder, Name, Info, Flags);
    if (Result != 0 && errno == ENOENT && Name != nullptr) {
        NameRaceAccess::AfterTest(Name);
        errno = ENOENT;  // as the scan's own call left it
    }
    return Result;
}

NameRace::NameRace(std::string RaceName, std::function<void()> RaceAction)
    : Name(std::move(RaceName)), Action(std::move(RaceAction)) {
    Armed = this;
}

NameRace::~NameRace() {
    if (Armed == this) Armed = nullptr;
}
