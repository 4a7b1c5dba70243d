// An Expert Witness (E01) image set, read through libewf: the first segment's name is given
// (card.E01), and the rest of the set (card.E02, ...) is found beside it. The media the set
// holds is read as if it were a raw image; libewf decompresses each chunk and checks its
// checksum.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "drives/Source.h"

// True when the file open as Fd begins with the signature of an Expert Witness segment file
// (E01 or Ex01).
bool IsEwfImage(int Fd);
// True when Path is named as the first segment of a set: it ends in .E01 or .Ex01, in any case.
bool NamedAsFirstEwfSegment(const std::string& Path);

class EwfSource : public Source {
public:
    // Opens the whole segment set of which Path is the first segment, read-only. Null with the
    // reason in Problem when a segment is missing or damaged, or Path is no such image.
    static std::unique_ptr<EwfSource> Open(const std::string& Path, std::string& Problem);
    ~EwfSource() override;
    EwfSource(const EwfSource&) = delete;
    EwfSource& operator=(const EwfSource&) = delete;

    uint64_t SizeBytes() const override { return Size; }
    uint32_t SectorSize() const override { return Sector; }
    std::string Identity() const override { return Ident; }
    // A chunk that cannot be read, decompressed or checked (a damaged or vanished segment) is
    // the source gone: the set no longer holds what it was opened with, and the scan ends.
    SourceRead ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) override;

private:
    EwfSource() = default;
    intptr_t* Handle = nullptr;  // a libewf_handle_t
    uint64_t Size = 0;
    uint32_t Sector = 512;
    std::string Ident;
    uint32_t ChecksumErrors = 0;  // chunks found damaged so far
    std::mutex Lock;              // libewf's handle is used by one thread at a time
};
