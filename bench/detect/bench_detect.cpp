// DetectFileStart over 512-byte sectors with every format of the catalogue searched for.
// The catalogue is the marrowind.ini beside this program when there is one, else a built-in
// set of common signatures. Bytes/s is the figure that matters: a disk reads at a few GB/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "catalogue/FileDetection.h"
#include "catalogue/FileTypes.h"
#include "tests/catalogue/LiteralDetection.h"

namespace {

constexpr int32_t SectorSize = 512;
constexpr size_t SectorCount = 8192;  // 4 MiB: more than the caches, as a scan's chunks are

// Common headers, one script line each.
const char* const BuiltInSignatures[] = {
    "0=#$FF,1=#$D8,2=#$FF,3=#$E0",
    "0=#$FF,1=#$D8,2=#$FF,3=#$E1",
    "0=#$FF,1=#$D8,2=#$FF,3=#$DB",
    "0=#$89,1=#$50,2=#$4E,3=#$47,4=#$0D,5=#$0A",
    "0=#$47,1=#$49,2=#$46,3=#$38,4=#$39,5=#$61",
    "0=#$47,1=#$49,2=#$46,3=#$38,4=#$37,5=#$61",
    "0=#$42,1=#$4D,6=#$00,7=#$00,8=#$00,9=#$00",
    "0=#$49,1=#$49,2=#$2A,3=#$00",
    "0=#$4D,1=#$4D,2=#$00,3=#$2A",
    "0=#$52,1=#$49,2=#$46,3=#$46,8=#$57,9=#$45,10=#$42,11=#$50",
    "0=#$38,1=#$42,2=#$50,3=#$53",
    "0=#$00,1=#$00,2=#$01,3=#$00,4=#$01,5=#$00",
    "0=#$25,1=#$50,2=#$44,3=#$46,4=#$2D",
    "0=#$25,1=#$21,2=#$50,3=#$53",
    "0=#$7B,1=#$5C,2=#$72,3=#$74,4=#$66",
    "0=#$D0,1=#$CF,2=#$11,3=#$E0,4=#$A1,5=#$B1,6=#$1A,7=#$E1",
    "0=#$50,1=#$4B,2=#$03,3=#$04,4=#$14,5=#$00",
    "0=#$50,1=#$4B,2=#$03,3=#$04,4=#$0A,5=#$00",
    "0=#$52,1=#$61,2=#$72,3=#$21,4=#$1A,5=#$07",
    "0=#$37,1=#$7A,2=#$BC,3=#$AF,4=#$27,5=#$1C",
    "0=#$1F,1=#$8B,2=#$08",
    "0=#$42,1=#$5A,2=#$68",
    "0=#$FD,1=#$37,2=#$7A,3=#$58,4=#$5A,5=#$00",
    "0=#$28,1=#$B5,2=#$2F,3=#$FD",
    "0=#$04,1=#$22,2=#$4D,3=#$18",
    "0=#$4D,1=#$53,2=#$43,3=#$46",
    "257=#$75,258=#$73,259=#$74,260=#$61,261=#$72",
    "0=#$52,1=#$49,2=#$46,3=#$46,8=#$57,9=#$41,10=#$56,11=#$45",
    "0=#$46,1=#$4F,2=#$52,3=#$4D,8=#$41,9=#$49,10=#$46,11=#$46",
    "0=#$66,1=#$4C,2=#$61,3=#$43",
    "0=#$4F,1=#$67,2=#$67,3=#$53,4=#$00,5=#$02",
    "0=#$49,1=#$44,2=#$33,3=#$03",
    "0=#$49,1=#$44,2=#$33,3=#$04",
    "0=#$FF,1=#$FB",
    "0=#$4D,1=#$54,2=#$68,3=#$64",
    "0=#$52,1=#$49,2=#$46,3=#$46,8=#$41,9=#$56,10=#$49,11=#$20",
    "0=#$1A,1=#$45,2=#$DF,3=#$A3",
    "4=#$66,5=#$74,6=#$79,7=#$70,8=#$69,9=#$73,10=#$6F,11=#$6D",
    "4=#$66,5=#$74,6=#$79,7=#$70,8=#$6D,9=#$70,10=#$34,11=#$32",
    "4=#$66,5=#$74,6=#$79,7=#$70,8=#$71,9=#$74",
    "4=#$66,5=#$74,6=#$79,7=#$70,8=#$68,9=#$65,10=#$69,11=#$63",
    "4=#$66,5=#$74,6=#$79,7=#$70,8=#$4D,9=#$34,10=#$41",
    "4=#$66,5=#$74,6=#$79,7=#$70,8=#$33,9=#$67,10=#$70",
    "0=#$30,1=#$26,2=#$B2,3=#$75,4=#$8E,5=#$66,6=#$CF,7=#$11",
    "0=#$46,1=#$4C,2=#$56,3=#$01",
    "0=#$53,1=#$51,2=#$4C,3=#$69,4=#$74,5=#$65,6=#$20",
    "0=#$21,1=#$42,2=#$44,3=#$4E",
    "0=#$03,1=#$D9,2=#$A2,3=#$9A",
    "0=#$4D,1=#$5A",
    "0=#$7F,1=#$45,2=#$4C,3=#$46",
    "0=#$64,1=#$65,2=#$78,3=#$0A",
    "0=#$4C,1=#$00,2=#$00,3=#$00,4=#$01,5=#$14,6=#$02,7=#$00",
    "0=#$41,1=#$54,2=#$26,3=#$54,4=#$46,5=#$4F,6=#$52,7=#$4D",
    "0=#$49,1=#$54,2=#$53,3=#$46",
    "0=#$2E,1=#$73,2=#$6E,3=#$64",
    "0=#$63,1=#$61,2=#$66,3=#$66",
    "0=#$23,1=#$21,2=#$41,3=#$4D,4=#$52",
    "0=#$00,1=#$00,2=#$00,3=#$0C,4=#$6A,5=#$50,6=#$20,7=#$20",
    "0=#$44,1=#$44,2=#$53,3=#$20",
    "0=#$76,1=#$2F,2=#$31,3=#$01",
    "0=#$67,1=#$69,2=#$6D,3=#$70,4=#$20,5=#$78,6=#$63,7=#$66",
    "32769=#$43,32770=#$44,32771=#$30,32772=#$30,32773=#$31",
};

std::string ExeFolder() {
    char Path[4096];
    // readlink writes no terminating zero, so the string is built from the length N; on failure (N
    // <= 0) the current folder is used.
    ssize_t N = ::readlink("/proc/self/exe", Path, sizeof Path - 1);
    if (N <= 0) return ".";
    return std::filesystem::path(std::string(Path, static_cast<size_t>(N))).parent_path().string();
}

// Loads the catalogue once, turns every format on and prepares the detector.
void PrepareCatalogue() {
    // Every benchmark calls this function. The null check makes only the first call load, so all
    // the benchmarks share one catalogue and one prepared detector.
    if (DataStorage != nullptr) return;
    DataStorage = new TDataStorage;
    DataStorage->FileName = ExeFolder() + "/marrowind.ini";
    DataStorage->Load();
    // Load returns early when the file cannot be read. Either that or a file with an empty format
    // list leaves zero formats, and both cases get the built-in set.
    if (DataStorage->Formats.Count() == 0) {
        int Index = 0;
        for (const char* Script : BuiltInSignatures) {
            auto Format = std::make_unique<TFormat>();
            Format->Title = "built-in " + std::to_string(Index);
            // Order cycles through 0 to 6, so formats 0, 7 and 14 all get Order 0, and the sort
            // PrepareDetection does meets many equal keys.
            Format->Order = Index++ % 7;
            Format->ScanBytes = Script;
            DataStorage->Formats.Add(std::move(Format));
        }
        std::fprintf(stderr, "no marrowind.ini beside the benchmark: %d built-in formats\n",
                     DataStorage->Formats.Count());
    } else {
        std::fprintf(stderr, "catalogue %s: %d formats\n", DataStorage->FileName.c_str(),
                     DataStorage->Formats.Count());
    }
    // DetectFileStart reports only formats whose Search is on, and a catalogue read from a file
    // may have some of them off.
    for (int I = 0; I < DataStorage->Formats.Count(); ++I) DataStorage->Formats[I]->Search = true;
    // This must come after Search is set, because the detector uses what PrepareDetection parsed
    // and not later changes to the catalogue.
    PrepareDetection();
}

std::vector<uint8_t> RandomSectors() {
    std::vector<uint8_t> Data(SectorCount * SectorSize);
    // A fixed seed gives the same bytes on every run, so results can be compared between runs. The
    // buffer size, 512 × 8192, is a multiple of 8, so each 8-byte memcpy stays inside it.
    std::mt19937_64 Random(0x4d61727277696e64ULL);
    for (size_t I = 0; I < Data.size(); I += 8) {
        uint64_t Word = Random();
        std::memcpy(&Data[I], &Word, 8);
    }
    return Data;
}

template <class Detect>
void RunOver(benchmark::State& State, const std::vector<uint8_t>& Data, Detect&& Test) {
    std::string Prefix, Extension;
    const size_t Sectors = Data.size() / SectorSize;
    // Found adds up over all iterations. The "headers" counter divides it by the iteration count
    // to give hits per pass: 40 hits over 4 iterations report 10.
    int64_t Found = 0;
    for (auto _ : State) {
        for (size_t S = 0; S < Sectors; ++S)
            Found += Test(Data.data() + S * SectorSize, SectorSize, Prefix, Extension);
        // DoNotOptimize keeps the detector calls from being dropped as having no used result.
        benchmark::DoNotOptimize(Found);
    }
    // Bytes processed is iterations times the size of the buffer passed in, so bytes/s stays
    // comparable even for the shorter buffer used below.
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                            static_cast<int64_t>(Data.size()));
    State.counters["headers"] =
        benchmark::Counter(static_cast<double>(Found) / static_cast<double>(State.iterations()));
}

void BM_DetectFileStart_RandomSectors(benchmark::State& State) {
    PrepareCatalogue();
    // The static buffer is filled once and reused by every run of this benchmark.
    static const std::vector<uint8_t> Data = RandomSectors();
    RunOver(State, Data, DetectFileStart);
}
BENCHMARK(BM_DetectFileStart_RandomSectors);

// Zero-filled sectors, the commonest content of a real disk, and the first byte of many
// signatures.
void BM_DetectFileStart_ZeroSectors(benchmark::State& State) {
    PrepareCatalogue();
    static const std::vector<uint8_t> Data(SectorCount * SectorSize, 0);
    RunOver(State, Data, DetectFileStart);
}
BENCHMARK(BM_DetectFileStart_ZeroSectors);

// Sectors that each begin with one of the catalogue's own headers.
void BM_DetectFileStart_HeaderSectors(benchmark::State& State) {
    PrepareCatalogue();
    // A random format is picked for each sector, and the bytes of its script's first line are
    // written at their offsets over random data.
    static const std::vector<uint8_t> Data = [] {
        std::vector<uint8_t> D = RandomSectors();
        std::mt19937 Random(7);
        const TFormatsList& Formats = DataStorage->Formats;
        for (size_t S = 0; S < SectorCount; ++S) {
            const TFormat& F =
                *Formats[static_cast<int>(Random() % static_cast<unsigned>(Formats.Count()))];
            // LineCount is filled by PrepareDetection; a format with no script lines has nothing
            // to write, so its sector stays random.
            if (F.LineCount == 0) continue;
            // Entries read "offset=#value". An entry that does not parse leaves the sector's byte
            // as it was.
            for (const std::string& Entry : literal::LineEntries(F.ScanBytes, 0)) {
                size_t Eq = Entry.find('='), Hash = Entry.find('#', Eq);
                int64_t Offset, Value;
                if (Eq == std::string::npos || Hash == std::string::npos ||
                    !literal::StrToInt(literal::Strip(Entry.substr(0, Eq)), Offset) ||
                    !literal::StrToInt(literal::Strip(Entry.substr(Hash + 1)), Value))
                    continue;
                // Offsets outside 0 to 511 are skipped, so a header that lies beyond the sector is
                // only partly written or not written at all. The cast keeps the low 8 bits of
                // Value.
                if (Offset >= 0 && Offset < SectorSize)
                    D[S * SectorSize + static_cast<size_t>(Offset)] = static_cast<uint8_t>(Value);
            }
        }
        return D;
    }();
    RunOver(State, Data, DetectFileStart);
}
BENCHMARK(BM_DetectFileStart_HeaderSectors);

// The same random sectors through the line-by-line reading that splits scripts per sector,
// for comparison.
void BM_LiteralHeaderTest_RandomSectors(benchmark::State& State) {
    PrepareCatalogue();
    static const std::vector<uint8_t> Data = RandomSectors();
    // Only the first 256 sectors (128 KiB) are used, so the time per iteration differs from the
    // other benchmarks, while bytes/s still compares.
    std::vector<uint8_t> Few(Data.begin(), Data.begin() + 256 * SectorSize);
    RunOver(State, Few, literal::DetectFileStart);
}
BENCHMARK(BM_LiteralHeaderTest_RandomSectors);

}  // namespace

// BENCHMARK_MAIN supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
