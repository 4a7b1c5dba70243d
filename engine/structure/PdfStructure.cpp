// PDF: a file ends with "%%EOF", but an incrementally updated file has one after each update,
// and a linearized file has an early one after its first-page section. After each "%%EOF" and
// its end of line the reader looks a few bytes ahead: another update or section (an object
// "N G obj", "xref", "trailer", "startxref" or a "%" comment other than a new file's "%PDF" or
// "%!PS") continues the file; anything else ends it right after the "%%EOF" line. Stream bodies
// are skipped from the "stream" keyword to "endstream" (their /Length may be an indirect
// object, so the keyword is searched for), so a "%%EOF" inside compressed data or an embedded
// file does not end the file. The search uses memchr for the keywords' last letters.
#include <cstring>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr size_t LookLimit = 64;  // bytes looked at after a "%%EOF" line
constexpr size_t Memory = 16;     // bytes kept from earlier pieces for keyword checks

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
        const StructureAnswer Answer = Scan(Data, Size);
        Remember(Data, Size);
        Position += Size;
        return Answer;
    }

private:
    enum class Mode { Objects, AfterStreamWord, Stream };
    // The look-ahead after a "%%EOF" runs beside the scan over the same bytes.
    enum class LookStep { Idle, Eol, EolLf, Look };

    // The byte Back places before Data[Index], reaching into Recent for earlier pieces.
    uint8_t Before(const uint8_t* Data, size_t Index, size_t Back) const {
        return Back <= Index ? Data[Index - Back] : Recent[Memory - (Back - Index)];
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
        size_t NextF = 0, NextM = 0;
        bool KnowF = false, KnowM = false;
        if (Ahead != LookStep::Idle && LookAhead(Data, 0, Size) == Verdict::Ends)
            return StructureAnswer::EndsAt(Candidate);
        while (I < Size) {
            switch (At) {
                case Mode::Objects: {
                    // The next 'F' (of "%%EOF") or 'm' (of "stream").
                    if (!KnowF || NextF < I) NextF = Find(Data, I, Size, 'F'), KnowF = true;
                    if (!KnowM || NextM < I) NextM = Find(Data, I, Size, 'm'), KnowM = true;
                    const size_t Hit = std::min(NextF, NextM);
                    if (Hit == Size) return StructureAnswer::Continue();
                    I = Hit + 1;
                    if (Hit == NextF && Precedes(Data, Hit, "%%EO")) {
                        Candidate = Position + I;
                        Ahead = LookStep::Eol;
                        LookedSize = 0;
                        if (LookAhead(Data, I, Size) == Verdict::Ends)
                            return StructureAnswer::EndsAt(Candidate);
                    } else if (Hit == NextM && Precedes(Data, Hit, "strea")) {
                        const uint8_t C = Position + Hit >= 6 ? Before(Data, Hit, 6) : 0;
                        if (IsSpace(C) || C == '>' || C == 0) At = Mode::AfterStreamWord;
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
                    if (Hit < Size && Precedes(Data, Hit, "endstrea")) At = Mode::Objects;
                    break;
                }
            }
        }
        return StructureAnswer::Continue();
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
    uint64_t Position = 0;   // offset of the current piece's first byte
    uint64_t Candidate = 0;  // end of the last "%%EOF" line
};

}  // namespace

std::unique_ptr<FileStructureReader> MakePdfReader() {
    return std::make_unique<PdfReader>();
}
