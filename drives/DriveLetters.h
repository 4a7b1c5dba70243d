// Drive letters for the life of the program. A drive known by its identity keeps its letter
// across every refresh. A new drive takes a letter that no drive has held yet, lowest first,
// and only when none is left the letter given up longest ago: a letter that has just gone away
// does not come to mean another drive while other letters are free, so whoever still holds it
// (a selection, an open handle) finds it gone rather than pointing somewhere else. A drive that
// comes back gets its old letter again when nobody has held it since. Floppies take A and B,
// every other drive C to Z; a drive for which no letter is free is left without one.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct LetterClaim {
    std::string Identity;  // the same text for the same drive on every refresh
    bool Floppy = false;
};

class DriveLetterBook {
public:
    // The letters of the drives present now, in the order given ('\0' for a drive left without
    // one). Known drives keep theirs first; new drives then take free ones in the order given.
    std::vector<char> Assign(const std::vector<LetterClaim>& Present);

private:
    std::map<std::string, char> LastLetterOf;  // every identity that ever had a letter
    std::array<std::string, 26> LastHolder;    // per letter A..Z: who held it last
    std::array<uint64_t, 26> LastHeld{};  // per letter: the refresh it was last held in; 0: never
    uint64_t Refreshes = 0;
};
