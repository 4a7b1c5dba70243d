// Ogg: pages ("OggS", version 0, a segment table that gives the page's length), one after
// another. The file ends with the page on which the last logical stream that began (a page
// marked first-of-stream) was marked ended, unless a new first-of-stream page follows at once
// (a chained file: one song after another). Page CRCs are not recomputed: each page must sit
// exactly where the previous one ended and name a stream that began, which data other than
// Ogg does not do. Other data is given up on at the next page header: within one page, at
// most 65 307 bytes.
#include <cstring>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint8_t Continued = 1, FirstPage = 2, LastPage = 4;
// Streams open at once; a real file multiplexes a handful (a video, its sounds, subtitles).
constexpr size_t MostStreams = 64;

class OggReader final : public FileStructureReader {
public:
    OggReader() { Field.Expect(27); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const StructureAnswer Answer = Walk(Data, Size);
        Position += Size;
        return Answer;
    }

    // Each page sits where the one before ended, up to the last stream's end.
    bool EndChecked() const override { return true; }
    // The end of the page whose body is being passed over (a page is at most 65 307 bytes).
    uint64_t Claimed() const override { return At == Step::Body ? Position + Skip : Position; }

private:
    enum class Step { Header, Segments, Body, Next };

    StructureAnswer Walk(const uint8_t* Data, size_t Size) {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        while (P < End) {
            switch (At) {
                case Step::Header:
                    if (!Field.Fill(P, End)) break;
                    if (!ReadHeader()) return StructureAnswer::Broken();
                    break;
                case Step::Segments:
                    if (!Field.Fill(P, End)) break;
                    Skip = 0;
                    for (size_t I = 27; I < Field.Size(); ++I) Skip += Field.Data()[I];
                    At = Step::Body;
                    [[fallthrough]];
                case Step::Body:
                    SkipBytes(P, End, Skip);
                    if (Skip > 0) break;
                    if (Open == 0) {
                        // Every stream that began has ended: look at what follows.
                        FileEnd = Position + static_cast<uint64_t>(P - Data);
                        Field.Expect(6);
                        At = Step::Next;
                    } else {
                        Field.Expect(27);
                        At = Step::Header;
                    }
                    break;
                case Step::Next: {
                    if (!Field.Fill(P, End)) break;
                    const uint8_t* H = Field.Data();
                    if (std::memcmp(H, "OggS", 4) != 0 || H[4] != 0 || H[5] != FirstPage)
                        return StructureAnswer::EndsAt(FileEnd);
                    Field.Extend(27);  // a chained stream: these bytes open its first page
                    At = Step::Header;
                    break;
                }
            }
        }
        return StructureAnswer::Continue();
    }

    bool ReadHeader() {
        const uint8_t* H = Field.Data();
        if (std::memcmp(H, "OggS", 4) != 0 || H[4] != 0) return false;
        const uint8_t Type = H[5];
        if (Type & ~(Continued | FirstPage | LastPage)) return false;
        const uint32_t Serial = Le32(H + 14);
        size_t Index = 0;
        while (Index < Open && Serials[Index] != Serial) ++Index;
        const bool Known = Index < Open;
        if (Type & FirstPage) {
            if (Known || Open == MostStreams || (Type & Continued)) return false;
            Serials[Open++] = Serial;
            Index = Open - 1;
        } else if (!Known) {
            return false;  // a page of a stream that never began here
        }
        if (Type & LastPage) Serials[Index] = Serials[--Open];
        Field.Extend(27 + static_cast<size_t>(H[26]));
        At = Step::Segments;
        return true;
    }

    Step At = Step::Header;
    FieldGather<27 + 255> Field;
    uint32_t Serials[MostStreams] = {};  // the streams that began and have not ended
    size_t Open = 0;
    uint64_t Skip = 0;
    uint64_t Position = 0;  // bytes fed before the current piece
    uint64_t FileEnd = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeOggReader() {
    return std::make_unique<OggReader>();
}
