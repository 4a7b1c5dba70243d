// Another program creating an output file's name just after the scan found that name free and
// just before the scan creates its file: the window an exclusive create must close.
//
// The scan asks whether a name is taken with fstatat; the engine tests are linked with
// -Wl,--wrap=fstatat, so that call passes through here. A race that is set up runs its action
// once, right after the scan's test of the name answered "free". Every other call goes
// straight to the system.
#pragma once

#include <functional>
#include <string>

class NameRace {
public:
    // When a test of Name next finds it free, Action runs (it makes that name, or more).
    NameRace(std::string Name, std::function<void()> Action);
    ~NameRace();
    NameRace(const NameRace&) = delete;
    NameRace& operator=(const NameRace&) = delete;
    bool Happened() const { return Ran; }

private:
    friend struct NameRaceAccess;
    std::string Name;
    std::function<void()> Action;
    bool Ran = false;
};
