// MPEG program stream (MPEG-1 system stream, MPEG-2 program stream, DVD VOB): pack headers
// (00 00 01 BA, in their MPEG-1 and MPEG-2 forms), system headers and PES packets, each with
// its length, up to the end code 00 00 01 B9. Many writers leave the end code out (ffmpeg
// never writes it), and a VOB cut from a disc may stop anywhere: where the bytes stop being a
// pack, a system header or a packet, the stream ends after the last complete one. A stream of
// fewer than two units (a pack header and one packet) is Broken.
//
// The clock in every pack header (SCR) only goes forward within one stream. A pack whose clock
// goes back, or a pack of the other MPEG version, starts another stream: a stream cut short at
// a pack's end and followed by the next recording ends there instead of running on into it.
// Only the end code reached through an unbroken chain from the first pack is a checked end.
#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint8_t PackCode = 0xBA, SystemHeaderCode = 0xBB, EndCode = 0xB9;
constexpr uint64_t MinimumUnits = 2;

class MpegPsReader final : public FileStructureReader {
public:
    MpegPsReader() { Field.Expect(4); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        while (P < End) {
            switch (At) {
                case Step::StartCode: {
                    if (!Field.Fill(P, End)) break;
                    const uint8_t* H = Field.Data();
                    if (H[0] != 0 || H[1] != 0 || H[2] != 1 || H[3] < EndCode) return Finish();
                    if (H[3] == EndCode) {
                        UnitStart += 4;
                        ++Units;
                        EndCodeSeen = true;
                        return Finish();
                    }
                    Field.Extend(H[3] == PackCode ? 5 : 6);
                    At = Step::Unit;
                    break;
                }
                case Step::Unit: {
                    if (!Field.Fill(P, End)) break;
                    const StructureAnswer Answer = ReadUnit();
                    if (Answer.State != StructureState::Continues) return Answer;
                    break;
                }
                case Step::Skip:
                    SkipBytes(P, End, Skip);
                    if (Skip > 0) break;
                    UnitStart = NextStart;
                    ++Units;
                    Field.Expect(4);
                    At = Step::StartCode;
                    break;
            }
        }
        return StructureAnswer::Continue();
    }

    bool EndChecked() const override { return EndCodeSeen; }

private:
    enum class Step { StartCode, Unit, Skip };
    enum class Version { Unknown, Mpeg1, Mpeg2 };

    // Field holds the start code and the first bytes after it, enough for the unit's length.
    StructureAnswer ReadUnit() {
        const uint8_t* H = Field.Data();
        uint64_t Length = 0;
        if (H[3] != PackCode) {
            // A system header or a PES packet: a 16-bit length of what follows it. Packets of
            // unbounded length (0) exist only in transport streams.
            Length = 6 + uint64_t{Be16(H + 4)};
            if (Length == 6 && H[3] != SystemHeaderCode) return Finish();
        } else if ((H[4] & 0xC0) == 0x40) {
            // MPEG-2 pack header: 14 bytes and up to 7 stuffing bytes; marker bits checked.
            if (Field.Size() < 14) {
                Field.Extend(14);
                return StructureAnswer::Continue();
            }
            if (!(H[4] & 0x04) || !(H[6] & 0x04) || !(H[8] & 0x04) || !(H[9] & 0x01) ||
                (H[12] & 0x03) != 0x03)
                return Finish();
            Length = 14 + uint64_t{H[13] & 7u};
            const uint64_t Clock = uint64_t{(H[4] >> 3) & 7u} << 30 | uint64_t{H[4] & 3u} << 28 |
                                   uint64_t{H[5]} << 20 | uint64_t(H[6] >> 3) << 15 |
                                   uint64_t{H[6] & 3u} << 13 | uint64_t{H[7]} << 5 | (H[8] >> 3);
            if (!SameStream(Version::Mpeg2, Clock)) return Finish();
        } else if ((H[4] & 0xF0) == 0x20) {
            // MPEG-1 pack header: 12 bytes; marker bits checked.
            if (Field.Size() < 12) {
                Field.Extend(12);
                return StructureAnswer::Continue();
            }
            if (!(H[4] & 0x01) || !(H[6] & 0x01) || !(H[8] & 0x01) || !(H[9] & 0x80) ||
                !(H[11] & 0x01))
                return Finish();
            Length = 12;
            const uint64_t Clock = uint64_t{(H[4] >> 1) & 7u} << 30 | uint64_t{H[5]} << 22 |
                                   uint64_t(H[6] >> 1) << 15 | uint64_t{H[7]} << 7 | (H[8] >> 1);
            if (!SameStream(Version::Mpeg1, Clock)) return Finish();
        } else {
            return Finish();
        }
        if (UnitStart == 0 && H[3] != PackCode) return StructureAnswer::Broken();
        NextStart = UnitStart + Length;
        Skip = Length - Field.Size();
        At = Step::Skip;
        return StructureAnswer::Continue();
    }

    // Whether a pack of this version and clock belongs to the stream so far.
    bool SameStream(Version Kind, uint64_t Clock) {
        if (Packs > 0 && (Kind != Seen || Clock < LastClock)) return false;
        Seen = Kind;
        LastClock = Clock;
        ++Packs;
        return true;
    }

    // The stream ends after the last complete unit.
    StructureAnswer Finish() const {
        if (Units < MinimumUnits) return StructureAnswer::Broken();
        return StructureAnswer::EndsAt(UnitStart);
    }

    Step At = Step::StartCode;
    FieldGather<16> Field;
    uint64_t Skip = 0;
    uint64_t Units = 0;      // packs, system headers and packets walked
    uint64_t UnitStart = 0;  // where the unit being read begins
    uint64_t NextStart = 0;
    uint64_t Packs = 0;
    Version Seen = Version::Unknown;
    uint64_t LastClock = 0;  // the system clock of the last pack, in 90 kHz ticks
    bool EndCodeSeen = false;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeMpegPsReader() {
    return std::make_unique<MpegPsReader>();
}
