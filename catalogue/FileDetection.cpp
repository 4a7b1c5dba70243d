#include "catalogue/FileDetection.h"

#include <vector>

#include "catalogue/FileTypes.h"
#include "catalogue/SignatureRules.h"

namespace {

// What PrepareDetection made of the catalogue; a scan reads only this.
struct TPreparedFormat {
    std::string Prefix;
    std::string Extension;
};
TSignatureRules Rules;
std::vector<TPreparedFormat> Prepared;

}  // namespace

void PrepareDetection() {
    Rules.Clear();
    Prepared.clear();
    if (DataStorage == nullptr) return;
    TFormatsList& Formats = DataStorage->Formats;
    Formats.SortByOrder();
    for (int I = 0; I < Formats.Count(); ++I) {
        TFormat& Format = *Formats[I];
        Format.Prepare();
        if (!Format.Search) continue;
        Rules.AddScript(Format.ScanBytes, static_cast<int32_t>(Prepared.size()));
        Prepared.push_back({Format.FilePrefix, Format.FileExtension});
    }
    Rules.Finish();
}

bool DetectFileStart(const uint8_t* Sector, int32_t SectorSize, std::string& Prefix,
                     std::string& Extension) {
    const int32_t Found = Rules.Match(Sector, SectorSize);
    if (Found < 0) return false;
    Prefix = Prepared[static_cast<size_t>(Found)].Prefix;
    Extension = Prepared[static_cast<size_t>(Found)].Extension;
    return true;
}

bool DetectFileEnd(const uint8_t*, int32_t, std::string&, std::string&) {
    return false;
}
