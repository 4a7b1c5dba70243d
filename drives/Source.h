// What the scan reads: a block device, a disk image file, a device opened by UDisks2 on the
// user's behalf, or an Expert Witness (E01) image set. Each kind answers the same few
// questions and reads the same way, so the engine never asks which one it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Why a read did not deliver every byte asked for.
enum class ReadFailure : uint8_t {
    None,        // every byte was read, or the read ended at the end of the source
    Unreadable,  // some byte of the range cannot be read (a bad sector); others may be
    Gone,        // the source went away: unplugged, no medium, resized, a segment missing
};

struct SourceRead {
    size_t Bytes = 0;  // bytes delivered from the start of the buffer
    ReadFailure Failure = ReadFailure::None;
    int Error = 0;  // the system's error number of a failure; 0 when none or unknown
};

class Source {
public:
    virtual ~Source() = default;

    // The exact size in bytes, as it was when the source was opened.
    virtual uint64_t SizeBytes() const = 0;
    // The logical sector size: the unit the source is read in.
    virtual uint32_t SectorSize() const = 0;
    // What the source is, as text: equal texts name the same device (its number and sysfs
    // path) or the same file (its path, inode and size).
    virtual std::string Identity() const = 0;
    // Reads Bytes at Offset into Buffer. A read reaching past the end delivers the bytes
    // before the end with Failure None. Safe to call from one thread while another thread
    // asks the other questions; reads themselves come from one thread at a time.
    virtual SourceRead ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) = 0;
};
