#include "engine/ChunkReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/ChunkBuffer.h"

struct ChunkReader::Slot {
    explicit Slot(size_t Bytes) : Memory(Bytes) {
        if (Memory.get() == nullptr) throw std::bad_alloc();
    }
    ChunkBuffer Memory;
    bool Filled = false;
    uint64_t Index = 0;    // the chunk it holds once Filled
    bool Skipped = false;  // a stop came before it was read
    RangeRead FirstRead;   // the reader's one read of the whole chunk
};

ChunkReader::ChunkReader(Source& From, const Layout& Shape, const StopRequest& Stop,
                         UnreadableHook OnUnreadable, ReadHook OnRead)
    : From(From),
      Shape(Shape),
      Stop(Stop),
      OnUnreadable(std::move(OnUnreadable)),
      OnRead(std::move(OnRead)),
      ChunkCount(Shape.StartSector >= Shape.TotalSectors
                     ? 0
                     : (Shape.TotalSectors - Shape.StartSector + Shape.ChunkSectors - 1) /
                           Shape.ChunkSectors),
      // Only for chunks of at least the alignment, so that what a read carries over is always
      // less than a chunk.
      AlignSectors(Shape.SectorSize == 0 || ReadAlignment % Shape.SectorSize != 0 ||
                           Shape.ChunkSectors * Shape.SectorSize < ReadAlignment
                       ? 0
                       : ReadAlignment / Shape.SectorSize) {
    // Each buffer also holds what its read carries over into the next chunk.
    const size_t Bytes = std::max<size_t>(
        (Shape.ChunkSectors + (AlignSectors == 0 ? 0 : AlignSectors - 1)) * Shape.SectorSize, 1);
    for (int i = 0; i < Buffers; ++i) Slots.push_back(std::make_unique<Slot>(Bytes));
    Reader = std::thread([this] { ReadAhead(); });
}

ChunkReader::~ChunkReader() {
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Quit = true;
    }
    Changed.notify_all();
    Reader.join();
}

void ChunkReader::ReadAhead() {
    for (uint64_t Index = 0; Index < ChunkCount; ++Index) {
        Slot& Into = *Slots[Index % Slots.size()];
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [&] { return Quit || (!Into.Filled && !Paused); });
        if (Quit) break;
        Into.Index = Index;
        // A stop is honoured before every read: the chunk is handed on unread.
        Into.Skipped = Stop.Requested();
        if (!Into.Skipped) {
            Guard.unlock();
            const RangeRead Read = ReadChunk(Into, Index);
            if (Read.Complete && OnRead) {
                const uint64_t First = Shape.StartSector + Index * Shape.ChunkSectors;
                OnRead(First, std::min(Shape.ChunkSectors, Shape.TotalSectors - First),
                       Into.Memory.get());
            }
            Guard.lock();
            Into.FirstRead = Read;
            // A failing source is left alone until the scan has narrowed the failure down.
            Paused = !Read.Complete;
        }
        Into.Filled = true;
        const bool End = Into.Skipped || Into.FirstRead.Gone;
        Guard.unlock();
        Changed.notify_all();
        if (End) break;
    }
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        ReaderDone = true;
    }
    Changed.notify_all();
}

ChunkReader::RangeRead ChunkReader::ReadChunk(Slot& Into, uint64_t Index) {
    const uint64_t First = Shape.StartSector + Index * Shape.ChunkSectors;
    const uint64_t Count = std::min(Shape.ChunkSectors, Shape.TotalSectors - First);
    const size_t Sector = Shape.SectorSize;
    uint64_t Head = 0;
    if (CarryFrom != nullptr && CarryIndex == Index) {
        // The previous chunk's slot is not written again before this chunk is handed out.
        Head = std::min(CarrySectors, Count);
        std::memcpy(Into.Memory.get(), CarryFrom->Memory.get() + Shape.ChunkSectors * Sector,
                    Head * Sector);
    }
    CarryFrom = nullptr;
    const uint64_t End = First + Count;
    const uint64_t Extra = AlignSectors == 0
                               ? 0
                               : std::min((AlignSectors - End % AlignSectors) % AlignSectors,
                                          Shape.TotalSectors - End);
    RangeRead Read;
    if (Count - Head + Extra > 0)
        Read = ReadRange(Into.Memory.get(), First, Head, Count - Head + Extra);
    else
        Read.Complete = true;
    // As the chunk's own: its sectors read from its start.
    RangeRead Own;
    Own.SectorsRead = std::min(Count, Head + Read.SectorsRead);
    Own.Complete = Read.Complete || Own.SectorsRead == Count;
    Own.Gone = !Own.Complete && Read.Gone;
    if (Own.Complete) Own.SectorsRead = Count;
    // Only a whole read carries over: after a failure the next chunk reads all of itself.
    if (Read.Complete && Extra > 0) {
        CarryFrom = &Into;
        CarryIndex = Index + 1;
        CarrySectors = Extra;
    }
    return Own;
}

const ChunkReader::Chunk& ChunkReader::Next() {
    const uint64_t Index = NextToHand++;
    Slot& At = *Slots[Index % Slots.size()];
    {
        std::unique_lock<std::mutex> Guard(Lock);
        if (Handed != nullptr) Handed->Filled = false;
        Handed = nullptr;
        Changed.notify_all();
        Changed.wait(Guard, [&] { return (At.Filled && At.Index == Index) || ReaderDone; });
        // The reader ended before this chunk (a stop, or the source gone): nothing of it is read.
        if (At.Filled && At.Index == Index) Handed = &At;
    }
    Current.FirstSector = Shape.StartSector + Index * Shape.ChunkSectors;
    Current.Count = std::min(Shape.ChunkSectors, Shape.TotalSectors - Current.FirstSector);
    Current.Bad.clear();
    Current.SourceGone = false;
    Current.Settled = 0;
    Current.Data = At.Memory.get();
    if (Handed == nullptr || At.Skipped) return Current;
    const RangeRead& Read = At.FirstRead;
    if (Read.Complete) {
        Current.Settled = Current.Count;
    } else if (Read.Gone) {
        Current.SourceGone = true;
        Current.Settled = Read.SectorsRead;
    } else {
        Narrow(At.Memory.get(), Read);
        {
            // A source found gone while narrowing is not read again: the reader ends.
            const std::lock_guard<std::mutex> Guard(Lock);
            if (Current.SourceGone)
                Quit = true;
            else
                Paused = false;
        }
        Changed.notify_all();
    }
    return Current;
}

ChunkReader::RangeRead ChunkReader::ReadRange(uint8_t* Into, uint64_t FirstSector, uint64_t First,
                                              uint64_t Count) {
    RangeRead Outcome;
    const uint64_t Offset = (FirstSector + First) * Shape.SectorSize;
    const uint64_t Size = From.SizeBytes();
    const uint64_t Wanted = Count * Shape.SectorSize;
    // The source ends inside the range's last sector: the rest of it is zeros.
    const uint64_t Asked = Offset >= Size ? 0 : std::min(Wanted, Size - Offset);
    uint8_t* At = Into + First * Shape.SectorSize;
    const SourceRead Read = From.ReadAt(Offset, At, static_cast<size_t>(Asked));
    if (Read.Failure == ReadFailure::None && Read.Bytes == Asked) {
        std::memset(At + Asked, 0, static_cast<size_t>(Wanted - Asked));
        Outcome.Complete = true;
        Outcome.SectorsRead = Count;
        return Outcome;
    }
    Outcome.SectorsRead = std::min<uint64_t>(Read.Bytes / Shape.SectorSize, Count);
    // An end of the source before the size it was opened with is the source gone too.
    Outcome.Gone = Read.Failure != ReadFailure::Unreadable;
    return Outcome;
}

void ChunkReader::MarkUnreadable(uint8_t* Data, uint64_t Index) {
    std::memset(Data + Index * Shape.SectorSize, 0, Shape.SectorSize);
    Current.Bad.push_back(Index);
    OnUnreadable(Current.FirstSector + Index);
}

bool ChunkReader::ReadSingleSector(uint8_t* Data, uint64_t Index, bool FailedAlone) {
    // A sector is tried 1 + RetryCount times on its own; a failed read of it alone counts.
    const int64_t Attempts = 1 + std::max<int64_t>(Shape.RetryCount, 0);
    for (int64_t Attempt = FailedAlone ? 1 : 0; Attempt < Attempts; ++Attempt) {
        if (Stop.Requested()) return false;
        const RangeRead Read = ReadRange(Data, Current.FirstSector, Index, 1);
        if (Read.Complete) return true;
        if (Read.Gone) {
            Current.SourceGone = true;
            return false;
        }
    }
    MarkUnreadable(Data, Index);
    return true;
}

// The failed chunk is narrowed down by halves, ddrescue-style: each half is read once; a half
// that fails is halved again, down to single sectors, which are retried on their own. Each
// readable sector is thus read once, and a chunk with one bad sector costs about log2 of its
// size in failed reads. Ranges are taken in ascending order, so when the source goes away the
// settled sectors are exactly those before the range at hand.
void ChunkReader::Narrow(uint8_t* Data, const RangeRead& FirstRead) {
    enum class Known { Untried, Failing, FailedAlone };
    struct Range {
        uint64_t First, Count;
        Known State;
    };
    // The sectors read before the failure are settled; the rest holds a bad sector.
    const uint64_t Good = std::min<uint64_t>(FirstRead.SectorsRead, Current.Count - 1);
    std::vector<Range> Ranges{
        {Good, Current.Count - Good, Good == 0 ? Known::FailedAlone : Known::Failing}};
    Current.Settled = Current.Count;
    while (!Ranges.empty()) {
        const Range At = Ranges.back();
        Ranges.pop_back();
        // A failing card can take seconds per read: a stop is honoured before each one, and
        // the sectors settled so far are carved as usual.
        if (Stop.Requested()) {
            Current.Settled = At.First;
            return;
        }
        if (At.State == Known::Untried) {
            const RangeRead Read = ReadRange(Data, Current.FirstSector, At.First, At.Count);
            if (Read.Complete) continue;
            if (Read.Gone) {
                Current.SourceGone = true;
                Current.Settled = At.First + Read.SectorsRead;
                return;
            }
            const uint64_t Before = std::min<uint64_t>(Read.SectorsRead, At.Count - 1);
            Ranges.push_back({At.First + Before, At.Count - Before,
                              Before == 0 ? Known::FailedAlone : Known::Failing});
            continue;
        }
        if (At.Count == 1) {
            if (!ReadSingleSector(Data, At.First, At.State == Known::FailedAlone)) {
                Current.Settled = At.First;
                return;
            }
            continue;
        }
        const uint64_t Half = At.Count / 2;
        // Right first on the stack, so the left half is read first.
        Ranges.push_back({At.First + Half, At.Count - Half, Known::Untried});
        Ranges.push_back({At.First, Half, Known::Untried});
    }
}
