// Reads a source chunk by chunk for the scan, ahead of it: while the scan carves and writes
// one chunk, a reader thread already reads the next ones into a few buffers of their own, so
// the source is never idle while the scan works. Memory stays at those few buffers whatever
// the source's size.
//
// Reads end on the source's 1 MiB boundaries where the chunk is at least that large: a read
// runs on past its chunk's end into the next chunk's first sectors, which that chunk then
// takes over without reading them again. A device, or a card reader behind FUSE, answers a
// read in requests of a fixed size (128 KiB, 512 KiB, ...); a read whose length is not a
// multiple of it costs one short request more, each with the reader's full latency.
//
// A read that fails is not dealt with by the reader: it stops reading ahead, and when the
// scan reaches that chunk it narrows the failure down on its own thread, by halves, each
// readable sector read once and each unreadable one retried on its own, a stop honoured
// before every read. The reader goes on once the chunk is settled. A source that goes away
// ends the reading; the scan gets the sectors before the failure.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drives/Source.h"
#include "engine/ScanEvents.h"

class ChunkBuffer;

class ChunkReader {
public:
    struct Layout {
        uint32_t SectorSize = 512;
        uint64_t TotalSectors = 0;
        uint64_t StartSector = 0;   // the first sector read: a resumed scan starts further on
        uint64_t ChunkSectors = 1;  // every chunk but maybe the last
        int32_t RetryCount = 0;     // further single-sector attempts at an unreadable sector
    };
    // Called on the scan's thread for each sector found unreadable, as soon as it is found.
    using UnreadableHook = std::function<void(uint64_t Sector)>;
    // Called on the reader thread for each chunk read whole, before it is handed out.
    using ReadHook = std::function<void(uint64_t FirstSector, uint64_t Count, const uint8_t* Data)>;

    struct Chunk {
        const uint8_t* Data = nullptr;
        uint64_t FirstSector = 0;
        uint64_t Count = 0;         // sectors in the chunk
        uint64_t Settled = 0;       // sectors from its start read, or found unreadable and zeroed
        std::vector<uint64_t> Bad;  // chunk-relative indexes of unreadable sectors, ascending
        bool SourceGone = false;    // nothing after the settled sectors can be read
    };

    // Starts reading. Throws std::bad_alloc when the buffers cannot be had.
    ChunkReader(Source& From, const Layout& Shape, const StopRequest& Stop,
                UnreadableHook OnUnreadable, ReadHook OnRead = {});
    // Ends the reading ahead; waits for a read that is under way.
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The next chunk, settled: Settled is Count unless the source went away or a stop was
    // asked for. The chunk handed out before is given back to the reader, so its Data is no
    // longer valid. Call only while chunks remain.
    const Chunk& Next();

    // Chunk buffers the reader works with: the one the scan carves and those read ahead.
    static constexpr int Buffers = 3;
    // Reads end on multiples of this many bytes of the source (see above).
    static constexpr uint64_t ReadAlignment = uint64_t{1} << 20;

private:
    struct Slot;
    struct RangeRead {
        bool Complete = false;
        uint64_t SectorsRead = 0;
        bool Gone = false;
    };

    void ReadAhead();
    // The reader's one read of chunk Index into Into, with the sectors the read before it
    // carried over, and the sectors it carries over into the next chunk.
    RangeRead ReadChunk(Slot& Into, uint64_t Index);
    // Reads the chunk's sectors [First, First + Count) into Into, the chunk's memory; a last
    // sector the source holds only in part is completed with zeros.
    RangeRead ReadRange(uint8_t* Into, uint64_t FirstSector, uint64_t First, uint64_t Count);
    void Narrow(uint8_t* Data, const RangeRead& FirstRead);
    bool ReadSingleSector(uint8_t* Data, uint64_t Index, bool FailedAlone);
    void MarkUnreadable(uint8_t* Data, uint64_t Index);

    Source& From;
    const Layout Shape;
    const StopRequest& Stop;
    const UnreadableHook OnUnreadable;
    const ReadHook OnRead;
    const uint64_t ChunkCount;
    const uint64_t AlignSectors;  // 0: reads are the chunks themselves

    // Read ahead by the reader thread alone: sectors of chunk CarryIndex already read, at the
    // end of CarryFrom's memory, past that chunk's own sectors.
    Slot* CarryFrom = nullptr;
    uint64_t CarryIndex = 0;
    uint64_t CarrySectors = 0;

    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::unique_ptr<Slot>> Slots;
    bool Quit = false;
    bool Paused = false;      // a failed read waits for the scan to narrow it down
    bool ReaderDone = false;  // the reader will read no more
    uint64_t NextToHand = 0;  // the chunk Next answers next
    Slot* Handed = nullptr;   // the chunk the scan holds
    Chunk Current;
    std::thread Reader;
};
