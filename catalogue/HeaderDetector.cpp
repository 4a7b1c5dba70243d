#include "catalogue/HeaderDetector.h"

#include "catalogue/FileTypes.h"

HeaderDetector::HeaderDetector(TFormatsList& List) {
    List.SortByOrder();
    for (int I = 0; I < List.Count(); ++I) {
        TFormat& Format = *List[I];
        Format.Prepare();
        if (!Format.Search) continue;
        Rules.AddScript(Format.ScanBytes, static_cast<int32_t>(Formats.size()));
        Formats.push_back({Format.FilePrefix, Format.FileExtension, Format.FileEnd});
    }
    Rules.Finish();
}
