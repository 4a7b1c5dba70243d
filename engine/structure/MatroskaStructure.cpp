// Matroska and WebM: the EBML header element, then one Segment element. A Segment of known
// size ends the file at its end; the elements inside it are walked on the way (each a
// top-level element of Matroska that fits inside the Segment), so damage is told apart.
//
// A Segment of unknown size (written live) is followed element by element: top-level elements
// of known size are skipped, Clusters of unknown size are walked through their children. The
// file ends where an element begins that Matroska does not put there (the next file's header,
// zeros, other data): an element header of look-ahead. It answers Broken when no Info or
// Tracks element came first, as such a stream cannot be played anyway.
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint32_t EbmlHeaderId = 0x1A45DFA3;
constexpr uint32_t SegmentId = 0x18538067;
constexpr uint32_t ClusterId = 0x1F43B675;
constexpr uint32_t InfoId = 0x1549A966;
constexpr uint32_t TracksId = 0x1654AE6B;
constexpr uint32_t VoidId = 0xEC;
constexpr uint32_t CrcId = 0xBF;
constexpr uint64_t UnknownSize = UINT64_MAX;
constexpr uint64_t LargestElement = 1ull << 56;
constexpr uint64_t LargestEbmlHeader = 4096;

bool TopLevel(uint32_t Id) {
    switch (Id) {
        case 0x114D9B74:  // SeekHead
        case InfoId:
        case TracksId:
        case ClusterId:
        case 0x1C53BB6B:  // Cues
        case 0x1941A469:  // Attachments
        case 0x1043A770:  // Chapters
        case 0x1254C367:  // Tags
        case VoidId:
        case CrcId:
            return true;
        default:
            return false;
    }
}

bool InCluster(uint32_t Id) {
    switch (Id) {
        case 0xE7:    // Timestamp
        case 0x5854:  // SilentTracks
        case 0xA7:    // Position
        case 0xAB:    // PrevSize
        case 0xA3:    // SimpleBlock
        case 0xA0:    // BlockGroup
        case 0xAF:    // EncryptedBlock
        case VoidId:
        case CrcId:
            return true;
        default:
            return false;
    }
}

// Bytes of a variable-length integer whose first byte is First, counting leading zeros
// (0 when there are more than Longest).
int VintLength(uint8_t First, int Longest) {
    for (int Length = 1; Length <= Longest; ++Length)
        if (First & (0x80 >> (Length - 1))) return Length;
    return 0;
}

class MatroskaReader final : public FileStructureReader {
public:
    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        size_t Pos = 0;
        while (Pos < Size) {
            if (ToSkip > 0) {
                const uint64_t Step = ToSkip < Size - Pos ? ToSkip : Size - Pos;
                ToSkip -= Step;
                Taken += Step;
                Pos += static_cast<size_t>(Step);
                if (ToSkip == 0 && Taken == SegmentEnd) return StructureAnswer::EndsAt(SegmentEnd);
                continue;
            }
            Header[HeaderLength++] = Data[Pos++];
            ++Taken;
            if (HeaderLength == 1) {
                IdLength = VintLength(Header[0], 4);
                if (IdLength == 0) return NotAnElement();
            } else if (HeaderLength == IdLength + 1) {
                SizeLength = VintLength(Header[IdLength], 8);
                if (SizeLength == 0) return NotAnElement();
            }
            if (HeaderLength > IdLength && HeaderLength == IdLength + SizeLength) {
                const StructureAnswer Answer = OnElement();
                if (Answer.State != StructureState::Continues) return Answer;
                HeaderLength = 0;
            }
        }
        return StructureAnswer::Continue();
    }

    uint64_t Claimed() const override { return Taken + ToSkip; }

private:
    enum class Level { EbmlHeader, Segment, InSegment, InCluster };

    StructureAnswer OnElement() {
        uint32_t Id = 0;
        for (int I = 0; I < IdLength; ++I) Id = Id << 8 | Header[I];
        uint64_t Value = Header[IdLength] & (0xFFu >> SizeLength);
        bool AllOnes = Value == (0xFFu >> SizeLength);
        for (int I = 1; I < SizeLength; ++I) {
            Value = Value << 8 | Header[IdLength + I];
            AllOnes = AllOnes && Header[IdLength + I] == 0xFF;
        }
        const uint64_t Length = AllOnes ? UnknownSize : Value;
        const uint64_t Start = Taken - static_cast<uint64_t>(IdLength + SizeLength);
        if (Length != UnknownSize && Length > LargestElement) return StructureAnswer::Broken();
        if (SegmentEnd != UnknownSize && Taken > SegmentEnd) return StructureAnswer::Broken();

        switch (Where) {
            case Level::EbmlHeader:
                if (Id != EbmlHeaderId || Length > LargestEbmlHeader)
                    return StructureAnswer::Broken();
                ToSkip = Length;
                Where = Level::Segment;
                return StructureAnswer::Continue();
            case Level::Segment:
                if (Id != SegmentId) return StructureAnswer::Broken();
                if (Length != UnknownSize) SegmentEnd = Taken + Length;
                Where = Level::InSegment;
                return SegmentEnd == Taken ? StructureAnswer::Broken()
                                           : StructureAnswer::Continue();
            case Level::InCluster:
                if (InCluster(Id)) return Skip(Length);
                if (!TopLevel(Id)) return Unexpected(Start);
                Where = Level::InSegment;  // the Cluster of unknown size ends here
                [[fallthrough]];
            case Level::InSegment:
                if (!TopLevel(Id)) return Unexpected(Start);
                if (Id == InfoId || Id == TracksId) SeenTracks = true;
                if (Length == UnknownSize) {
                    if (Id != ClusterId) return StructureAnswer::Broken();
                    Where = Level::InCluster;
                    return StructureAnswer::Continue();
                }
                return Skip(Length);
        }
        return StructureAnswer::Broken();
    }

    StructureAnswer Skip(uint64_t Length) {
        if (Length == UnknownSize) return StructureAnswer::Broken();
        if (SegmentEnd != UnknownSize && Length > SegmentEnd - Taken)
            return StructureAnswer::Broken();  // runs past the Segment
        ToSkip = Length;
        if (Taken + Length == SegmentEnd && Length == 0) return StructureAnswer::EndsAt(SegmentEnd);
        return StructureAnswer::Continue();
    }

    // An element Matroska does not put here, starting at Start.
    StructureAnswer Unexpected(uint64_t Start) const {
        if (SegmentEnd != UnknownSize || !SeenTracks) return StructureAnswer::Broken();
        return StructureAnswer::EndsAt(Start);
    }
    // Bytes that cannot begin an element header.
    StructureAnswer NotAnElement() const {
        return Where == Level::InSegment || Where == Level::InCluster
                   ? Unexpected(Taken - static_cast<uint64_t>(HeaderLength))
                   : StructureAnswer::Broken();
    }

    uint8_t Header[12] = {};
    int HeaderLength = 0;
    int IdLength = 0;
    int SizeLength = 0;
    uint64_t Taken = 0;
    uint64_t ToSkip = 0;
    uint64_t SegmentEnd = UnknownSize;
    Level Where = Level::EbmlHeader;
    bool SeenTracks = false;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeMatroskaReader() {
    return std::make_unique<MatroskaReader>();
}
