// Feeding whole files to structure readers the way the scan does, and in other splits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/structure/FileStructure.h"

using Bytes = std::vector<uint8_t>;

Bytes ReadWholeFile(const std::filesystem::path& Path);

// Feeds Data to a new reader of Structure in pieces of Piece bytes (the last may be shorter)
// and answers the first final answer, or Continues when every byte was taken without one.
// Fails the running test when a final answer breaks the contract (an end beyond the bytes fed).
StructureAnswer FeedInPieces(std::string_view Structure, const Bytes& Data, size_t Piece);

// The answer for sector-sized pieces of 512 bytes, checked to be the same for pieces of 1, 7,
// 4096 bytes and the whole at once.
StructureAnswer FeedEverySplit(std::string_view Structure, const Bytes& Data);

// Data followed by Count bytes of the given filler (what follows a file on a card).
Bytes Followed(Bytes Data, size_t Count, uint8_t Filler);
