// Signature scripts parsed once into rules, and the per-sector test over them.
//
// Every line of every script becomes at most one rule: the byte compares of its entries up
// to the first bad number, and what happens when all of them hold: the line's format matches,
// or (when a bad number follows them) the sector's whole test ends with no match. Lines that
// can never have an effect are dropped: a compare at a negative offset, two different bytes
// wanted at one offset, a last entry that compares nothing. Rules keep the order in which
// the lines are tried, and the first rule whose compares all hold decides the answer.
//
// To avoid trying every rule on every sector, each rule is filed under one of its compares,
// its key; for each key offset a table tells, for each byte value, which rules have that key.
// One sector byte per key offset then names the few rules worth checking, in rule order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TSignatureRules {
public:
    // Appends the lines of one format's script; Format is handed back by Match.
    void AddScript(std::string_view Script, int32_t Format);
    // Builds the key tables; call after the last AddScript and before Match.
    void Finish();
    void Clear();

    // The Format of the first line that matches the sector, or -1 when none does (or a bad
    // number was reached first). A compare at an offset not below SectorSize counts as a
    // difference, so nothing outside Sector[0 .. SectorSize-1] is read.
    int32_t Match(const uint8_t* Sector, int32_t SectorSize) const;

    // Asks the processor to fetch the sector's bytes that Match will read first, each memory
    // line its keys fall in. A scan calls it a few sectors ahead, since its chunks are larger
    // than the caches and the keys lie in several lines of a sector.
    void Prefetch(const uint8_t* Sector, int32_t SectorSize) const {
        for (const int32_t Line : KeyLines) {
            if (Line >= SectorSize) break;
            __builtin_prefetch(Sector + Line);
        }
    }

    size_t RuleCount() const { return Rules.size(); }

private:
    static constexpr int32_t EndsTest = -1;  // Outcome of a rule that ends the test with no match

    struct TCompare {
        int32_t Offset;
        uint8_t Byte;
    };
    struct TRule {
        uint32_t First, End;  // its compares, Compares[First .. End-1]
        int32_t Outcome;      // the format, or EndsTest
    };
    struct TKey {
        int32_t Offset;
        size_t Table;  // start in KeyTables: 256 rows of Words words
    };

    std::vector<TCompare> Compares;
    std::vector<TRule> Rules;
    bool Unconditional = false;  // a rule that ends the test with no compare was added

    size_t Words = 0;               // 64-bit words in one row of rule bits
    std::vector<TKey> Keys;         // ascending by offset
    std::vector<int32_t> KeyLines;  // the 64-byte lines the key offsets fall in, ascending
    std::vector<uint64_t> KeyTables;
    std::vector<uint64_t> Unkeyed;  // rules filed under no key: checked on every sector

    void AddLine(std::string_view Line, int32_t Format);
    bool Holds(const TRule& Rule, const uint8_t* Sector, int32_t SectorSize) const;
    // Ors the rows that the sector's key bytes name into Candidates (Width words).
    template <size_t Width>
    void GatherCandidates(const uint8_t* Sector, int32_t SectorSize, uint64_t* Candidates) const;
    int32_t FirstHolding(const uint64_t* Candidates, const uint8_t* Sector,
                         int32_t SectorSize) const;
};
