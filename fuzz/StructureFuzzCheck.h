// The check every structure fuzz target makes. Input: four bytes that choose two split points,
// then the file's bytes. The file is fed whole, and again in three pieces with an empty piece
// between them; both feeds must give the same answer, and an end must lie within the bytes fed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "engine/structure/FileStructure.h"

inline StructureAnswer FeedPieces(std::string_view Name, const uint8_t* Data, size_t Size,
                                  const size_t* Cuts, size_t CutCount) {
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
    const StructureAnswer Whole = FeedPieces(Name, Data, Size, nullptr, 0);
    const StructureAnswer Split = FeedPieces(Name, Data, Size, Cuts, 3);
    if (!(Whole == Split)) abort();
}
