// Any bytes as a ddrescue mapfile: the reader refuses or gives a map that covers the source in
// joined blocks, and that map's own text reads back as the same map.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/keep/RescueMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    constexpr uint64_t SourceBytes = 1 << 20;
    RescueMap Map;
    std::string Problem;
    if (!ParseRescueMap(Text, SourceBytes, Map, Problem)) {
        if (Problem.empty()) abort();
        return 0;
    }
    uint64_t Next = 0;
    char Before = 0;
    for (const MapBlock& Block : Map.Blocks()) {
        if (Block.Pos != Next || Block.Size == 0 || Block.Status == Before) abort();
        if (!IsBlockStatus(Block.Status)) abort();
        Next = Block.Pos + Block.Size;
        Before = Block.Status;
    }
    if (Next != SourceBytes) abort();
    RescueMap Again;
    if (!ParseRescueMap(Map.Text(), SourceBytes, Again, Problem)) abort();
    if (Again.Blocks() != Map.Blocks() || Again.CurrentPos != Map.CurrentPos) abort();
    return 0;
}
