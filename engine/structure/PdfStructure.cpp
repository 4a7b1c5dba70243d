// PDF: a file ends with "%%EOF", but an incrementally updated file has one after each update,
// and a linearized file has an early one after its first-page section. After each "%%EOF" and
// its end of line the reader looks a few bytes ahead: another update or section (an object
// "N G obj", "xref", "trailer", "startxref" or a "%" comment other than a new file's "%PDF" or
// "%!PS") continues the file; anything else ends it right after the "%%EOF" line. Stream bodies
// are skipped from the "stream" keyword to "endstream" (their /Length may be an indirect
// object, so the keyword is searched for), so a "%%EOF" inside compressed data or an embedded
// file does not end the file. The search uses memchr for the keywords' last letters.
//
// The end is checked when the last "startxref" before it gives, counted from the file's first
// byte, the offset of a cross-reference table ("xref") or of a cross-reference stream object
// (one whose dictionary says /XRef) that the reader passed; otherwise only the "%%EOF" marker
// told it. Outside stream bodies a PDF is keywords every few kilobytes: a megabyte without
// one ("obj", "endobj", "stream", "xref", "startxref", "%%EOF") is no PDF any more, and the
// reader answers Broken. Inside a stream body it waits for "endstream"; the scan's bound on
// undecided files limits that wait.
#include <array>
#include <cstring>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr size_t LookLimit = 64;  // bytes looked at after a "%%EOF" line
constexpr size_t Memory = 16;     // bytes kept from earlier pieces for keyword checks
// Bytes outside stream bodies without any keyword, after which the file is no PDF.
constexpr uint64_t KeywordDrought = 1024 * 1024;
// Cross-reference offsets kept: the first ones (a linearized file's final startxref names its
// first-page table) and the latest ones (an update's startxref names the table just before).
constexpr size_t EarlyTargets = 8, LateTargets = 24;

bool IsSpace(uint8_t C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f';
}
bool IsDigit(uint8_t C) {
    return C >= '0' && C <= '9';
}

enum class Verdict { Undecided, Continues, Ends };

// What the bytes after a "%%EOF" line say: more of the file, or not.
Verdict Judge(const uint8_t* L, size_t Size) {
    size_t I = 0;
    while (I < Size && IsSpace(L[I])) ++I;
    if (I == Size) return Size >= LookLimit ? Verdict::Ends : Verdict::Undecided;
    const uint8_t* Word = L + I;
    const size_t Left = Size - I;
    // A keyword: continues when the bytes so far agree with it and it is complete.
    for (const char* Keyword : {"xref", "trailer", "startxref"}) {
        const size_t Length = std::strlen(Keyword);
        if (std::memcmp(Word, Keyword, std::min(Left, Length)) == 0)
            return Left >= Length ? Verdict::Continues : Verdict::Undecided;
    }
    if (Word[0] == '%') {
        if (Left < 2) return Verdict::Undecided;
        return Word[1] == 'P' || Word[1] == '!' ? Verdict::Ends : Verdict::Continues;
    }
    if (!IsDigit(Word[0])) return Verdict::Ends;
    // "N G obj"
    size_t K = 0;
    while (K < Left && IsDigit(Word[K])) ++K;
    if (K == Left) return Verdict::Undecided;
    if (!IsSpace(Word[K])) return Verdict::Ends;
    while (K < Left && IsSpace(Word[K])) ++K;
    if (K == Left) return Verdict::Undecided;
    if (!IsDigit(Word[K])) return Verdict::Ends;
    while (K < Left && IsDigit(Word[K])) ++K;
    if (K == Left) return Verdict::Undecided;
    if (!IsSpace(Word[K])) return Verdict::Ends;
    while (K < Left && IsSpace(Word[K])) ++K;
    const size_t Rest = std::min<size_t>(Left - K, 3);
    if (std::memcmp(Word + K, "obj", Rest) != 0) return Verdict::Ends;
    return Rest == 3 ? Verdict::Continues : Verdict::Undecided;
}

class PdfReader final : public FileStructureReader {
public:
    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        StructureAnswer Answer = Scan(Data, Size);
        if (Answer.State == StructureState::Continues && At == Mode::Objects &&
            Position + Size - LastKeyword > KeywordDrought)
            Answer = StructureAnswer::Broken();
        Remember(Data, Size);
        Position += Size;
        return Answer;
    }
    bool EndChecked() const override {
        if (!StartxrefRead) return false;
        for (size_t K = 0; K < EarlyCount; ++K)
            if (Early[K] == Startxref) return true;
        for (size_t K = 0; K < std::min(LateCount, LateTargets); ++K)
            if (Late[K] == Startxref) return true;
        return false;
    }

private:
    enum class Mode { Objects, AfterStreamWord, Stream };
    // The look-ahead after a "%%EOF" runs beside the scan over the same bytes.
    enum class LookStep { Idle, Eol, EolLf, Look };

    // The byte Back places before Data[Index], reaching into Recent for earlier pieces.
    uint8_t Before(const uint8_t* Data, size_t Index, size_t Back) const {
        return Back <= Index ? Data[Index - Back] : Recent[Memory - (Back - Index)];
    }
    // The byte Back places before Data[Index], or -1 when it is not kept or before the file.
    int Known(const uint8_t* Data, size_t Index, size_t Back) const {
        if (Back > Index + Memory || Position + Index < Back) return -1;
        return Before(Data, Index, Back);
    }
    void AddTarget(uint64_t Offset) {
        if (EarlyCount < EarlyTargets) {
            Early[EarlyCount++] = Offset;
        } else {
            Late[LateCount % LateTargets] = Offset;
            ++LateCount;
        }
    }
    // At the 'j' of "obj": where its object began ("N G obj"), when the kept bytes show it.
    void NoteObject(const uint8_t* Data, size_t Hit) {
        size_t Back = 3;
        auto SkipSpaces = [&] {
            int C;
            size_t Count = 0;
            while ((C = Known(Data, Hit, Back)) >= 0 && IsSpace(static_cast<uint8_t>(C)))
                ++Back, ++Count;
            return Count;
        };
        auto SkipDigits = [&] {
            int C;
            size_t Count = 0;
            while ((C = Known(Data, Hit, Back)) >= 0 && IsDigit(static_cast<uint8_t>(C)))
                ++Back, ++Count;
            return Count;
        };
        if (SkipSpaces() == 0 || SkipDigits() == 0 || SkipSpaces() == 0 || SkipDigits() == 0)
            return;
        const int C = Known(Data, Hit, Back);
        // The number must start the word: after a space, a delimiter, or at the file's start.
        if (C >= 0 && IsDigit(static_cast<uint8_t>(C))) return;
        if (C < 0 && Position + Hit + 1 != Back) return;
        ObjectStart = Position + Hit + 1 - Back;
        ObjectKnown = true;
    }
    bool Precedes(const uint8_t* Data, size_t Index, const char* Word) const {
        const size_t Length = std::strlen(Word);
        if (Position + Index < Length) return false;
        for (size_t K = 0; K < Length; ++K)
            if (Before(Data, Index, Length - K) != static_cast<uint8_t>(Word[K])) return false;
        return true;
    }
    void Remember(const uint8_t* Data, size_t Size) {
        if (Size >= Memory) {
            std::memcpy(Recent, Data + Size - Memory, Memory);
        } else {
            std::memmove(Recent, Recent + Size, Memory - Size);
            std::memcpy(Recent + Memory - Size, Data, Size);
        }
    }

    StructureAnswer Scan(const uint8_t* Data, size_t Size) {
        size_t I = 0;
        // Hits of the keywords' last letters at or after I; Size when there is none.
        constexpr uint8_t Letters[4] = {'F', 'm', 'f', 'j'};
        size_t Next[4] = {};
        bool Know[4] = {};
        if (Ahead != LookStep::Idle && LookAhead(Data, 0, Size) == Verdict::Ends)
            return StructureAnswer::EndsAt(Candidate);
        while (I < Size) {
            switch (At) {
                case Mode::Objects: {
                    if (ReadingOffset) {
                        I = ReadOffset(Data, I, Size);
                        break;
                    }
                    size_t Hit = Size, Which = 0;
                    for (size_t K = 0; K < 4; ++K) {
                        if (!Know[K] || Next[K] < I) Next[K] = Find(Data, I, Size, Letters[K]);
                        Know[K] = true;
                        if (Next[K] < Hit) Hit = Next[K], Which = K;
                    }
                    if (Hit == Size) return StructureAnswer::Continue();
                    I = Hit + 1;
                    const uint64_t Here = Position + Hit;
                    if (Which == 0 && Precedes(Data, Hit, "%%EO")) {
                        if (!Keyword(Here)) return StructureAnswer::Broken();
                        Candidate = Position + I;
                        Ahead = LookStep::Eol;
                        LookedSize = 0;
                        if (LookAhead(Data, I, Size) == Verdict::Ends)
                            return StructureAnswer::EndsAt(Candidate);
                    } else if (Which == 1 && Precedes(Data, Hit, "strea")) {
                        const uint8_t C = Position + Hit >= 6 ? Before(Data, Hit, 6) : 0;
                        if (IsSpace(C) || C == '>' || C == 0) {
                            if (!Keyword(Here)) return StructureAnswer::Broken();
                            At = Mode::AfterStreamWord;
                        }
                    } else if (Which == 2 && Precedes(Data, Hit, "startxre")) {
                        if (!Keyword(Here)) return StructureAnswer::Broken();
                        ReadingOffset = true;
                        OffsetDigits = 0;
                        OffsetValue = 0;
                    } else if (Which == 2 && Precedes(Data, Hit, "xre")) {
                        const int C = Known(Data, Hit, 4);
                        if (C < 0 || IsSpace(static_cast<uint8_t>(C))) {
                            if (!Keyword(Here)) return StructureAnswer::Broken();
                            AddTarget(Here - 3);
                        }
                    } else if (Which == 2 && Precedes(Data, Hit, "/XRe")) {
                        if (ObjectKnown) AddTarget(ObjectStart);
                        ObjectKnown = false;
                    } else if (Which == 3 && Precedes(Data, Hit, "ob")) {
                        if (!Keyword(Here)) return StructureAnswer::Broken();
                        if (Precedes(Data, Hit, "endob"))
                            ObjectKnown = false;
                        else
                            NoteObject(Data, Hit);
                    }
                    break;
                }
                case Mode::AfterStreamWord:
                    // The keyword is followed by an end of line; anything else was no keyword.
                    At = (Data[I] == '\r' || Data[I] == '\n') ? Mode::Stream : Mode::Objects;
                    break;
                case Mode::Stream: {
                    const size_t Hit = Find(Data, I, Size, 'm');
                    I = Hit == Size ? Size : Hit + 1;
                    if (Hit < Size && Precedes(Data, Hit, "endstrea")) {
                        At = Mode::Objects;
                        LastKeyword = Position + Hit;
                    }
                    break;
                }
            }
        }
        return StructureAnswer::Continue();
    }

    // A keyword at Here, outside stream bodies: false when the stretch before it had none
    // for too long.
    bool Keyword(uint64_t Here) {
        if (Here - LastKeyword > KeywordDrought) return false;
        LastKeyword = Here;
        return true;
    }

    // The offset after "startxref": spaces, then digits up to the first other byte.
    size_t ReadOffset(const uint8_t* Data, size_t I, size_t Size) {
        for (; I < Size; ++I) {
            const uint8_t C = Data[I];
            if (IsDigit(C)) {
                if (OffsetDigits < 19) OffsetValue = OffsetValue * 10 + (C - '0');
                ++OffsetDigits;
            } else if (!(IsSpace(C) && OffsetDigits == 0)) {
                ReadingOffset = false;
                if (OffsetDigits > 0 && OffsetDigits < 19) {
                    Startxref = OffsetValue;
                    StartxrefRead = true;
                }
                return I;
            }
        }
        return I;
    }

    // Runs the look-ahead over Data[From, Size) until it decides.
    Verdict LookAhead(const uint8_t* Data, size_t From, size_t Size) {
        for (size_t I = From; I < Size && Ahead != LookStep::Idle; ++I) {
            const uint8_t C = Data[I];
            if (Ahead == LookStep::Eol && (C == '\r' || C == '\n')) {
                ++Candidate;
                Ahead = C == '\r' ? LookStep::EolLf : LookStep::Look;
                continue;
            }
            if (Ahead == LookStep::EolLf && C == '\n') {
                ++Candidate;
                Ahead = LookStep::Look;
                continue;
            }
            Ahead = LookStep::Look;
            Looked[LookedSize++] = C;
            Verdict V = Judge(Looked, LookedSize);
            if (V == Verdict::Undecided && LookedSize == LookLimit) V = Verdict::Ends;
            if (V != Verdict::Undecided) {
                Ahead = LookStep::Idle;
                return V;
            }
        }
        return Verdict::Undecided;
    }

    static size_t Find(const uint8_t* Data, size_t From, size_t Size, uint8_t Byte) {
        const void* Hit = std::memchr(Data + From, Byte, Size - From);
        return Hit ? static_cast<size_t>(static_cast<const uint8_t*>(Hit) - Data) : Size;
    }

    Mode At = Mode::Objects;
    LookStep Ahead = LookStep::Idle;
    uint8_t Recent[Memory] = {};  // the last bytes before the current piece
    uint8_t Looked[LookLimit] = {};
    size_t LookedSize = 0;
    uint64_t Position = 0;     // offset of the current piece's first byte
    uint64_t Candidate = 0;    // end of the last "%%EOF" line
    uint64_t LastKeyword = 0;  // where the last keyword outside stream bodies was
    // The cross-reference offsets seen, and the last "startxref" value.
    std::array<uint64_t, EarlyTargets> Early{};
    std::array<uint64_t, LateTargets> Late{};
    size_t EarlyCount = 0, LateCount = 0;
    uint64_t ObjectStart = 0;  // where the object being read began
    bool ObjectKnown = false;
    bool ReadingOffset = false;
    unsigned OffsetDigits = 0;
    uint64_t OffsetValue = 0, Startxref = 0;
    bool StartxrefRead = false;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakePdfReader() {
    return std::make_unique<PdfReader>();
}
