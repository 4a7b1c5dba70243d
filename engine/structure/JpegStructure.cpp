// JPEG: a walk over the markers from SOI to EOI. Segments are skipped whole by their length
// (an Exif block with a thumbnail picture inside is one segment); the entropy-coded data after
// each SOS is scanned for 0xFF with memchr, where FF00 is a stuffed byte and FFD0-FFD7 restart
// markers, and any other marker ends the scan (progressive pictures have many scans).
//
// A multi-picture file (an MPF block in APP2 lists the later pictures, as cameras write a
// large preview or a second view behind the first) goes on into each later picture when it
// starts right behind the one before, within a few bytes; otherwise the file ends at the
// first picture's EOI, which is where a plain reader would end it.
#include <algorithm>
#include <array>

#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureReaders.h"

namespace {

using record::Load16;
using record::Load32;

// Later pictures must start this close behind the EOI before them: what lies between is
// look-ahead, read before the file's end is known.
constexpr uint64_t MaxPictureGap = 64;
constexpr size_t MaxPictures = 16;
// How much of an APP2 segment is kept to look for the MPF index.
constexpr size_t MpfKeep = 4096;

class JpegReader final : public FileStructureReader {
public:
    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const uint64_t Base = Fed;
        Fed += Size;
        size_t Pos = 0;
        while (Pos < Size) {
            switch (Step) {
                case Expect::Entropy: {
                    const void* Hit = std::memchr(Data + Pos, 0xFF, Size - Pos);
                    if (!Hit) return StructureAnswer::Continue();
                    Pos = static_cast<size_t>(static_cast<const uint8_t*>(Hit) - Data) + 1;
                    Step = Expect::EntropyMarker;
                    break;
                }
                case Expect::EntropyMarker: {
                    const uint8_t Code = Data[Pos++];
                    if (Code == 0x00 || (Code >= 0xD0 && Code <= 0xD7))
                        Step = Expect::Entropy;  // a stuffed byte or a restart marker
                    else if (Code != 0xFF) {
                        const StructureAnswer Answer = OnMarker(Code, Base + Pos);
                        if (Answer.State != StructureState::Continues) return Answer;
                    }
                    break;
                }
                case Expect::Skip: {
                    const uint64_t Step64 = std::min<uint64_t>(ToSkip, Size - Pos);
                    Pos += static_cast<size_t>(Step64);
                    ToSkip -= Step64;
                    if (ToSkip == 0) Step = AfterSkip;
                    break;
                }
                case Expect::SoiFF:
                    if (Data[Pos++] != 0xFF) return NotAnotherPicture();
                    Step = Expect::SoiD8;
                    break;
                case Expect::SoiD8:
                    if (Data[Pos++] != 0xD8) return NotAnotherPicture();
                    StartPicture();
                    Step = Expect::MarkerFF;
                    break;
                case Expect::MarkerFF:
                    if (Data[Pos++] != 0xFF) return StructureAnswer::Broken();
                    Step = Expect::MarkerCode;
                    break;
                case Expect::MarkerCode: {
                    const uint8_t Code = Data[Pos++];
                    if (Code != 0xFF) {  // 0xFF is fill before a marker
                        const StructureAnswer Answer = OnMarker(Code, Base + Pos);
                        if (Answer.State != StructureState::Continues) return Answer;
                    }
                    break;
                }
                case Expect::LengthHigh:
                    SegmentLength = static_cast<uint16_t>(Data[Pos++] << 8);
                    Step = Expect::LengthLow;
                    break;
                case Expect::LengthLow: {
                    SegmentLength = static_cast<uint16_t>(SegmentLength | Data[Pos++]);
                    if (SegmentLength < 2) return StructureAnswer::Broken();
                    const size_t Body = SegmentLength - 2u;
                    if (Marker == 0xE2 && Body >= 16 && MpfStart == 0) {
                        Kept = 0;
                        KeepCount = std::min(Body, MpfKeep);
                        KeepStart = Base + Pos;
                        ToSkip = Body - KeepCount;
                        Step = Expect::KeepApp2;
                    } else {
                        ToSkip = Body;
                        Step = ToSkip > 0 ? Expect::Skip : AfterSkip;
                    }
                    break;
                }
                case Expect::KeepApp2: {
                    const size_t Take = std::min(KeepCount - Kept, Size - Pos);
                    std::memcpy(Kept + KeepBuffer.data(), Data + Pos, Take);
                    Kept += Take;
                    Pos += Take;
                    if (Kept == KeepCount) {
                        ReadMpfIndex();
                        Step = ToSkip > 0 ? Expect::Skip : AfterSkip;
                    }
                    break;
                }
            }
        }
        return StructureAnswer::Continue();
    }

private:
    enum class Expect {
        SoiFF,
        SoiD8,
        MarkerFF,
        MarkerCode,
        LengthHigh,
        LengthLow,
        Skip,
        KeepApp2,
        Entropy,
        EntropyMarker
    };

    // Code is the byte after 0xFF; After is the offset of the byte behind it.
    StructureAnswer OnMarker(uint8_t Code, uint64_t After) {
        if (Code == 0xD8) return StructureAnswer::Broken();  // another picture starts here
        if (Code == 0xD9) {
            if (!SeenScan) return StructureAnswer::Broken();
            return PictureEnds(After);
        }
        if ((Code >= 0xD0 && Code <= 0xD7) || Code == 0x01) {  // markers without a segment
            Step = Expect::MarkerFF;
            return StructureAnswer::Continue();
        }
        if (Code < 0xC0) return StructureAnswer::Broken();  // reserved, never in a picture
        // Start of frame: C0-CF except DHT (C4), JPG (C8) and DAC (CC).
        if (Code <= 0xCF && Code != 0xC4 && Code != 0xC8 && Code != 0xCC) SeenFrame = true;
        if (Code == 0xDA) {
            if (!SeenFrame) return StructureAnswer::Broken();
            SeenScan = true;
            AfterSkip = Expect::Entropy;
        } else {
            AfterSkip = Expect::MarkerFF;
        }
        Marker = Code;
        Step = Expect::LengthHigh;
        return StructureAnswer::Continue();
    }

    void StartPicture() {
        SeenFrame = SeenScan = false;
        AfterSkip = Expect::MarkerFF;
    }

    StructureAnswer PictureEnds(uint64_t End) {
        PictureEnd = End;
        while (NextPicture < PictureCount && Pictures[NextPicture] < End) ++NextPicture;
        if (NextPicture == PictureCount || Pictures[NextPicture] - End > MaxPictureGap)
            return StructureAnswer::EndsAt(End);
        // Look ahead for the next picture of the set.
        ToSkip = Pictures[NextPicture] - End;
        ++NextPicture;
        AfterSkip = Expect::SoiFF;
        Step = ToSkip > 0 ? Expect::Skip : Expect::SoiFF;
        return StructureAnswer::Continue();
    }

    // No SOI where a picture must start: at the file's start this is no JPEG; behind a
    // picture's EOI it is not the next picture the MPF index promised, and the file ends with
    // that EOI.
    StructureAnswer NotAnotherPicture() const {
        return PictureEnd == 0 ? StructureAnswer::Broken() : StructureAnswer::EndsAt(PictureEnd);
    }

    // Reads the MPF index in the kept part of an APP2 segment: "MPF\0", then a TIFF header and
    // one directory whose MP entry tag lists every picture (size, offset from the TIFF header).
    void ReadMpfIndex() {
        const uint8_t* Body = KeepBuffer.data();
        const size_t Length = KeepCount;
        if (std::memcmp(Body, "MPF\0", 4) != 0) return;
        const uint8_t* Tiff = Body + 4;
        const size_t TiffLength = Length - 4;
        bool Big;
        if (std::memcmp(Tiff, "MM\0*", 4) == 0)
            Big = true;
        else if (std::memcmp(Tiff, "II*\0", 4) == 0)
            Big = false;
        else
            return;
        const uint64_t Directory = Load32(Tiff + 4, Big);
        if (Directory > TiffLength || TiffLength - Directory < 2) return;
        const uint16_t Count = Load16(Tiff + Directory, Big);
        if (Count > (TiffLength - Directory - 2) / 12) return;
        for (uint16_t I = 0; I < Count; ++I) {
            const uint8_t* Entry = Tiff + Directory + 2 + size_t{I} * 12;
            if (Load16(Entry, Big) != 0xB002) continue;
            const uint64_t Bytes = Load32(Entry + 4, Big);
            const uint64_t At = Load32(Entry + 8, Big);
            if (Bytes % 16 != 0 || At > TiffLength || Bytes > TiffLength - At) return;
            const uint64_t TiffStart = KeepStart + 4;
            PictureCount = 0;
            for (uint64_t E = 0; E < Bytes / 16 && PictureCount < MaxPictures; ++E) {
                const uint64_t Offset = Load32(Tiff + At + E * 16 + 8, Big);
                if (Offset != 0) Pictures[PictureCount++] = TiffStart + Offset;
            }
            std::sort(Pictures.begin(), Pictures.begin() + static_cast<long>(PictureCount));
            MpfStart = KeepStart;
            return;
        }
    }

    uint64_t Fed = 0;
    Expect Step = Expect::SoiFF;
    Expect AfterSkip = Expect::MarkerFF;
    uint64_t ToSkip = 0;
    uint16_t SegmentLength = 0;
    uint8_t Marker = 0;
    bool SeenFrame = false;
    bool SeenScan = false;

    // The multi-picture index and where the walk is in it.
    std::array<uint8_t, MpfKeep> KeepBuffer{};
    size_t Kept = 0;
    size_t KeepCount = 0;
    uint64_t KeepStart = 0;
    uint64_t MpfStart = 0;
    std::array<uint64_t, MaxPictures> Pictures{};
    size_t PictureCount = 0;
    size_t NextPicture = 0;
    uint64_t PictureEnd = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeJpegReader() {
    return std::make_unique<JpegReader>();
}
