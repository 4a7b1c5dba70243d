// ISO base media files (MP4, MOV, M4A, 3GP, HEIC, AVIF, CR3): a walk over the top-level boxes
// (32-bit size and type; size 1 means a 64-bit size follows). The file has no trailer: it ends
// where the next bytes are not a top-level box of a known type, which takes 8 bytes of
// look-ahead past the last box (16 with a 64-bit size).
//
// A box of size 0 runs "to the end of the file", which a carver cannot know: that answers
// Broken, and the scan cuts at the next header instead. A file that never showed its index
// (moov, meta or moof) is no whole file and answers Broken too.
#include <algorithm>

#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureReaders.h"

namespace {

using record::Be32;
using record::Be64;

constexpr uint32_t FourCC(const char (&Text)[5]) {
    return uint32_t(uint8_t(Text[0])) << 24 | uint32_t(uint8_t(Text[1])) << 16 |
           uint32_t(uint8_t(Text[2])) << 8 | uint8_t(Text[3]);
}

// Boxes that stand at the top level of a file after its first box. A second ftyp is the next
// file's start, so it is not among them.
constexpr uint32_t TopLevel[] = {FourCC("moov"), FourCC("mdat"), FourCC("free"), FourCC("skip"),
                                 FourCC("wide"), FourCC("uuid"), FourCC("meta"), FourCC("moof"),
                                 FourCC("mfra"), FourCC("pdin"), FourCC("styp"), FourCC("sidx"),
                                 FourCC("ssix"), FourCC("prft"), FourCC("emsg"), FourCC("jumb"),
                                 FourCC("pnot"), FourCC("PICT"), FourCC("udta"), FourCC("junk")};
// The boxes that may open a file: ftyp, or for older QuickTime files one of these.
constexpr uint32_t QuickTimeFirst[] = {FourCC("moov"), FourCC("mdat"), FourCC("wide"),
                                       FourCC("free"), FourCC("skip"), FourCC("pnot")};
// The boxes that index a file's media; without one the file cannot be played.
constexpr uint32_t Index[] = {FourCC("moov"), FourCC("meta"), FourCC("moof")};

template <size_t N>
bool Among(uint32_t Type, const uint32_t (&Set)[N]) {
    return std::find(Set, Set + N, Type) != Set + N;
}

// Sizes beyond this are not a file on any disk.
constexpr uint64_t LargestBox = 1ull << 50;

class IsoMediaReader final : public FileStructureReader {
public:
    IsoMediaReader() { Walk.Gather(8); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        size_t Pos = 0;
        while (const uint8_t* Record = Walk.Next(Data, Size, Pos)) {
            if (Step == Expect::LargeSize) {
                const StructureAnswer Answer = TakeBox(Be64(Record), 16);
                if (Answer.State != StructureState::Continues) return Answer;
                continue;
            }
            BoxStart = Walk.Position() - 8;
            Type = Be32(Record + 4);
            const uint32_t Size32 = Be32(Record);
            const bool First = BoxStart == 0;
            const bool Known = First ? Type == FourCC("ftyp") || Among(Type, QuickTimeFirst)
                                     : Among(Type, TopLevel);
            if (!Known) return First ? StructureAnswer::Broken() : EndsHere();
            if (Size32 == 0) return StructureAnswer::Broken();  // to the end of the file
            if (Size32 == 1) {
                Step = Expect::LargeSize;
                Walk.Gather(8);
                continue;
            }
            const StructureAnswer Answer = TakeBox(Size32, 8);
            if (Answer.State != StructureState::Continues) return Answer;
        }
        return StructureAnswer::Continue();
    }

    // Checked when an index box (moov, meta, moof) was found right where the media data's
    // size said the media ended: a file whose media was cut short shows none there.
    bool EndChecked() const override { return IndexAfterMedia; }
    uint64_t Claimed() const override { return Walk.NextAt(); }

private:
    enum class Expect { Box, LargeSize };

    // A box of BoxSize bytes whose header of HeaderSize bytes was read.
    StructureAnswer TakeBox(uint64_t BoxSize, uint64_t HeaderSize) {
        if (BoxSize < HeaderSize || BoxSize > LargestBox) return StructureAnswer::Broken();
        if (Type == FourCC("ftyp") && (BoxSize < 16 || BoxSize > 4096))
            return StructureAnswer::Broken();
        if (Among(Type, Index)) {
            SeenIndex = true;
            IndexAfterMedia = IndexAfterMedia || SeenMedia;
        }
        if (Type == FourCC("mdat")) SeenMedia = true;
        Walk.Skip(BoxSize - HeaderSize);
        Step = Expect::Box;
        Walk.Gather(8);
        return StructureAnswer::Continue();
    }

    StructureAnswer EndsHere() const {
        return SeenIndex ? StructureAnswer::EndsAt(BoxStart) : StructureAnswer::Broken();
    }

    record::RecordGatherer<8> Walk;
    Expect Step = Expect::Box;
    uint64_t BoxStart = 0;
    uint32_t Type = 0;
    bool SeenIndex = false;
    bool SeenMedia = false;
    bool IndexAfterMedia = false;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeIsoMediaReader() {
    return std::make_unique<IsoMediaReader>();
}
