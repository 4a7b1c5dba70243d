// The "isobmff" structure reader on any bytes, whole and split (see StructureFeedCheck.h).
#include "fuzz/StructureFeedCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    return structure_fuzz::Run("isobmff", Data, Size);
}
