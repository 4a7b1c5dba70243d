/*
 * Loads sample files whole and feeds them to a newly made structure reader in fixed-size pieces,
 * the way the scan feeds sectors. FeedEverySplit calls FeedInPieces once per piece size, each with
 * a fresh reader, and compares every answer with the one for 512-byte pieces. Followed pads data
 * with a filler byte.
 */
#include "tests/structure/StructureTestKit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

Bytes ReadWholeFile(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

StructureAnswer FeedInPieces(std::string_view Structure, const Bytes& Data, size_t Piece) {
    auto Reader = MakeFileStructureReader(Structure);
    EXPECT_NE(Reader, nullptr) << "no reader named " << Structure;
    if (!Reader) return StructureAnswer::Broken();
    size_t Fed = 0;
    while (Fed < Data.size()) {
        // The last piece is whatever remains, so 1000 bytes in pieces of 512 are fed as 512 then
        // 488.
        const size_t Size = std::min(Piece, Data.size() - Fed);
        const StructureAnswer Answer = Reader->Feed(Data.data() + Fed, Size);
        Fed += Size;
        // An end must claim at least one byte and no more than has been fed so far.
        if (Answer.State == StructureState::Ends) {
            EXPECT_GE(Answer.Length, 1u);
            EXPECT_LE(Answer.Length, Fed) << Structure << ": an end beyond the bytes fed";
        }
        // The first final answer stops feeding; later bytes never reach the reader.
        if (Answer.State != StructureState::Continues) return Answer;
    }
    return StructureAnswer::Continue();
}

StructureAnswer FeedEverySplit(std::string_view Structure, const Bytes& Data) {
    const StructureAnswer Sectors = FeedInPieces(Structure, Data, 512);
    // Data.size() + 1 feeds the whole input in one call.
    for (size_t Piece : {size_t{1}, size_t{7}, size_t{4096}, Data.size() + 1}) {
        const StructureAnswer Other = FeedInPieces(Structure, Data, Piece);
        // A split may only change how soon a final answer comes, never what it is.
        EXPECT_EQ(Other.State, Sectors.State) << Structure << " fed in pieces of " << Piece;
        EXPECT_EQ(Other.Length, Sectors.Length) << Structure << " fed in pieces of " << Piece;
    }
    return Sectors;
}

Bytes Followed(Bytes Data, size_t Count, uint8_t Filler) {
    Data.insert(Data.end(), Count, Filler);
    return Data;
}
