#include "engine/keep/RescueImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool AllZero(const uint8_t* Data, size_t Size) {
    // memcmp against itself shifted by one is a fast test for "every byte equals the first".
    return Size == 0 || (Data[0] == 0 && std::memcmp(Data, Data + 1, Size - 1) == 0);
}

bool WriteAllAt(int Fd, const uint8_t* Data, size_t Size, uint64_t Offset) {
    while (Size > 0) {
        const ssize_t Done = ::pwrite(Fd, Data, Size, static_cast<off_t>(Offset));
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) {
            if (Done == 0) errno = ENOSPC;
            return false;
        }
        Data += Done;
        Size -= static_cast<size_t>(Done);
        Offset += static_cast<uint64_t>(Done);
    }
    return true;
}

}  // namespace

RescueImage::~RescueImage() {
    Close();
}

bool RescueImage::Open(const std::string& Path, uint64_t Size, bool Keep, std::string& Problem) {
    Close();
    const int Flags = O_RDWR | O_CREAT | O_CLOEXEC | (Keep ? 0 : O_TRUNC);
    Fd = ::open(Path.c_str(), Flags, 0644);
    if (Fd < 0) {
        Problem = "cannot open the image '" + Path + "': " + std::strerror(errno);
        return false;
    }
    // The full size at once, as holes: the image has the source's size from the start, as
    // ddrescue expects, and sectors land at their own offsets.
    if (::ftruncate(Fd, static_cast<off_t>(Size)) != 0) {
        Problem = "cannot size the image '" + Path + "': " + std::strerror(errno);
        Close();
        return false;
    }
    FilePath = Path;
    return true;
}

bool RescueImage::WriteSectors(uint64_t Offset, const uint8_t* Data, size_t Count,
                               uint32_t SectorSize, std::string& Problem) {
    // Runs of sectors that are not all zeros, each written with one call.
    size_t i = 0;
    while (i < Count) {
        while (i < Count && AllZero(Data + i * SectorSize, SectorSize)) ++i;
        const size_t Start = i;
        while (i < Count && !AllZero(Data + i * SectorSize, SectorSize)) ++i;
        if (i == Start) continue;
        if (!WriteAllAt(Fd, Data + Start * SectorSize, (i - Start) * SectorSize,
                        Offset + Start * SectorSize)) {
            Problem = "cannot write the image '" + FilePath + "': " + std::strerror(errno);
            return false;
        }
    }
    // Only starts the writing: a failure shows at the next Flush.
    ::sync_file_range(Fd, static_cast<off_t>(Offset), static_cast<off_t>(Count * SectorSize),
                      SYNC_FILE_RANGE_WRITE);
    return true;
}

bool RescueImage::Flush() {
    return Fd >= 0 && ::fdatasync(Fd) == 0;
}

bool RescueImage::Close() {
    if (Fd < 0) return true;
    const bool Good = ::close(Fd) == 0;
    Fd = -1;
    return Good;
}
