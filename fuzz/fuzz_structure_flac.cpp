// Any bytes as a file of the "flac" structure, fed whole and in pieces: the same answer, and
// never an end beyond the bytes fed (see StructureFuzzCheck.h).
#include "fuzz/StructureFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    CheckStructureSplits("flac", Data, Size);
    return 0;
}
