/*
 * Keeps the map as blocks sorted by Pos that cover the source from 0 with no gaps and no two
 * neighbours sharing a status, and reads and writes it as ddrescue mapfile text. Mark changes the
 * blocks both for the scan and for ParseRescueMap, so a parsed map comes out joined the same way;
 * lookups find a block by binary search on Pos.
 */
#include "engine/keep/RescueMap.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

RescueMap::RescueMap(uint64_t Size) : TotalSize(Size) {
    if (Size > 0) List.push_back({0, Size, '?'});
}

bool IsBlockStatus(char Status) {
    return Status == '?' || Status == '*' || Status == '/' || Status == '-' || Status == '+';
}

bool IsCurrentStatus(char Status) {
    return IsBlockStatus(Status) || Status == 'F' || Status == 'G';
}

void RescueMap::Mark(uint64_t Pos, uint64_t Length, char Status) {
    if (Pos >= TotalSize || Length == 0) return;
    // Clamped before adding, so the sum cannot overflow: with TotalSize 100, Pos 90 and Length 50,
    // End is 100.
    const uint64_t End = Pos + std::min(Length, TotalSize - Pos);
    // The block holding Pos: the last one starting at or before it.
    auto First = std::upper_bound(List.begin(), List.end(), Pos,
                                  [](uint64_t At, const MapBlock& B) { return At < B.Pos; }) -
                 1;
    // The common case of a scan, marking the next bytes of a block as the block already is.
    if (First->Status == Status && First->Pos + First->Size >= End) return;
    auto Last = std::upper_bound(List.begin(), List.end(), End - 1,
                                 [](uint64_t At, const MapBlock& B) { return At < B.Pos; }) -
                1;
    // Middle replaces First through Last, keeping First's head before Pos and Last's tail after
    // End: marking [10, 30) '+' in a single block {0, 100, '?'} gives {0, 10, '?'}, {10, 20, '+'},
    // {30, 70, '?'}.
    std::vector<MapBlock> Middle;
    if (First->Pos < Pos) Middle.push_back({First->Pos, Pos - First->Pos, First->Status});
    Middle.push_back({Pos, End - Pos, Status});
    const uint64_t LastEnd = Last->Pos + Last->Size;
    if (LastEnd > End) Middle.push_back({End, LastEnd - End, Last->Status});
    // Joined with the neighbours where they share a status.
    auto From = First;
    auto To = Last + 1;
    // A neighbour outside the replaced range is taken in when it shares the status: marking [30,
    // 40) '+' next to {10, 20, '+'} widens the front piece to {10, 30, '+'}.
    if (From != List.begin() && (From - 1)->Status == Middle.front().Status) {
        --From;
        Middle.front().Size += Middle.front().Pos - From->Pos;
        Middle.front().Pos = From->Pos;
    }
    if (To != List.end() && To->Status == Middle.back().Status) {
        Middle.back().Size += To->Size;
        ++To;
    }
    // Inside Middle the head or tail may share the new status when First or Last already had it,
    // so equal neighbours are summed into one block.
    std::vector<MapBlock> Joined;
    for (const MapBlock& Block : Middle) {
        if (!Joined.empty() && Joined.back().Status == Block.Status)
            Joined.back().Size += Block.Size;
        else
            Joined.push_back(Block);
    }
    // Erase first, then insert at the iterator it returns, since the erase invalidates First,
    // Last, From and To.
    const auto At = List.erase(From, To);
    List.insert(At, Joined.begin(), Joined.end());
}

char RescueMap::StatusAt(uint64_t Pos) const {
    // Below the end the list is not empty and its first block starts at 0, so the block before
    // upper_bound always exists.
    if (Pos >= TotalSize) return '?';
    auto Block = std::upper_bound(List.begin(), List.end(), Pos,
                                  [](uint64_t At, const MapBlock& B) { return At < B.Pos; }) -
                 1;
    return Block->Status;
}

uint64_t RescueMap::BytesWith(char Status) const {
    uint64_t Bytes = 0;
    for (const MapBlock& Block : List)
        if (Block.Status == Status) Bytes += Block.Size;
    return Bytes;
}

std::string RescueMap::Text(const std::vector<std::string>& Comment) const {
    std::string Out = "# Mapfile. Created by Marrowind\n";
    for (const std::string& Line : Comment) Out += "# " + Line + "\n";
    char Line[96];
    Out += "# current_pos  current_status  current_pass\n";
    std::snprintf(Line, sizeof Line, "0x%08llX     %c               %d\n",
                  static_cast<unsigned long long>(CurrentPos), CurrentStatus, CurrentPass);
    Out += Line;
    Out += "#      pos        size  status\n";
    for (const MapBlock& Block : List) {
        std::snprintf(Line, sizeof Line, "0x%08llX  0x%08llX  %c\n",
                      static_cast<unsigned long long>(Block.Pos),
                      static_cast<unsigned long long>(Block.Size), Block.Status);
        Out += Line;
    }
    return Out;
}

namespace {

// The words of a line, split at blanks.
std::vector<std::string_view> Words(std::string_view Line) {
    std::vector<std::string_view> Out;
    size_t i = 0;
    while (i < Line.size()) {
        while (i < Line.size() && (Line[i] == ' ' || Line[i] == '\t' || Line[i] == '\r')) ++i;
        const size_t Start = i;
        while (i < Line.size() && Line[i] != ' ' && Line[i] != '\t' && Line[i] != '\r') ++i;
        if (i > Start) Out.push_back(Line.substr(Start, i - Start));
    }
    return Out;
}

// "0x" and hex digits, or decimal digits, as ddrescue writes and reads them.
bool ParseNumber(std::string_view Word, uint64_t& Value) {
    int Base = 10;
    // The prefix needs at least one digit after it: a bare "0x" stays decimal and fails at the
    // 'x'.
    if (Word.size() > 2 && Word[0] == '0' && (Word[1] == 'x' || Word[1] == 'X')) {
        Word.remove_prefix(2);
        Base = 16;
    }
    const char* End = Word.data() + Word.size();
    // from_chars takes no sign for an unsigned value and reports overflow as an error, so "-1" and
    // a number beyond 64 bits are refused.
    const auto [Stop, Error] = std::from_chars(Word.data(), End, Value, Base);
    return !Word.empty() && Error == std::errc() && Stop == End;
}

}  // namespace

bool ParseRescueMap(std::string_view Text, uint64_t Size, RescueMap& Map, std::string& Problem) {
    // Filled into a map of its own and moved into Map only at the end, so a refused text leaves
    // Map as it was.
    RescueMap Read(Size);
    bool HaveCurrent = false;
    uint64_t Expected = 0;  // where the next block must start
    int LineNumber = 0;
    while (!Text.empty()) {
        const size_t Break = Text.find('\n');
        const std::string_view Line = Text.substr(0, Break);
        Text.remove_prefix(Break == std::string_view::npos ? Text.size() : Break + 1);
        ++LineNumber;
        const auto Fields = Words(Line);
        if (Fields.empty() || Fields[0][0] == '#') continue;
        const std::string Where = "line " + std::to_string(LineNumber) + ": ";
        // The first line that is neither blank nor a comment must be the current-position line;
        // its pass is optional, stays 1 when left out, and may only be 1 to 5.
        if (!HaveCurrent) {
            uint64_t Pos = 0, Pass = 1;
            if (Fields.size() < 2 || Fields.size() > 3 || !ParseNumber(Fields[0], Pos) ||
                Fields[1].size() != 1 || !IsCurrentStatus(Fields[1][0]) ||
                (Fields.size() == 3 && (!ParseNumber(Fields[2], Pass) || Pass < 1 || Pass > 5))) {
                Problem = Where + "not a current-position line (position, status, pass)";
                return false;
            }
            Read.CurrentPos = Pos;
            Read.CurrentStatus = Fields[1][0];
            Read.CurrentPass = static_cast<int>(Pass);
            HaveCurrent = true;
            continue;
        }
        uint64_t Pos = 0, Length = 0;
        if (Fields.size() != 3 || !ParseNumber(Fields[0], Pos) || !ParseNumber(Fields[1], Length) ||
            Fields[2].size() != 1 || !IsBlockStatus(Fields[2][0])) {
            Problem = Where + "not a block line (position, size, status)";
            return false;
        }
        // Blocks must follow on from 0 without gaps or overlaps; a text that ends early leaves the
        // rest of the map '?'.
        if (Pos != Expected) {
            Problem = Where + "the block does not start where the one before it ends";
            return false;
        }
        // Tested in this order so no subtraction wraps: with Size 100, Pos 90 and Length 20,
        // Length fits but Pos exceeds 100 - 20 = 80.
        if (Length == 0 || Length > Size || Pos > Size - Length) {
            Problem = Where + "the block is empty or lies beyond the end of the source";
            return false;
        }
        Read.Mark(Pos, Length, Fields[2][0]);
        Expected = Pos + Length;
    }
    if (!HaveCurrent) {
        Problem = "no current-position line: this is not a mapfile";
        return false;
    }
    Map = std::move(Read);
    return true;
}
