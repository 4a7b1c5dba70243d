#include "engine/ChunkBuffer.h"

#include <sys/mman.h>

namespace {

constexpr size_t HugePage = size_t{2} << 20;

}  // namespace

ChunkBuffer::ChunkBuffer(size_t Size) {
    // One huge page more than needed, so the buffer can start on a huge-page boundary.
    const size_t Rounded = (Size + HugePage - 1) / HugePage * HugePage;
    MappingSize = Rounded + HugePage;
    void* Memory =
        mmap(nullptr, MappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Memory == MAP_FAILED) return;
    Mapping = Memory;
    const uintptr_t Start = reinterpret_cast<uintptr_t>(Memory);
    const uintptr_t Aligned = (Start + HugePage - 1) / HugePage * HugePage;
    Data = reinterpret_cast<uint8_t*>(Aligned);
    // Only a hint: without transparent huge pages the buffer works the same, a little slower.
    madvise(Data, Rounded, MADV_HUGEPAGE);
}

ChunkBuffer::~ChunkBuffer() {
    if (Mapping != nullptr) munmap(Mapping, MappingSize);
}
