#include "catalogue/SignatureRules.h"

#include <algorithm>
#include <map>

#include "catalogue/ScriptText.h"

namespace {

// The key tables of a huge catalogue are capped; rules beyond the cap are checked always.
constexpr size_t MaxKeys = 16;
constexpr size_t MaxKeyTableWords = size_t{1} << 19;  // 4 MiB

}  // namespace

void TSignatureRules::Clear() {
    Compares.clear();
    Rules.clear();
    Unconditional = false;
    Words = 0;
    Keys.clear();
    KeyLines.clear();
    KeyTables.clear();
    Unkeyed.clear();
}

void TSignatureRules::AddScript(std::string_view Script, int32_t Format) {
    for (std::string_view Line : SplitTextLines(StripBlanks(Script))) AddLine(Line, Format);
}

void TSignatureRules::AddLine(std::string_view Line, int32_t Format) {
    // Lines after a rule that always ends the test are never reached.
    if (Unconditional) return;
    const uint32_t First = static_cast<uint32_t>(Compares.size());
    auto Drop = [&] { Compares.resize(First); };
    bool LastCompared = false;
    int32_t Outcome = Format;
    size_t Start = 0;
    while (Start < Line.size()) {
        size_t Comma = Line.find(',', Start);
        if (Comma == std::string_view::npos) Comma = Line.size();
        TScriptEntry Entry = ParseScriptEntry(Line.substr(Start, Comma - Start));
        Start = Comma + 1;
        if (Entry.Kind == TScriptEntry::Skipped) {
            LastCompared = false;
            continue;
        }
        if (Entry.Kind == TScriptEntry::BadNumber) {
            Outcome = EndsTest;
            LastCompared = true;  // the rule has an effect once its compares hold
            break;
        }
        if (Entry.Offset < 0) return Drop();  // always a difference
        const uint8_t Byte = static_cast<uint8_t>(Entry.Value & 0xFF);
        auto Same = std::find_if(Compares.begin() + First, Compares.end(),
                                 [&](const TCompare& C) { return C.Offset == Entry.Offset; });
        if (Same != Compares.end()) {
            if (Same->Byte != Byte) return Drop();  // cannot hold together
        } else {
            Compares.push_back({Entry.Offset, Byte});
        }
        LastCompared = true;
    }
    // An empty line, or one whose last entry compares nothing, never matches.
    if (!LastCompared) return Drop();
    const uint32_t End = static_cast<uint32_t>(Compares.size());
    if (First == End) Unconditional = true;  // only possible for EndsTest
    if (First == End && Outcome != EndsTest) return;
    Rules.push_back({First, End, Outcome});
}

void TSignatureRules::Finish() {
    // A rule without compares ends every sector's test; it and the rules after it are
    // already cut off, and "no match" is the answer when nothing before it holds.
    if (!Rules.empty() && Rules.back().First == Rules.back().End) Rules.pop_back();
    Words = (Rules.size() + 63) / 64;
    Keys.clear();
    KeyTables.clear();
    Unkeyed.assign(Words, 0);

    std::vector<bool> Filed(Rules.size(), false);
    size_t Left = Rules.size();
    const size_t TableWords = 256 * Words;
    // Keys are compares of bytes other than 00 and FF first: those two fill most of a disk
    // (empty space, erased flash), and a key that such a sector satisfies names its rules
    // for nothing. Rules that compare only 00 and FF get keys of any byte afterwards.
    for (const bool AnyByte : {false, true}) {
        auto Usable = [AnyByte](const TCompare& C) {
            return AnyByte || (C.Byte != 0x00 && C.Byte != 0xFF);
        };
        while (Left > 0 && Keys.size() < MaxKeys &&
               KeyTables.size() + TableWords <= MaxKeyTableWords) {
            // The offset that most unfiled rules compare; the lower one on a tie.
            std::map<int32_t, size_t> Uses;
            for (size_t R = 0; R < Rules.size(); ++R) {
                if (Filed[R]) continue;
                for (uint32_t C = Rules[R].First; C < Rules[R].End; ++C)
                    if (Usable(Compares[C])) ++Uses[Compares[C].Offset];
            }
            if (Uses.empty()) break;
            auto Best =
                std::max_element(Uses.begin(), Uses.end(),
                                 [](const auto& A, const auto& B) { return A.second < B.second; });
            TKey Key{Best->first, KeyTables.size()};
            KeyTables.resize(KeyTables.size() + TableWords, 0);
            for (size_t R = 0; R < Rules.size(); ++R) {
                if (Filed[R]) continue;
                for (uint32_t C = Rules[R].First; C < Rules[R].End; ++C) {
                    if (Compares[C].Offset != Key.Offset || !Usable(Compares[C])) continue;
                    KeyTables[Key.Table + Compares[C].Byte * Words + R / 64] |= uint64_t{1}
                                                                                << (R % 64);
                    Filed[R] = true;
                    --Left;
                    break;
                }
            }
            Keys.push_back(Key);
        }
    }
    for (size_t R = 0; R < Rules.size(); ++R)
        if (!Filed[R]) Unkeyed[R / 64] |= uint64_t{1} << (R % 64);
    // In offset order, the keys that lie beyond a short sector are the tail of the list.
    std::sort(Keys.begin(), Keys.end(),
              [](const TKey& A, const TKey& B) { return A.Offset < B.Offset; });
    KeyLines.clear();
    for (const TKey& Key : Keys) {
        const int32_t Line = Key.Offset / 64 * 64;
        if (KeyLines.empty() || KeyLines.back() != Line) KeyLines.push_back(Line);
    }
}

bool TSignatureRules::Holds(const TRule& Rule, const uint8_t* Sector, int32_t SectorSize) const {
    for (uint32_t C = Rule.First; C < Rule.End; ++C) {
        const TCompare& Compare = Compares[C];
        if (Compare.Offset >= SectorSize || Sector[Compare.Offset] != Compare.Byte) return false;
    }
    return true;
}

template <size_t Width>
void TSignatureRules::GatherCandidates(const uint8_t* Sector, int32_t SectorSize,
                                       uint64_t* Candidates) const {
    // Width is Words, known at compile time for the common catalogue sizes, so the row
    // loop unrolls; 0 stands for any other width.
    const size_t N = Width != 0 ? Width : Words;
    for (size_t W = 0; W < N; ++W) Candidates[W] = Unkeyed[W];
    const uint64_t* Tables = KeyTables.data();
    for (const TKey& Key : Keys) {
        if (Key.Offset >= SectorSize) break;  // its rules compare outside the sector
        const uint64_t* Row = Tables + Key.Table + size_t{Sector[Key.Offset]} * N;
        for (size_t W = 0; W < N; ++W) Candidates[W] |= Row[W];
    }
}

int32_t TSignatureRules::FirstHolding(const uint64_t* Candidates, const uint8_t* Sector,
                                      int32_t SectorSize) const {
    for (size_t W = 0; W < Words; ++W) {
        uint64_t Bits = Candidates[W];
        while (Bits != 0) {
            const size_t R = W * 64 + static_cast<size_t>(__builtin_ctzll(Bits));
            Bits &= Bits - 1;
            if (Holds(Rules[R], Sector, SectorSize)) return Rules[R].Outcome;
        }
    }
    return -1;
}

int32_t TSignatureRules::Match(const uint8_t* Sector, int32_t SectorSize) const {
    if (Sector == nullptr || SectorSize <= 0 || Words == 0) return -1;
    constexpr size_t StackWords = 64;  // catalogues of up to 4096 signature lines
    uint64_t Stack[StackWords];
    std::vector<uint64_t> Heap;
    uint64_t* Candidates = Stack;
    if (Words > StackWords) {
        Heap.resize(Words);
        Candidates = Heap.data();
    }
    switch (Words) {
        case 1:
            GatherCandidates<1>(Sector, SectorSize, Candidates);
            break;
        case 2:
            GatherCandidates<2>(Sector, SectorSize, Candidates);
            break;
        case 3:
            GatherCandidates<3>(Sector, SectorSize, Candidates);
            break;
        case 4:
            GatherCandidates<4>(Sector, SectorSize, Candidates);
            break;
        default:
            GatherCandidates<0>(Sector, SectorSize, Candidates);
            break;
    }
    return FirstHolding(Candidates, Sector, SectorSize);
}
