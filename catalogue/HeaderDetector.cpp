/*
 * Turns a catalogue into one scan's header detector: formats are sorted by Order and counted, and
 * the searched ones give their scripts to the rules.
 */
#include "catalogue/HeaderDetector.h"

#include "catalogue/FileTypes.h"

bool HeaderDetector::NeedsItsStructure(const TFormat& Format) {
    if (Format.FileEnd.empty()) return false;
    const int32_t Lines = Format.CountLines();
    for (int32_t Line = 0; Line < Lines; ++Line)
        if (Format.GetLineEntries(Line).size() >= 3) return false;
    return Lines > 0;
}

HeaderDetector::HeaderDetector(TFormatsList& List, bool CutAtEnd) {
    List.SortByOrder();
    for (int I = 0; I < List.Count(); ++I) {
        TFormat& Format = *List[I];
        Format.Prepare();
        if (!Format.Search) continue;
        if (!CutAtEnd && NeedsItsStructure(Format)) continue;
        // Formats.size() before the push is the number the rules answer on a match, so Detect
        // finds this format's entry.
        Rules.AddScript(Format.ScanBytes, static_cast<int32_t>(Formats.size()));
        Formats.push_back({Format.FilePrefix, Format.FileExtension, Format.FileEnd, Format.Title});
    }
    Rules.Finish();
}
