// The whole scan over random sequences of real files and pieces of them: the small real files
// of the structure fuzzers' seed folders, each whole or cut short, laid one after another from
// sector starts, on a drive in memory. The scan runs twice over the same card, header to header
// (the faithful rule) and cutting files at their end; every whole file that the faithful rule
// brings back whole (an output from its first byte holding at least its length) must come back
// whole when cutting too.
//
// Input: pairs of bytes, one per piece: which file, and how much of it (below 128: that many
// 128ths of it, at least one byte; from 128 on: all of it).
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/FileTypes.h"
#include "catalogue/HeaderDetector.h"
#include "engine/RecoveryScan.h"
#include "fuzz/MemoryDrive.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr size_t Sector = 512;
constexpr size_t MostPieces = 24;

class QuietEvents : public ScanEvents {
public:
    void Started(const ScanProgress&, const std::string&) override {}
    void Progress(const ScanProgress&) override {}
    void LogLine(const std::string&) override {}
    void Ended(const ScanOutcome&) override {}
    void WarnSameDrive(const std::string&) override {}
    bool ConfirmOverwrite(const std::string&) override { return true; }
};

struct Setup {
    std::vector<Bytes> Files;
    fs::path Folder;
    Setup() {
        const fs::path Source = MARROWIND_SOURCE_DIR;
        for (const auto& Seeds : fs::directory_iterator(Source / "fuzz/corpus")) {
            if (Seeds.path().filename().string().rfind("fuzz_structure_", 0) != 0) continue;
            for (const auto& File : fs::directory_iterator(Seeds.path())) {
                std::ifstream In(File.path(), std::ios::binary);
                Files.emplace_back(std::istreambuf_iterator<char>(In),
                                   std::istreambuf_iterator<char>());
            }
        }
        // The shipped catalogue, with every format searched.
        FileTypesStart((Source / "data/marrowind.ini").string());
        for (int i = 0; i < DataStorage->Formats.Count(); ++i)
            DataStorage->Formats[i]->Search = true;
        char Template[] = "/tmp/fuzz_scan_fragments-XXXXXX";
        if (mkdtemp(Template) == nullptr) abort();
        Folder = Template;
    }
    ~Setup() {
        std::error_code Ignored;
        fs::remove_all(Folder, Ignored);
    }
};

ScanOutcome Scan(Setup& S, bool Cut) {
    const char Letter = 'D';
    const fs::path Out = S.Folder / (Cut ? "cut" : "faithful");
    std::error_code Ignored;
    fs::remove_all(Out, Ignored);
    const HeaderDetector Detector(DataStorage->Formats, Cut);
    ScanJob Job;
    Job.DriveLetter = Letter;
    Job.Detector = &Detector;
    Job.From = &MemoryCardSource();
    Job.Settings.TargetFolder = Out.string();
    Job.Settings.CutAtEnd = Cut;
    QuietEvents Events;
    StopRequest Stop;
    return StartRecovery(Job, Events, Stop);
}

bool Whole(const ScanOutcome& Outcome, uint64_t Offset, uint64_t Length) {
    for (const RecoveredFile& File : Outcome.Files)
        if (File.SourceOffset == Offset && File.Length >= Length) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static Setup S;
    if (S.Files.empty() || Size < 2) return 0;
    Bytes Card;
    struct Placed {
        uint64_t Offset, Length;
    };
    std::vector<Placed> WholeFiles;
    for (size_t i = 0; i + 1 < Size && i / 2 < MostPieces; i += 2) {
        const Bytes& File = S.Files[Data[i] % S.Files.size()];
        size_t Length = File.size();
        if (Data[i + 1] < 128) Length = std::max<size_t>(1, File.size() * Data[i + 1] / 128);
        if (Length == File.size()) WholeFiles.push_back({Card.size(), Length});
        Card.insert(Card.end(), File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Length));
        Card.resize((Card.size() + Sector - 1) / Sector * Sector, 0);
    }
    Card.resize(Card.size() + Sector, 0);
    SetMemoryCard(Card);
    const ScanOutcome Faithful = Scan(S, false);
    const ScanOutcome Cut = Scan(S, true);
    if (Faithful.Ending != ScanEnding::Finished || Cut.Ending != ScanEnding::Finished) abort();
    for (const Placed& File : WholeFiles)
        if (Whole(Faithful, File.Offset, File.Length) && !Whole(Cut, File.Offset, File.Length))
            abort();
    return 0;
}
