// The scan's one chunk buffer. It is backed by huge pages where the system offers them: every
// byte of a chunk is copied in by the kernel and then read by the detector, and with 4 KiB
// pages a 2.5 MB chunk costs hundreds of page-table walks on each side.
#pragma once

#include <cstddef>
#include <cstdint>

class ChunkBuffer {
public:
    explicit ChunkBuffer(size_t Size);
    ~ChunkBuffer();
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    // Null when the memory could not be had.
    uint8_t* get() const { return Data; }

private:
    void* Mapping = nullptr;
    size_t MappingSize = 0;
    uint8_t* Data = nullptr;
};
