#include "drives/DriveLetters.h"

namespace {

size_t FirstIndex(bool Floppy) {
    return Floppy ? 0 : 2;  // A or C
}
size_t EndIndex(bool Floppy) {
    return Floppy ? 2 : 26;  // B or Z, inclusive
}

}  // namespace

std::vector<char> DriveLetterBook::Assign(const std::vector<LetterClaim>& Present) {
    ++Refreshes;
    std::vector<char> Letters(Present.size(), 0);
    std::array<bool, 26> Taken{};

    // A known drive gets its letter back unless another drive has held it since.
    for (size_t I = 0; I < Present.size(); ++I) {
        auto It = LastLetterOf.find(Present[I].Identity);
        if (It == LastLetterOf.end()) continue;
        const size_t Index = static_cast<size_t>(It->second - 'A');
        if (Index < FirstIndex(Present[I].Floppy) || Index >= EndIndex(Present[I].Floppy) ||
            Taken[Index] || LastHolder[Index] != Present[I].Identity)
            continue;
        Taken[Index] = true;
        Letters[I] = It->second;
    }

    // Everything else: never-held letters lowest first, then the one given up longest ago.
    for (size_t I = 0; I < Present.size(); ++I) {
        if (Letters[I] != 0) continue;
        size_t Best = 26;
        for (size_t Index = FirstIndex(Present[I].Floppy); Index < EndIndex(Present[I].Floppy);
             ++Index)
            if (!Taken[Index] && (Best == 26 || LastHeld[Index] < LastHeld[Best])) Best = Index;
        if (Best == 26) continue;
        Taken[Best] = true;
        Letters[I] = static_cast<char>('A' + Best);
    }

    for (size_t I = 0; I < Present.size(); ++I) {
        if (Letters[I] == 0) continue;
        const size_t Index = static_cast<size_t>(Letters[I] - 'A');
        LastHeld[Index] = Refreshes;
        LastHolder[Index] = Present[I].Identity;
        LastLetterOf[Present[I].Identity] = Letters[I];
    }
    return Letters;
}
