#include "engine/keep/ImageFirstSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

std::unique_ptr<ImageFirstSource> ImageFirstSource::Open(Source& Drive,
                                                         const std::string& ImagePath,
                                                         RescueMap Map, std::string& Problem) {
    const int Fd = ::open(ImagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
        Problem = "cannot read the image '" + ImagePath + "': " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<ImageFirstSource>(new ImageFirstSource(Drive, Fd, std::move(Map)));
}

ImageFirstSource::ImageFirstSource(Source& Drive, int ImageFd, RescueMap Map)
    : Drive(Drive), ImageFd(ImageFd), Map(std::move(Map)) {}

ImageFirstSource::~ImageFirstSource() {
    ::close(ImageFd);
}

bool ImageFirstSource::ReadImage(uint64_t Offset, uint8_t* Into, size_t Bytes) const {
    while (Bytes > 0) {
        const ssize_t Done = ::pread(ImageFd, Into, Bytes, static_cast<off_t>(Offset));
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) return false;
        Into += Done;
        Bytes -= static_cast<size_t>(Done);
        Offset += static_cast<uint64_t>(Done);
    }
    return true;
}

SourceRead ImageFirstSource::ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) {
    auto* Into = static_cast<uint8_t*>(Buffer);
    const std::vector<MapBlock>& Blocks = Map.Blocks();
    // The block holding Offset: the last one that begins at or before it.
    auto Block = std::upper_bound(Blocks.begin(), Blocks.end(), Offset,
                                  [](uint64_t At, const MapBlock& B) { return At < B.Pos; });
    if (Block != Blocks.begin()) --Block;
    uint64_t At = Offset;
    const uint64_t End = Offset + Bytes;
    SourceRead Answer;
    while (At < End) {
        // Beyond the map (a drive larger than the image was made for) everything is unread.
        const bool InMap =
            Block != Blocks.end() && At >= Block->Pos && At - Block->Pos < Block->Size;
        const char Status = InMap ? Block->Status : '?';
        const uint64_t RunEnd = InMap ? std::min(End, Block->Pos + Block->Size) : End;
        const size_t Run = static_cast<size_t>(RunEnd - At);
        uint8_t* Part = Into + (At - Offset);
        if (Status == '-') {
            // Not asked again: the drive gave nothing here before and the sector is reported
            // unreadable as it was. The bytes before it are delivered, as a drive's own read
            // may deliver them.
            Answer.Bytes = static_cast<size_t>(At - Offset);
            Answer.Failure = ReadFailure::Unreadable;
            Answer.Error = EIO;
            return Answer;
        }
        if (Status != '+' || !ReadImage(At, Part, Run)) {
            const SourceRead Read = Drive.ReadAt(At, Part, Run);
            if (Read.Failure != ReadFailure::None || Read.Bytes < Run) {
                Answer = Read;
                Answer.Bytes = static_cast<size_t>(At - Offset) + Read.Bytes;
                return Answer;
            }
        }
        At = RunEnd;
        if (InMap) ++Block;
    }
    Answer.Bytes = Bytes;
    return Answer;
}
