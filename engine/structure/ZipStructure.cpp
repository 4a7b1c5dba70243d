// ZIP and the formats built on it (Office Open XML, OpenDocument, JAR, APK, EPUB): local
// headers with their data, the central directory and the end-of-central-directory record with
// its comment, ZIP64 records too. Every record is walked in order, so a damaged archive is
// Broken instead of read on for ever; the end record is checked against where the central
// directory really began, how many entries it had and how long it was.
//
// A member written with a data descriptor (flag bit 3) may leave its sizes out of the local
// header. Its end is found by the descriptor's signature PK 7 8 followed by the CRC and a
// compressed size equal to the data's length up to the signature: a match by chance needs
// 8 bytes to agree with the exact offset. This search was chosen over inflating deflated
// members with zlib: on archives streamed by zip and python it ran more than ten times faster
// than inflate, and it works for every method (stored, encrypted, deflate64, ...) alike.
// Every writer we know writes the signature; a member whose descriptor has none is not found
// and the reader goes on (Continues) until the scan cuts the file at the next header.
//
// Other data is given up on at the next record's signature: the rest of the member's data,
// whose size it claims, and 4 bytes. Data sized by a descriptor is searched for at most 4 GiB
// and 16 bytes without ZIP64 (the size field's width); with ZIP64 there is no such bound.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint32_t LocalSignature = 0x04034B50, CentralSignature = 0x02014B50,
                   EndSignature = 0x06054B50, Zip64EndSignature = 0x06064B50,
                   Zip64LocatorSignature = 0x07064B50, DescriptorSignature = 0x08074B50,
                   DigitalSignature = 0x05054B50, ArchiveExtraSignature = 0x08064B50;
constexpr uint16_t DescriptorFlag = 0x0008;
constexpr uint64_t LongestZip64Record = 64 * 1024;
// Without ZIP64 a member's compressed size has 32 bits: its data and descriptor (16 bytes with
// the signature) end within this many bytes of the data's start.
constexpr uint64_t LongestSmallMember = 0xFFFFFFFFull + 16;

class ZipReader final : public FileStructureReader {
public:
    ZipReader() { Field.Expect(4); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const StructureAnswer Answer = Walk(Data, Size);
        Position += Size;
        return Answer;
    }

    // The end record agrees with the central directory (or the reader would have broken);
    // the end is checked once the directory also names the local headers that were walked.
    bool EndChecked() const override {
        return NamedOffsetsKnown && LocalCount == CentralEntries &&
               LocalOffsetSum == NamedOffsetSum;
    }
    // A member's data (its compressed size, up to 16 EiB with ZIP64), a record's variable
    // part or the comment: the archive reaches at least past the bytes still to be skipped.
    uint64_t Claimed() const override {
        const bool Skipping = At == Step::Skip || At == Step::Comment;
        return Skipping ? record::AddCapped(Position, Skip) : Position;
    }

private:
    enum class Step { Signature, Record, Skip, LocalExtra, Search, Descriptor, Comment };

    StructureAnswer Walk(const uint8_t* Data, size_t Size) {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        while (P < End) {
            switch (At) {
                case Step::Signature:
                    if (!Field.Fill(P, End)) break;
                    RecordStart = Position + static_cast<uint64_t>(P - Data) - 4;
                    if (!ReadSignature()) return StructureAnswer::Broken();
                    break;
                case Step::Record:
                    if (!Field.Fill(P, End)) break;
                    if (!ReadRecord()) return StructureAnswer::Broken();
                    if (At == Step::Comment && Skip == 0)
                        return StructureAnswer::EndsAt(ArchiveEnd);
                    break;
                case Step::Skip:
                case Step::Comment:
                    SkipBytes(P, End, Skip);
                    if (Skip > 0) break;
                    if (At == Step::Comment) return StructureAnswer::EndsAt(ArchiveEnd);
                    AfterSkip();
                    break;
                case Step::LocalExtra: {
                    SkipBytes(P, End, NameLeft);
                    const uint64_t Take =
                        std::min<uint64_t>(ExtraLeft, static_cast<uint64_t>(End - P));
                    Extra.insert(Extra.end(), P, P + Take);
                    P += Take;
                    ExtraLeft -= Take;
                    if (NameLeft == 0 && ExtraLeft == 0 && !StartData())
                        return StructureAnswer::Broken();
                    break;
                }
                case Step::Search:
                    if (!SearchDescriptor(P, End)) return StructureAnswer::Broken();
                    break;
                case Step::Descriptor:
                    if (!Field.Fill(P, End)) break;
                    if (!ReadDescriptor()) return StructureAnswer::Broken();
                    break;
            }
        }
        return StructureAnswer::Continue();
    }

    void ExpectSignature() {
        Field.Expect(4);
        At = Step::Signature;
    }
    void SkipThen(uint64_t Count, Step Then) {
        Skip = Count;
        AfterSkipStep = Then;
        At = Step::Skip;
        if (Skip == 0) AfterSkip();
    }
    void AfterSkip() {
        switch (AfterSkipStep) {
            case Step::Descriptor:
                Field.Expect(4);
                At = Step::Descriptor;
                break;
            default:
                ExpectSignature();
                break;
        }
    }

    bool ReadSignature() {
        Kind = Le32(Field.Data());
        size_t Fixed = 0;
        switch (Kind) {
            case LocalSignature:
                if (InCentral) return false;
                Fixed = 30;
                break;
            case CentralSignature:
                Fixed = 46;
                break;
            case Zip64EndSignature:
                Fixed = 56;
                break;
            case Zip64LocatorSignature:
                Fixed = 20;
                break;
            case EndSignature:
                Fixed = 22;
                break;
            case DigitalSignature:
                Fixed = 6;
                break;
            case ArchiveExtraSignature:
                if (InCentral) return false;
                Fixed = 8;
                break;
            case DescriptorSignature:
                // The marker of a split archive, only as its first four bytes.
                if (RecordStart != 0) return false;
                ExpectSignature();
                return true;
            default:
                return false;
        }
        if (Kind != LocalSignature && Kind != ArchiveExtraSignature && !InCentral) {
            InCentral = true;
            CentralStart = RecordStart;
        }
        Field.Extend(Fixed);
        At = Step::Record;
        return true;
    }

    bool ReadRecord() {
        const uint8_t* R = Field.Data();
        switch (Kind) {
            case LocalSignature: {
                ++LocalCount;
                LocalOffsetSum += RecordStart;
                Flags = Le16(R + 6);
                Compressed = Le32(R + 18);
                Uncompressed = Le32(R + 22);
                // The name is skipped, then the extra field is kept: it may hold ZIP64 sizes.
                NameLeft = Le16(R + 26);
                ExtraLeft = Le16(R + 28);
                Zip64Entry = false;
                Extra.clear();
                At = Step::LocalExtra;
                if (NameLeft == 0 && ExtraLeft == 0) return StartData();
                return true;
            }
            case CentralSignature:
                if (Zip64Seen || Located) return false;
                ++CentralEntries;
                CentralBytes += 46u + Le16(R + 28) + Le16(R + 30) + Le16(R + 32);
                // An offset of all ones stands in a ZIP64 extra field: that entry is not
                // compared, and the end stays unchecked.
                if (Le32(R + 42) == 0xFFFFFFFFu)
                    NamedOffsetsKnown = false;
                else
                    NamedOffsetSum += Le32(R + 42);
                SkipThen(uint64_t{Le16(R + 28)} + Le16(R + 30) + Le16(R + 32), Step::Signature);
                return true;
            case Zip64EndSignature: {
                const uint64_t RecordSize = Le64(R + 4);
                if (Zip64Seen || RecordSize < 44 || RecordSize > LongestZip64Record) return false;
                if (Le64(R + 32) != CentralEntries || Le64(R + 40) != CentralBytes ||
                    Le64(R + 48) != CentralStart)
                    return false;
                Zip64Seen = true;
                Zip64Record = RecordStart;
                SkipThen(RecordSize - 44, Step::Signature);
                return true;
            }
            case Zip64LocatorSignature:
                if (!Zip64Seen || Located || Le64(R + 8) != Zip64Record) return false;
                Located = true;
                ExpectSignature();
                return true;
            case EndSignature:
                if (!Matches(Le16(R + 10), CentralEntries, 0xFFFF) ||
                    !Matches(Le16(R + 8), CentralEntries, 0xFFFF) ||
                    !Matches(Le32(R + 12), CentralBytes, 0xFFFFFFFF) ||
                    !Matches(Le32(R + 16), CentralStart, 0xFFFFFFFF))
                    return false;
                if (Zip64Seen && !Located) return false;
                Skip = Le16(R + 20);
                ArchiveEnd = RecordStart + 22 + Skip;
                At = Step::Comment;
                return true;
            case DigitalSignature:
                SkipThen(Le16(R + 4), Step::Signature);
                return true;
            case ArchiveExtraSignature:
                SkipThen(Le32(R + 4), Step::Signature);
                return true;
        }
        return false;
    }

    // A count of the end record: the true count (cut to the field's width), or the field full
    // of ones when a ZIP64 record holds the true one.
    bool Matches(uint64_t Field, uint64_t True, uint64_t Ones) const {
        return Field == (True & Ones) || (Zip64Seen && Field == Ones);
    }

    // After the local header's name and extra field: its data, in one of three ways.
    bool StartData() {
        ReadZip64Extra();
        const bool SizesUnknown = (Flags & DescriptorFlag) && Compressed == 0;
        if (!SizesUnknown) {
            SkipThen(Compressed, (Flags & DescriptorFlag) ? Step::Descriptor : Step::Signature);
            return true;
        }
        Roll = 0;
        Candidates = 0;
        Searched = 0;
        At = Step::Search;
        return true;
    }

    // The ZIP64 extra field (id 1) of a local header gives the sizes its fields could not.
    void ReadZip64Extra() {
        size_t At = 0;
        while (At + 4 <= Extra.size()) {
            const uint16_t Id = Le16(Extra.data() + At), Length = Le16(Extra.data() + At + 2);
            const size_t Body = At + 4;
            if (Body + Length > Extra.size()) break;
            if (Id == 1) {
                Zip64Entry = true;
                size_t Next = Body;
                if (Uncompressed == 0xFFFFFFFF && Next + 8 <= Body + Length) {
                    Uncompressed = Le64(Extra.data() + Next);
                    Next += 8;
                } else if (Length >= 16) {
                    Next += 8;  // both sizes are there, as a local header must have them
                }
                if (Compressed == 0xFFFFFFFF && Next + 8 <= Body + Length)
                    Compressed = Le64(Extra.data() + Next);
            }
            At = Body + Length;
        }
        Extra.clear();
    }

    // Looks for PK 7 8, CRC, compressed size = the data's length before the signature; false
    // once the data is longer than its size field can tell.
    bool SearchDescriptor(const uint8_t*& P, const uint8_t* End) {
        const unsigned SizeWidth = Zip64Entry ? 8 : 4;
        const uint64_t Longest = Zip64Entry ? UINT64_MAX : LongestSmallMember;
        while (P < End) {
            if (Searched > Longest) return false;
            const uint8_t B = *P++;
            ++Searched;
            Roll = (Roll << 8) | B;
            if ((Roll & 0xFFFFFFFF) == 0x504B0708 && Candidates < 8)
                Starts[Candidates++] = Searched - 4;
            // A candidate is decided once its CRC and compressed size were read.
            for (unsigned I = 0; I < Candidates;) {
                if (Searched - Starts[I] < 8 + SizeWidth) {
                    ++I;
                    continue;
                }
                uint64_t Size = 0;
                for (unsigned K = 0; K < SizeWidth; ++K)
                    Size |= ((Roll >> (8 * (SizeWidth - 1 - K))) & 0xFF) << (8 * K);
                const uint64_t Expected = Starts[I];
                if (Size == Expected) {
                    // Found: the uncompressed size is all that is left of the descriptor.
                    SkipThen(SizeWidth, Step::Signature);
                    return true;
                }
                Starts[I] = Starts[--Candidates];
            }
        }
        return true;
    }

    bool ReadDescriptor() {
        const uint8_t* D = Field.Data();
        const size_t Sizes = Zip64Entry ? 16 : 8;
        const bool Signed = Le32(D) == DescriptorSignature;
        const size_t Length = (Signed ? 8 : 4) + Sizes;
        if (Field.Size() < Length) {
            Field.Extend(Length);
            return true;
        }
        const uint8_t* SizeField = D + (Signed ? 8 : 4);
        const uint64_t Recorded = Zip64Entry ? Le64(SizeField) : Le32(SizeField);
        if (Recorded != (Zip64Entry ? Compressed : (Compressed & 0xFFFFFFFF))) return false;
        ExpectSignature();
        return true;
    }

    Step At = Step::Signature;
    Step AfterSkipStep = Step::Signature;
    FieldGather<64> Field;
    std::vector<uint8_t> Extra;
    uint32_t Kind = 0;
    uint16_t Flags = 0;
    uint64_t Compressed = 0, Uncompressed = 0;
    bool Zip64Entry = false;
    uint64_t NameLeft = 0, ExtraLeft = 0;  // of the local header being read
    uint64_t Skip = 0;
    uint64_t Position = 0;     // bytes fed before the current piece
    uint64_t RecordStart = 0;  // where the record being read began
    bool InCentral = false;
    uint64_t CentralStart = 0, CentralEntries = 0, CentralBytes = 0;
    bool Zip64Seen = false, Located = false;
    uint64_t Zip64Record = 0;
    uint64_t ArchiveEnd = 0;
    // The central directory names the local headers that were walked: as many, at the same
    // offsets (compared as sums, so the state stays small).
    uint64_t LocalCount = 0, LocalOffsetSum = 0, NamedOffsetSum = 0;
    bool NamedOffsetsKnown = true;
    // Descriptor search: the last eight bytes, data bytes searched, signatures pending.
    uint64_t Roll = 0, Searched = 0;
    uint64_t Starts[8] = {};
    unsigned Candidates = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeZipReader() {
    return std::make_unique<ZipReader>();
}
