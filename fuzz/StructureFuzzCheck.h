// The check every structure fuzz target makes. Input: four bytes that choose two split points,
// then the file's bytes. The file is fed whole, and again in three pieces with an empty piece
// between them; both feeds must give the same answer, and an end must lie within the bytes fed.
// When neither came to a final answer, both must claim the same length.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "engine/structure/FileStructure.h"

// Claim: what the reader claims after the last piece, when it still Continues.
inline StructureAnswer FeedPieces(std::string_view Name, const uint8_t* Data, size_t Size,
                                  const size_t* Cuts, size_t CutCount, uint64_t& Claim) {
    std::unique_ptr<FileStructureReader> Reader = MakeFileStructureReader(Name);
    if (!Reader) abort();
    size_t Fed = 0;
    for (size_t I = 0; I <= CutCount; ++I) {
        const size_t Stop = I < CutCount ? Cuts[I] : Size;
        const StructureAnswer Answer = Reader->Feed(Data + Fed, Stop - Fed);
        Fed = Stop;
        if (Answer.State == StructureState::Ends && (Answer.Length < 1 || Answer.Length > Fed))
            abort();
        if (Answer.State != StructureState::Continues) return Answer;
    }
    Claim = Reader->Claimed();
    return StructureAnswer::Continue();
}

inline void CheckStructureSplits(std::string_view Name, const uint8_t* Input, size_t InputSize) {
    if (InputSize < 4) return;
    const uint8_t* Data = Input + 4;
    const size_t Size = InputSize - 4;
    size_t First = (Input[0] | (Input[1] << 8)) % (Size + 1);
    size_t Second = (Input[2] | (Input[3] << 8)) % (Size + 1);
    if (First > Second) std::swap(First, Second);
    // Three pieces, the middle cut fed twice: an empty piece between two others.
    const size_t Cuts[] = {First, Second, Second};
    uint64_t WholeClaim = 0, SplitClaim = 0;
    const StructureAnswer Whole = FeedPieces(Name, Data, Size, nullptr, 0, WholeClaim);
    const StructureAnswer Split = FeedPieces(Name, Data, Size, Cuts, 3, SplitClaim);
    if (!(Whole == Split) || WholeClaim != SplitClaim) abort();
}
