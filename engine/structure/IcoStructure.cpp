// Windows icons and cursors: a directory of pictures, each with its size and offset. The file
// ends at the furthest picture's end. Every picture is looked at where the directory puts it
// (a PNG signature or a bitmap header), so a directory of nonsense answers Broken. Between
// pictures' starts (at most 16 MiB each) there is nothing to give up on.
#include <algorithm>
#include <array>

#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureReaders.h"

namespace {

using record::Le16;
using record::Le32;

constexpr size_t MostPictures = 1024;
constexpr uint32_t LargestPicture = 16u << 20;  // a 256x256 picture takes a few hundred KiB
constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Picture {
    uint64_t Offset;
    uint64_t Size;
};

class IcoReader final : public FileStructureReader {
public:
    IcoReader() { Walk.Gather(6); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        Fed += Size;
        size_t Pos = 0;
        while (const uint8_t* Record = Walk.Next(Data, Size, Pos)) {
            if (!Take(Record)) return StructureAnswer::Broken();
        }
        if (Step == Expect::Done && Fed >= Extent) return StructureAnswer::EndsAt(Extent);
        return StructureAnswer::Continue();
    }

    // The next record to read, or the furthest byte counted so far (a picture's end), whichever
    // lies further.
    uint64_t Claimed() const override { return std::max(Walk.NextAt(), Extent); }

private:
    enum class Expect { Header, Entry, Picture, Done };

    bool Take(const uint8_t* R) {
        switch (Step) {
            case Expect::Header: {
                const uint16_t Type = Le16(R + 2);
                Count = Le16(R + 4);
                if (Le16(R) != 0 || (Type != 1 && Type != 2) || Count == 0 || Count > MostPictures)
                    return false;
                Cursor = Type == 2;
                Step = Expect::Entry;
                Walk.Gather(16);
                return true;
            }
            case Expect::Entry: {
                const uint16_t Planes = Le16(R + 4);
                const uint16_t Bits = Le16(R + 6);
                const uint32_t Bytes = Le32(R + 8);
                const uint32_t Offset = Le32(R + 12);
                if (R[3] != 0 || Bytes < 8 || Bytes > LargestPicture) return false;
                // An icon's planes and depth; a cursor keeps its hot spot there instead.
                if (!Cursor && (Planes > 1 || (Bits != 0 && Bits != 1 && Bits != 4 && Bits != 8 &&
                                               Bits != 16 && Bits != 24 && Bits != 32)))
                    return false;
                if (Offset < 6 + 16u * Count) return false;
                Pictures[Read++] = {Offset, Bytes};
                Extent = std::max(Extent, uint64_t{Offset} + Bytes);
                if (Read < Count) {
                    Walk.Gather(16);
                    return true;
                }
                std::sort(Pictures.begin(), Pictures.begin() + Count,
                          [](const Picture& A, const Picture& B) { return A.Offset < B.Offset; });
                Read = 0;
                return NextPicture();
            }
            case Expect::Picture: {
                const bool Png = std::memcmp(R, PngSignature, 8) == 0;
                const uint32_t Header = Le32(R);
                const bool Bitmap = Header == 12 || Header == 40 || Header == 108 || Header == 124;
                if (!Png && !Bitmap) return false;
                return NextPicture();
            }
            case Expect::Done:
                return true;
        }
        return false;
    }

    bool NextPicture() {
        if (Read == Count) {
            Step = Expect::Done;
            return true;
        }
        const Picture& P = Pictures[Read++];
        if (P.Offset < NextFree || P.Offset < Walk.NextAt()) return false;  // pictures overlap
        NextFree = P.Offset + P.Size;
        Walk.SkipTo(P.Offset);
        Walk.Gather(8);
        Step = Expect::Picture;
        return true;
    }

    record::RecordGatherer<16> Walk;
    Expect Step = Expect::Header;
    bool Cursor = false;
    uint16_t Count = 0;
    uint16_t Read = 0;
    std::array<Picture, MostPictures> Pictures{};
    uint64_t NextFree = 0;  // the end of the picture looked at last
    uint64_t Extent = 0;
    uint64_t Fed = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeIcoReader() {
    return std::make_unique<IcoReader>();
}
