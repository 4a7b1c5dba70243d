// The header test of one scan: the enabled formats of a catalogue, parsed once into rules.
// A scan owns its detector, so a scan on another thread never reads the catalogue that the
// window goes on editing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/SignatureRules.h"

class TFormat;
class TFormatsList;

// What a scan needs of a format whose header was found.
struct TDetectedFormat {
    std::string Prefix;
    std::string Extension;
    std::string FileEnd;  // the structure that tells where its files end; empty for none
    std::string Title;    // the format's name in the catalogue
};

class HeaderDetector {
public:
    HeaderDetector() = default;
    // Sorts Formats by Order, counts every format's lines and parses the scripts of the
    // formats whose Search is on. Formats may change afterwards; the detector keeps its own.
    // Without CutAtEnd, a format whose structure the scan follows and whose every signature
    // line compares no more than two bytes (bare MP3 frames) is left out: such a mark stands
    // at sector starts inside other files (one sector in 65536 of random data), and only the
    // structure tells them apart.
    explicit HeaderDetector(TFormatsList& Formats, bool CutAtEnd = true);

    // Whether the format is searched only while files are cut at their end.
    static bool NeedsItsStructure(const TFormat& Format);

    // The format whose header the sector holds, or null. Reads only Sector[0 .. SectorSize-1].
    const TDetectedFormat* Detect(const uint8_t* Sector, int32_t SectorSize) const {
        const int32_t Found = Rules.Match(Sector, SectorSize);
        return Found < 0 ? nullptr : &Formats[static_cast<size_t>(Found)];
    }
    void Prefetch(const uint8_t* Sector, int32_t SectorSize) const {
        Rules.Prefetch(Sector, SectorSize);
    }
    const std::vector<TDetectedFormat>& EnabledFormats() const { return Formats; }

private:
    TSignatureRules Rules;
    std::vector<TDetectedFormat> Formats;
};
