// RIFF (WAV, AVI, WebP, ...): the RIFF chunk's size field gives the end, 8 + size and a pad
// byte when the size is odd. The chunks inside it are walked too (an identifier of printable
// characters and a size that stays inside the RIFF chunk), so a file overwritten part-way is
// told apart from a whole one. RIFX is the big-endian twin, and so is the FORM chunk of IFF
// files (AIFF and AIFF-C); RF64 (WAV over 4 GiB) keeps the real size in its ds64 chunk.
//
// An AVI of more than 1 GiB goes on in further "RIFF....AVIX" chunks. A large AVI therefore
// looks 12 bytes past each RIFF chunk's end: it goes on when an AVIX chunk follows.
#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureReaders.h"

namespace {

using record::Le64;
using record::Load32;

// AVI writers start AVIX chunks only once the file nears 1 GiB; a smaller AVI ends at its RIFF
// chunk without looking further.
constexpr uint64_t AviLookAheadFrom = 256ull << 20;

bool Printable(const uint8_t* Id) {
    for (int I = 0; I < 4; ++I)
        if (Id[I] < 0x20 || Id[I] > 0x7E) return false;
    return true;
}

class RiffReader final : public FileStructureReader {
public:
    RiffReader() { Walk.Gather(12); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        size_t Pos = 0;
        while (const uint8_t* Record = Walk.Next(Data, Size, Pos)) {
            switch (Step) {
                case Expect::Header:
                    if (!StartChunk(Record)) return StructureAnswer::Broken();
                    break;
                case Expect::Ds64: {
                    if (std::memcmp(Record, "ds64", 4) != 0 || Load32(Record + 4, false) < 24)
                        return StructureAnswer::Broken();
                    const uint64_t RiffSize = Le64(Record + 8);
                    DataSize = Le64(Record + 16);
                    if (RiffSize < 4 + 8 + 24 || RiffSize > (1ull << 56))
                        return StructureAnswer::Broken();
                    ChunkEnd = ChunkStart + 8 + RiffSize + (RiffSize & 1);
                    Walk.Skip(uint64_t{Load32(Record + 4, false)} - 24);
                    if (!NextSubChunk()) return StructureAnswer::Broken();
                    break;
                }
                case Expect::SubChunk: {
                    if (!Printable(Record)) return StructureAnswer::Broken();
                    uint64_t Length = Load32(Record + 4, Big);
                    if (Rf64 && Length == 0xFFFFFFFFu && std::memcmp(Record, "data", 4) == 0)
                        Length = DataSize;
                    const uint64_t Left = ChunkEnd - Walk.Position();
                    // The last chunk may lack its pad byte when the RIFF size leaves none.
                    if (Length > Left) return StructureAnswer::Broken();
                    Walk.Skip(Length + (Length < Left ? (Length & 1) : 0));
                    if (!NextSubChunk()) return StructureAnswer::Broken();
                    break;
                }
                case Expect::LookAhead:
                    if (std::memcmp(Record, "RIFF", 4) == 0 &&
                        std::memcmp(Record + 8, "AVIX", 4) == 0) {
                        ChunkStart = Walk.Position() - 12;
                        if (!StartChunk(Record)) return StructureAnswer::Broken();
                    } else {
                        return StructureAnswer::EndsAt(ChunkEnd);
                    }
                    break;
                case Expect::Done:
                    break;
            }
        }
        if (Step == Expect::Done && Walk.Position() >= ChunkEnd)
            return StructureAnswer::EndsAt(ChunkEnd);
        return StructureAnswer::Continue();
    }

    uint64_t Claimed() const override { return Walk.NextAt(); }

private:
    enum class Expect { Header, Ds64, SubChunk, LookAhead, Done };

    // Reads a RIFF chunk's 12-byte header at ChunkStart.
    bool StartChunk(const uint8_t* Record) {
        if (std::memcmp(Record, "RIFF", 4) == 0)
            Big = false;
        else if (std::memcmp(Record, "RIFX", 4) == 0 ||
                 (std::memcmp(Record, "FORM", 4) == 0 && ChunkStart == 0))
            Big = true;
        else if (std::memcmp(Record, "RF64", 4) == 0 && ChunkStart == 0)
            Rf64 = true;
        else
            return false;
        if (!Printable(Record + 8)) return false;
        if (ChunkStart == 0) Avi = std::memcmp(Record + 8, "AVI ", 4) == 0;
        if (Rf64) {
            Step = Expect::Ds64;
            Walk.Gather(32);
            return true;
        }
        const uint64_t Size = Load32(Record + 4, Big);
        if (Size < 4) return false;
        ChunkEnd = ChunkStart + 8 + Size + (Size & 1);
        if (ChunkStart == 0 && Avi) LookPastEnd = Size >= AviLookAheadFrom;
        return NextSubChunk();
    }

    // Asks for the next chunk inside the RIFF chunk, or for what follows its end.
    // False when the chunks run past the RIFF chunk's end.
    bool NextSubChunk() {
        const uint64_t Next = Walk.NextAt();
        if (Next > ChunkEnd) return false;
        if (ChunkEnd - Next >= 8) {
            Step = Expect::SubChunk;
            Walk.Gather(8);
        } else {  // the end, or a few bytes too short to be a chunk
            Walk.SkipTo(ChunkEnd);
            if (LookPastEnd) {
                Step = Expect::LookAhead;
                Walk.Gather(12);
            } else {
                Step = Expect::Done;
            }
        }
        return true;
    }

    record::RecordGatherer<32> Walk;
    Expect Step = Expect::Header;
    bool Big = false;
    bool Rf64 = false;
    bool Avi = false;
    bool LookPastEnd = false;
    uint64_t DataSize = 0;
    uint64_t ChunkStart = 0;
    uint64_t ChunkEnd = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeRiffReader() {
    return std::make_unique<RiffReader>();
}
