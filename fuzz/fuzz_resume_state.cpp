// Any bytes as a resume state: refused with a reason, or a state whose own text reads back as
// the same state and whose open file cannot name a place outside the destination folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/keep/ResumeState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    ResumeState State;
    std::string Problem;
    if (!ParseResumeState(Text, State, Problem)) {
        if (Problem.empty()) abort();
        return 0;
    }
    if (State.OpenName.find('/') != std::string::npos || State.OpenName == "..") abort();
    if (State.ResumeSector > State.TotalSectors) abort();
    ResumeState Again;
    if (!ParseResumeState(ResumeStateText(State), Again, Problem) || !(Again == State)) abort();
    return 0;
}
