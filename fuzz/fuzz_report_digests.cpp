// Any bytes as a report a killed scan left: the awaited digests found in it name files of the
// report's own folder only, and each points at an awaited digest line inside the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/keep/DfxmlReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const std::string Awaited =
        "    <hashdigest type=\"sha1\">" + std::string(40, '-') + "</hashdigest>\n";
    for (const AwaitedDigest& Entry : DfxmlReport::AwaitedDigests(Text)) {
        if (Entry.Name.empty() || Entry.Name == "." || Entry.Name == ".." ||
            Entry.Name.find('/') != std::string::npos)
            abort();
        if (Entry.DigestAt > Text.size() ||
            Text.compare(Entry.DigestAt, Awaited.size(), Awaited) != 0)
            abort();
    }
    return 0;
}
