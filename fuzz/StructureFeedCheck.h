// Any bytes as a file for one structure reader: fed whole, and fed in three pieces split at
// two points taken from the input, the answers must be the same, and an end must lie within
// the bytes fed when it is answered.
//
// Input: two 16-bit split points (little-endian), then the file's bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "engine/structure/FileStructure.h"

namespace structure_fuzz {

// Feeds Data[0, Size) in pieces ending at Cuts (ascending, then Size); aborts on an end
// outside the bytes fed.
inline StructureAnswer FeedCut(const char* Name, const uint8_t* Data, size_t Size,
                               const size_t* Cuts, size_t CutCount) {
    std::unique_ptr<FileStructureReader> Reader = MakeFileStructureReader(Name);
    if (!Reader) abort();
    size_t Fed = 0;
    for (size_t I = 0; I <= CutCount; ++I) {
        const size_t End = I < CutCount ? Cuts[I] : Size;
        if (End <= Fed && I < CutCount) continue;
        // A copy of exactly the piece, so that a read past it is caught.
        std::unique_ptr<uint8_t[]> Piece(new uint8_t[End - Fed + 1]);
        for (size_t J = Fed; J < End; ++J) Piece[J - Fed] = Data[J];
        const StructureAnswer Answer = Reader->Feed(Piece.get(), End - Fed);
        Fed = End;
        if (Answer.State == StructureState::Ends && (Answer.Length < 1 || Answer.Length > Fed))
            abort();
        if (Answer.State != StructureState::Continues) return Answer;
    }
    return StructureAnswer::Continue();
}

inline int Run(const char* Name, const uint8_t* Data, size_t Size) {
    if (Size < 4) return 0;
    const size_t FileSize = Size - 4;
    size_t Cuts[2] = {(Data[0] | Data[1] << 8) % (FileSize + 1),
                      (Data[2] | Data[3] << 8) % (FileSize + 1)};
    if (Cuts[0] > Cuts[1]) std::swap(Cuts[0], Cuts[1]);
    const StructureAnswer Whole = FeedCut(Name, Data + 4, FileSize, nullptr, 0);
    const StructureAnswer Split = FeedCut(Name, Data + 4, FileSize, Cuts, 2);
    if (!(Whole == Split)) abort();
    return 0;
}

}  // namespace structure_fuzz
