// BMP: the file's size stands at offset 2. It is trusted only when it agrees with the rest of
// the header: the pixel data's offset, the picture's dimensions and depth (or the stored image
// size of a compressed picture), and an embedded colour profile.
// Pixels may be any bytes: there is nothing to give up on after the header. The size is its
// claim (at most 4 GiB), and the file ends there, unchecked.
#include <cstdlib>

#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureReaders.h"

namespace {

using record::Le16;
using record::Le32;

constexpr size_t FileHeader = 14;
constexpr size_t LargestInfoHeader = 124;  // BITMAPV5HEADER
// Writers may leave a little after the pixels (row padding of the last row, a stray pair of
// bytes); a size that far beyond what the header describes is not this picture's.
constexpr uint64_t Slack = 64 * 1024;

bool KnownInfoHeader(uint32_t Size) {
    switch (Size) {
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            return true;
        default:
            return false;
    }
}

// The bytes the header describes beyond the file header, or 0 when it makes no sense.
uint64_t DescribedEnd(const uint8_t* Record, uint32_t FileSize, uint32_t PixelOffset,
                      uint32_t InfoSize) {
    const uint8_t* Info = Record + FileHeader;
    int64_t Width, Height;
    uint32_t Planes, Bits, Compression = 0, ImageSize = 0;
    if (InfoSize == 12) {
        Width = Le16(Info + 4);
        Height = Le16(Info + 6);
        Planes = Le16(Info + 8);
        Bits = Le16(Info + 10);
    } else {
        Width = static_cast<int32_t>(Le32(Info + 4));
        Height = static_cast<int32_t>(Le32(Info + 8));
        Planes = Le16(Info + 12);
        Bits = Le16(Info + 14);
        if (InfoSize >= 40) {
            Compression = Le32(Info + 16);
            ImageSize = Le32(Info + 20);
        }
    }
    Height = std::llabs(Height);
    if (Planes != 1 || Width <= 0 || Height == 0 || Width > (1 << 20) || Height > (1 << 20))
        return 0;
    if (PixelOffset < FileHeader + InfoSize || PixelOffset >= FileSize) return 0;
    uint64_t Pixels;
    if (Compression == 0 || Compression == 3 || Compression == 6) {  // RGB and bit fields
        if (Bits != 1 && Bits != 2 && Bits != 4 && Bits != 8 && Bits != 16 && Bits != 24 &&
            Bits != 32)
            return 0;
        const uint64_t Row = (static_cast<uint64_t>(Width) * Bits + 31) / 32 * 4;
        Pixels = Row * static_cast<uint64_t>(Height);
    } else if (Compression <= 5) {  // run lengths, JPEG or PNG: the header gives the size
        if (ImageSize == 0) return 0;
        Pixels = ImageSize;
    } else {
        return 0;
    }
    uint64_t End = PixelOffset + Pixels;
    // A V5 header may embed a colour profile, usually behind the pixels.
    if (InfoSize == 124 && Le32(Info + 56) == 0x4D424544) {  // 'MBED'
        const uint64_t Profile = FileHeader + uint64_t{Le32(Info + 112)} + Le32(Info + 116);
        if (Profile > End) End = Profile;
    }
    return End;
}

class BmpReader final : public FileStructureReader {
public:
    BmpReader() { Walk.Gather(FileHeader + 4); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        size_t Pos = 0;
        if (FileSize == 0) {
            const uint8_t* Record = Walk.Next(Data, Size, Pos);
            if (!Record) return StructureAnswer::Continue();
            if (!HeaderRead) {
                if (Record[0] != 'B' || Record[1] != 'M') return StructureAnswer::Broken();
                InfoSize = Le32(Record + 14);
                if (!KnownInfoHeader(InfoSize)) return StructureAnswer::Broken();
                std::memcpy(Header, Record, FileHeader + 4);
                HeaderRead = true;
                Walk.Gather(InfoSize - 4);
                Record = Walk.Next(Data, Size, Pos);
                if (!Record) return StructureAnswer::Continue();
            }
            std::memcpy(Header + FileHeader + 4, Record, InfoSize - 4);
            const uint32_t Claimed = Le32(Header + 2);
            const uint64_t End = DescribedEnd(Header, Claimed, Le32(Header + 10), InfoSize);
            if (End == 0 || Claimed < End || Claimed - End > Slack)
                return StructureAnswer::Broken();
            FileSize = Claimed;
        }
        Fed += Size - Pos;
        if (Fed + Walk.Position() >= FileSize) return StructureAnswer::EndsAt(FileSize);
        return StructureAnswer::Continue();
    }

    uint64_t Claimed() const override { return FileSize; }

private:
    record::RecordGatherer<LargestInfoHeader> Walk;
    uint8_t Header[FileHeader + LargestInfoHeader] = {};
    bool HeaderRead = false;
    uint32_t InfoSize = 0;
    uint32_t FileSize = 0;  // once the header is read and agrees with it
    uint64_t Fed = 0;       // bytes fed behind the header
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeBmpReader() {
    return std::make_unique<BmpReader>();
}
