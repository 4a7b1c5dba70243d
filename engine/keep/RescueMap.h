// The map of a rescue image, in GNU ddrescue's mapfile format, so that ddrescue can go on where
// the scan left off (and the scan after ddrescue). The map covers the source byte by byte:
//   '?' not read yet, '+' read and in the image, '-' unreadable (the image holds zeros),
//   '*' and '/' ddrescue's own not-trimmed and not-scraped states, kept as read.
// The text:
//   # comment lines
//   0x<current position>  <current status>  <current pass>
//   0x<pos>  0x<size>  <status>        one line per block, contiguous from 0, in order
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MapBlock {
    uint64_t Pos = 0;
    uint64_t Size = 0;  // > 0; Pos + Size never exceeds the map's size
    char Status = '?';
    bool operator==(const MapBlock&) const = default;
};

class RescueMap {
public:
    // A map of Size bytes, none read yet.
    explicit RescueMap(uint64_t Size = 0);

    uint64_t Size() const { return TotalSize; }
    // Adjacent blocks never share a status; together they cover [0, Size()).
    const std::vector<MapBlock>& Blocks() const { return List; }
    // Gives [Pos, Pos + Length) the status; the part beyond Size() is ignored.
    void Mark(uint64_t Pos, uint64_t Length, char Status);
    // The status of the byte at Pos ('?' beyond the end).
    char StatusAt(uint64_t Pos) const;
    // Bytes with the status.
    uint64_t BytesWith(char Status) const;

    // The current-position line: where reading stands, what it is doing, which pass.
    uint64_t CurrentPos = 0;
    char CurrentStatus = '?';
    int CurrentPass = 1;

    // The mapfile's text; Comment lines (without '#') go at its top.
    std::string Text(const std::vector<std::string>& Comment = {}) const;

private:
    uint64_t TotalSize = 0;
    std::vector<MapBlock> List;
};

// The statuses a block line may hold, and those the current-position line may hold.
bool IsBlockStatus(char Status);
bool IsCurrentStatus(char Status);

// Reads a mapfile's text into Map. A map shorter than Size is filled up with '?'; a block
// beyond Size is refused. False with the line and the reason in Problem when the text is not a
// mapfile this program can take.
bool ParseRescueMap(std::string_view Text, uint64_t Size, RescueMap& Map, std::string& Problem);
