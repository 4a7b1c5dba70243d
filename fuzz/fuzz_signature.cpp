// Any bytes as a catalogue's signature scripts and one sector: the parsed-once detector must
// read nothing outside the sector and answer as the word-for-word header test.
//
// Input: two bytes of sector size (below 1024), then scripts separated by "|" up to the
// first NUL, then the sector's bytes (zeros after the end of the input).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "catalogue/FileDetection.h"
#include "catalogue/FileTypes.h"
#include "tests/catalogue/LiteralDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2) return 0;
    const int32_t SectorSize = (Data[0] | (Data[1] << 8)) % 1024;
    const std::string Rest(reinterpret_cast<const char*>(Data + 2), Size - 2);
    const size_t Nul = Rest.find('\0');
    const std::string Scripts = Rest.substr(0, Nul);
    const std::string Bytes = Nul == std::string::npos ? "" : Rest.substr(Nul + 1);

    TDataStorage Storage;
    DataStorage = &Storage;
    size_t Start = 0;
    for (int Index = 0; Start <= Scripts.size(); ++Index) {
        size_t Bar = Scripts.find('|', Start);
        if (Bar == std::string::npos) Bar = Scripts.size();
        auto Format = std::make_unique<TFormat>();
        Format->Title = Format->FilePrefix = Format->FileExtension = std::to_string(Index);
        Format->Order = Index % 3;
        Format->Search = Index % 5 != 4;
        Format->ScanBytes = Scripts.substr(Start, Bar - Start);
        Storage.Formats.Add(std::move(Format));
        Start = Bar + 1;
    }
    PrepareDetection();

    // The sector in a buffer of its own size, so that any read past it is caught.
    std::unique_ptr<uint8_t[]> Sector(new uint8_t[static_cast<size_t>(SectorSize)]);
    for (int32_t I = 0; I < SectorSize; ++I)
        Sector[static_cast<size_t>(I)] = static_cast<size_t>(I) < Bytes.size()
                                             ? static_cast<uint8_t>(Bytes[static_cast<size_t>(I)])
                                             : 0;
    std::string FastPrefix, FastExtension, LiteralPrefix, LiteralExtension;
    const bool Fast = DetectFileStart(Sector.get(), SectorSize, FastPrefix, FastExtension);
    const bool Literal =
        literal::DetectFileStart(Sector.get(), SectorSize, LiteralPrefix, LiteralExtension);
    DataStorage = nullptr;
    if (Fast != Literal || FastPrefix != LiteralPrefix || FastExtension != LiteralExtension)
        abort();
    return 0;
}
