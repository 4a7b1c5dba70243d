// GIF: the header and logical screen, the global colour table, then blocks (pictures with
// their sub-blocks, extensions) up to the trailer 0x3B.
//
// Other data is given up on at the next sub-block's length byte (256 bytes) when it holds zero
// bytes. Sub-blocks of up to 255 bytes carry a picture's LZW codes: bytes of other data (text, with
// no zero byte) could pass for sub-blocks for ever. So a picture's codes are bounded by what
// its pixels can take: every code but a clear code gives at least one pixel, an encoder
// writes at most one clear code per pixel, and a code has at most 12 bits, so a picture of N
// pixels has at most 3 N + 3 bytes of codes. An extension's data (comments, XMP, colour
// profiles) is bounded by LongestExtension. Past either bound the reader answers Broken.
#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureReaders.h"

namespace {

using record::Le16;

// Bytes of a colour table whose size is given in the low three bits of a flags byte.
uint64_t ColourTableBytes(uint8_t Flags) {
    return (Flags & 0x80) ? 3u * (2u << (Flags & 7)) : 0;
}

// Longest extension believed: a colour profile or XMP packet takes a few hundred KiB at most.
constexpr uint64_t LongestExtension = 16 * 1024 * 1024;

class GifReader final : public FileStructureReader {
public:
    GifReader() { Walk.Gather(13); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        size_t Pos = 0;
        while (const uint8_t* Record = Walk.Next(Data, Size, Pos)) {
            switch (Step) {
                case Expect::Header:
                    if (std::memcmp(Record, "GIF87a", 6) != 0 &&
                        std::memcmp(Record, "GIF89a", 6) != 0)
                        return StructureAnswer::Broken();
                    Walk.Skip(ColourTableBytes(Record[10]));
                    NextBlock();
                    break;
                case Expect::Block:
                    if (Record[0] == 0x3B) {
                        if (!SeenPicture) return StructureAnswer::Broken();
                        return StructureAnswer::EndsAt(Walk.Position());
                    }
                    if (Record[0] == 0x2C) {
                        Step = Expect::Descriptor;
                        Walk.Gather(9);
                    } else if (Record[0] == 0x21) {
                        Step = Expect::Label;
                        Walk.Gather(1);
                    } else {
                        return StructureAnswer::Broken();
                    }
                    break;
                case Expect::Descriptor:
                    if (Le16(Record + 4) == 0 || Le16(Record + 6) == 0)
                        return StructureAnswer::Broken();
                    DataLeft = 3 * uint64_t{Le16(Record + 4)} * Le16(Record + 6) + 3;
                    Walk.Skip(ColourTableBytes(Record[8]));
                    Step = Expect::CodeSize;
                    Walk.Gather(1);
                    break;
                case Expect::CodeSize:
                    // LZW starts with 2 to 8 bits per pixel (1 is written by some encoders).
                    if (Record[0] < 1 || Record[0] > 11) return StructureAnswer::Broken();
                    SeenPicture = true;
                    NextSubBlock();
                    break;
                case Expect::Label:
                    DataLeft = LongestExtension;
                    NextSubBlock();
                    break;
                case Expect::SubBlock:
                    if (Record[0] == 0) {
                        NextBlock();
                    } else {
                        if (Record[0] > DataLeft) return StructureAnswer::Broken();
                        DataLeft -= Record[0];
                        Walk.Skip(Record[0]);
                        Walk.Gather(1);
                    }
                    break;
            }
        }
        return StructureAnswer::Continue();
    }

    uint64_t Claimed() const override { return Walk.NextAt(); }

private:
    enum class Expect { Header, Block, Descriptor, CodeSize, Label, SubBlock };

    void NextBlock() {
        Step = Expect::Block;
        Walk.Gather(1);
    }
    void NextSubBlock() {
        Step = Expect::SubBlock;
        Walk.Gather(1);
    }

    record::RecordGatherer<13> Walk;
    Expect Step = Expect::Header;
    bool SeenPicture = false;
    uint64_t DataLeft = 0;  // bytes the sub-blocks of this block may still hold
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeGifReader() {
    return std::make_unique<GifReader>();
}
