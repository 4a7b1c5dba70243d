#include "engine/RecoveryScan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "catalogue/FileDetection.h"
#include "drives/DriveMap.h"
#include "engine/ChunkBuffer.h"
#include "engine/OutputFolder.h"

namespace {

// ReadSectors takes a 16-bit sector count.
constexpr uint64_t MaxSectorsPerRead = 65535;
// How many sectors ahead of the detector the start of a sector is fetched into the cache.
constexpr uint64_t PrefetchDistance = 16;
// A name search gives up once this many names in a row were taken.
constexpr int32_t MaxNameSkips = 100000;

// Current ÷ Total × 100 rounded to the nearest whole number, halves to the even neighbour,
// in exact integer arithmetic.
template <typename Wide>
int RoundedPercentIn(uint64_t Current, uint64_t Total) {
    const Wide Scaled = static_cast<Wide>(Current) * 100u;
    uint64_t Quotient = static_cast<uint64_t>(Scaled / Total);
    const Wide Twice = (Scaled % Total) * 2u;
    if (Twice > Total || (Twice == Total && (Quotient & 1u) != 0)) ++Quotient;
    return static_cast<int>(Quotient);
}

int RoundedPercent(uint64_t Current, uint64_t Total) {
    // 64 bits hold every product of drives below 2^56 sectors; wider only beyond.
    constexpr uint64_t Narrow = uint64_t{1} << 56;
    return Current < Narrow && Total < Narrow ? RoundedPercentIn<uint64_t>(Current, Total)
                                              : RoundedPercentIn<unsigned __int128>(Current, Total);
}

void Increment(int32_t& Count) {
    if (Count < std::numeric_limits<int32_t>::max()) ++Count;
}

// One scan from its first chunk to its end steps.
class RecoveryRun {
public:
    RecoveryRun(ScanState& State, ScanSettings& Settings, ScanDisplay& Display)
        : State(State),
          Settings(Settings),
          Display(Display),
          BytesPerSector(State.FGeometry.BytesPerSector),
          TotalSectors(State.FGeometry.TotalSectors) {}

    void Run();

private:
    ScanState& State;
    ScanSettings& Settings;
    ScanDisplay& Display;

    std::string Folder;  // the destination, ending in '/'
    OutputFolder Output;
    std::unique_ptr<ChunkBuffer> Buffer;
    const uint32_t BytesPerSector;
    const uint64_t TotalSectors;
    uint64_t CurrentSector = 0;
    int32_t ReadErrors = 0;
    int32_t NameSkips = 0;
    bool Fatal = false;

    // The open output file.
    std::string OpenPath;
    std::string OpenExtension;
    uint64_t OpeningSector = 0;

    // Sectors of the open file from the current chunk that still wait to be written.
    const uint8_t* PendingStart = nullptr;
    size_t PendingSectors = 0;

    // Detector answers, kept across sectors as the detector expects.
    std::string Prefix;
    std::string Extension;
    std::string EndExtension;

    void Begin();
    void ChunkLoop();
    uint64_t ChunkSize() const;
    void ReadChunk(uint64_t& Count);
    void ProcessSector(const uint8_t* Sector);
    void OpenNextFile();
    // The first free name from the current number on, or the last one tried (Taken) when the
    // search gave up.
    std::string FindFreeName(bool& Taken);
    void FlushPending();
    void LogWriteError();
    void CloseOpenFile();
    void End();
};

void RecoveryRun::Run() {
    Begin();
    try {
        if (!State.FStopRequested) {
            Output.Open(Folder);
        }
        PrepareDetection();
        Buffer = std::make_unique<ChunkBuffer>(RecoveryBufferSize);
        if (Buffer->get() == nullptr) throw std::bad_alloc();
        ChunkLoop();
    } catch (...) {
        // Ends the loop without a message of its own; the end steps tell how it ended.
    }
    End();
}

void RecoveryRun::Begin() {
    if (Settings.TargetFolder.back() != '/') Settings.TargetFolder += '/';
    Folder = Settings.TargetFolder;

    Display.SetStartEnabled(false);
    Display.SetStopEnabled(true);
    Display.ShowReadErrors(0);
    Display.ShowTotalSectors(TotalSectors);

    State.FScanning = true;
    State.FStopRequested = false;
    State.FFilesFound = 0;
    Display.CheckState();

    Display.ShowStatus("Busy");
    Display.SetAnimation(true);
    Display.Pump();

    Display.AppendLog(std::string("Recovery started. Current disk ") + State.FDriveLetter + ":\\");

    if (FolderIsOnDrive(State.FDriveNumber, Folder)) {
        Display.WarnSameDrive(SameDriveWarning);
        State.FStopRequested = true;
    }
}

uint64_t RecoveryRun::ChunkSize() const {
    uint64_t Count = static_cast<uint64_t>(std::max<int32_t>(Settings.SectorsToRead, 1));
    Count = std::min({Count, RecoveryBufferSize / BytesPerSector, MaxSectorsPerRead});
    return std::min(Count, TotalSectors - CurrentSector);
}

void RecoveryRun::ChunkLoop() {
    while (CurrentSector < TotalSectors && !State.FStopRequested && !Fatal) {
        uint64_t Count = ChunkSize();
        // The chunk starts out as zeros. Only the first sector needs them: a read that succeeds
        // fills every sector, and after a failed one only the first sector is processed, so
        // zeroing the rest would change nothing but cost a pass over the whole chunk.
        std::memset(Buffer->get(), 0, BytesPerSector);
        ReadChunk(Count);
        const uint8_t* Sector = Buffer->get();
        for (uint64_t i = 0; i < Count; ++i) {
            // The chunk is larger than the caches: fetch the start of a sector a few sectors
            // before the detector reads it, so it does not wait for memory.
            if (i + PrefetchDistance < Count) {
                __builtin_prefetch(Sector + PrefetchDistance * BytesPerSector);
            }
            ProcessSector(Sector);
            ++CurrentSector;
            Sector += BytesPerSector;
        }
        FlushPending();
    }
}

void RecoveryRun::ReadChunk(uint64_t& Count) {
    int64_t Attempts = 0;  // wider than the setting, so it can pass any retry count
    bool Done = ReadSectors(State.FDriveNumber, CurrentSector, static_cast<uint16_t>(Count),
                            Buffer->get(), RecoveryBufferSize);
    while (!Done) {
        Count = 1;
        ++Attempts;
        Increment(ReadErrors);
        Display.Pump();
        Display.ShowReadErrors(ReadErrors);
        if (Attempts > Settings.RetryCount) break;
        Done = ReadSectors(State.FDriveNumber, CurrentSector, 1, Buffer->get(), RecoveryBufferSize);
    }
}

void RecoveryRun::ProcessSector(const uint8_t* Sector) {
    Display.ShowCurrentSector(CurrentSector);
    Display.Pump();
    Display.SetProgress(RoundedPercent(CurrentSector, TotalSectors));

    const int32_t Size = static_cast<int32_t>(BytesPerSector);
    const bool HeaderFound = DetectFileStart(Sector, Size, Prefix, Extension);
    const bool EndFound = DetectFileEnd(Sector, Size, Prefix, EndExtension);

    if (HeaderFound && Output.FileOpen()) CloseOpenFile();
    if (HeaderFound) OpenNextFile();

    if (Output.FileOpen()) {
        if (PendingSectors == 0) PendingStart = Sector;
        ++PendingSectors;
        if (EndFound && EndExtension == OpenExtension) CloseOpenFile();
    }
    Display.ShowFilesFound(State.FFilesFound);
}

std::string RecoveryRun::FindFreeName(bool& Taken) {
    std::string Name;
    do {
        Name = OutputFolder::FileName(Prefix, int64_t{State.FFilesFound} + NameSkips, Extension);
        Taken = Output.NameTaken(Name);
        if (!Taken) break;
        Increment(NameSkips);
    } while (NameSkips <= MaxNameSkips);
    return Name;
}

void RecoveryRun::OpenNextFile() {
    Increment(State.FFilesFound);
    OpeningSector = CurrentSector;
    OpenExtension = Extension;

    bool Taken = false;
    const std::string Name = FindFreeName(Taken);
    const std::string Path = Folder + Name;
    bool Declined = false;
    if (Taken) {
        Declined = !Display.ConfirmOverwrite(
            "File " + Path + " already exists. Are you shure you want to overwrite it?");
    }
    if (!Declined) {
        Fatal = !Output.Create(Name);
        if (Fatal) {
            Display.AppendLog("Error: Cannot create destination file: " + Path + ".");
        } else {
            OpenPath = Path;
        }
    }
    Display.AppendLog("Recovering file: " + Name + "...");
}

// Writes the waiting sectors with one call. When that fails, they are written again one at
// a time, so each sector that cannot be written gets its own log line and the fatal-error
// flag ends as the last sector's write left it.
void RecoveryRun::FlushPending() {
    if (PendingSectors == 0) return;
    const uint8_t* Start = PendingStart;
    const size_t Count = PendingSectors;
    PendingStart = nullptr;
    PendingSectors = 0;

    const int64_t RunOffset = Output.Position();
    if (Output.Write(Start, Count * BytesPerSector)) {
        Fatal = false;
        return;
    }
    const bool Rewound = Output.Rewind(RunOffset);
    for (size_t i = 0; i < Count; ++i) {
        Fatal = !(Rewound && Output.Write(Start + i * BytesPerSector, BytesPerSector));
        if (Fatal) LogWriteError();
    }
}

void RecoveryRun::LogWriteError() {
    Display.AppendLog("Error: Cannot write to destination file: " + OpenPath + "!");
}

void RecoveryRun::CloseOpenFile() {
    FlushPending();
    Output.CloseFile();
}

void RecoveryRun::End() {
    // Sectors already processed belong in their file whatever ended the loop.
    try {
        CloseOpenFile();
    } catch (...) {
        Output.CloseFile();
    }
    if (Fatal) {
        Display.AppendLog(FatalErrorLine);
    } else if (State.FStopRequested) {
        Display.AppendLog(CancelledLine);
    } else {
        Display.AppendLog(FinishedLine);
    }
    Display.ShowStatus("Idle");
    Display.SetAnimation(false);
    Display.SetStartEnabled(true);
    Display.SetStopEnabled(false);
    Display.SetProgress(0);
    Display.ShowCurrentSector(0);
    Buffer.reset();
    State.FScanning = false;
    State.FScanDone = true;
}

}  // namespace

void StartRecovery(ScanState& State, ScanSettings& Settings, ScanDisplay& Display) {
    GetDriveGeometry(State.FDriveNumber, State.FGeometry);
    const TDriveGeometry& Geometry = State.FGeometry;
    // A drive without sectors, or with a sector size no chunk buffer can hold, has nothing
    // to scan.
    if (Geometry.TotalSectors == 0 || Geometry.BytesPerSector == 0 ||
        Geometry.BytesPerSector > RecoveryBufferSize) {
        return;
    }
    if (Settings.TargetFolder.empty()) {
        State.FScanning = false;
        Display.AppendLog(NoDestinationLine);
        return;
    }
    RecoveryRun Run(State, Settings, Display);
    Run.Run();
}
