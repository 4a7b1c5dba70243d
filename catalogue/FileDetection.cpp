/*
 * Keeps one HeaderDetector built from the global catalogue. PrepareDetection rebuilds it, and
 * DetectFileStart asks it about one sector and copies the matching format's prefix and extension.
 */
#include "catalogue/FileDetection.h"

#include "catalogue/FileTypes.h"
#include "catalogue/HeaderDetector.h"

namespace {
// What the last PrepareDetection made of the program's catalogue.
HeaderDetector Prepared;
}  // namespace

void PrepareDetection() {
    // With no catalogue loaded, an empty detector is kept.
    Prepared = DataStorage ? HeaderDetector(DataStorage->Formats) : HeaderDetector();
}

bool DetectFileStart(const uint8_t* Sector, int32_t SectorSize, std::string& Prefix,
                     std::string& Extension) {
    const TDetectedFormat* Found = Prepared.Detect(Sector, SectorSize);
    if (Found == nullptr) return false;
    Prefix = Found->Prefix;
    Extension = Found->Extension;
    return true;
}

bool DetectFileEnd(const uint8_t*, int32_t, std::string&, std::string&) {
    return false;
}
