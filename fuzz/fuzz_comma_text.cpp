// Any bytes as comma text: the items read are written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalogue/CommaText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const std::vector<std::string> Items = ReadCommaText(Text);
    const std::string Written = WriteCommaText(Items);
    if (ReadCommaText(Written) != Items) abort();
    return 0;
}
