// An Expert Witness (E01) image set, read through libewf: the first segment's name is given
// (card.E01), and the rest of the set (card.E02, ...) is found beside it. The media the set
// holds is read as if it were a raw image; libewf decompresses each chunk and checks its
// checksum.
//
// Decompression is the cost of reading such an image, and one libewf handle decompresses on
// one thread only (nor may two threads share it). The set is therefore opened once per
// processor, up to a few times: a large read is cut into pieces on chunk boundaries, which the
// handles take as each is free, each on its own thread (the first on the caller's, each other
// one on a helper thread that lives as long as the set is open). Chunks are read as the set stores
// them, and one stored exactly as the chunk before it (empty space, mostly) is not decompressed
// again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drives/Source.h"

// True when the file open as Fd begins with the signature of an Expert Witness segment file
// (E01 or Ex01).
bool IsEwfImage(int Fd);
// True when Path is named as the first segment of a set: it ends in .E01 or .Ex01, in any case.
bool NamedAsFirstEwfSegment(const std::string& Path);

class EwfSource : public Source {
public:
    // Opens the whole segment set of which Path is the first segment, read-only, with up to
    // Readers handles (one per processor at most). Null with the reason in Problem when a
    // segment is missing or damaged, or Path is no such image.
    static std::unique_ptr<EwfSource> Open(const std::string& Path, std::string& Problem,
                                           unsigned Readers = MaxHandles);
    ~EwfSource() override;
    EwfSource(const EwfSource&) = delete;
    EwfSource& operator=(const EwfSource&) = delete;

    uint64_t SizeBytes() const override { return Size; }
    uint32_t SectorSize() const override { return Sector; }
    std::string Identity() const override { return Ident; }
    // A chunk that cannot be read, decompressed or checked (a damaged or vanished segment) is
    // the source gone: the set no longer holds what it was opened with, and the scan ends.
    SourceRead ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) override;

    // Handles the set is read through: one per processor, at most this many.
    static constexpr unsigned MaxHandles = 4;

private:
    struct Handle;
    class Helper;
    EwfSource() = default;
    struct Pieces;
    // Reads pieces of Work through Through until none is left or one fails.
    void ReadPieces(Handle& Through, Pieces& Work);
    // Reads Bytes at Offset through Through; false when a chunk could not be read or failed
    // its checksum.
    bool ReadSlice(Handle& Through, uint64_t Offset, uint8_t* Into, size_t Bytes);
    // The media bytes of chunk Index (Bytes of them: the last chunk may be short).
    bool ReadChunk(Handle& Through, uint64_t Index, const uint8_t*& Data, size_t& Bytes);

    std::vector<std::unique_ptr<Handle>> Handles;
    std::vector<std::unique_ptr<Helper>> Helpers;  // one for each handle after the first
    uint64_t Size = 0;
    uint32_t Sector = 512;
    uint32_t ChunkBytes = 0;  // the set's chunk: pieces of a read begin on its boundaries
    std::string Ident;
    std::mutex Lock;  // one read at a time: each handle is used by one thread at a time
};
