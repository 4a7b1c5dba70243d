// Headers met inside a file whose structure has not ended yet. Each is kept as a candidate,
// with its own structure reader, until the enclosing file is settled:
// - a checked end (the file's own cross-references agree) takes in every candidate before it,
//   though one whose own structure ended (a whole file of its own) is also a file on its own;
// - an unchecked end (a marker alone) cuts the file there, and every candidate is a file too;
// - a break, the end of the drive or the bound cut the file back at its first candidate, where
//   the header-to-header rule cuts it, and every candidate is a file as that rule makes it.
// A candidate is the same run of the source's bytes as the part of the enclosing file from its
// header on, so its bytes need no second read: the scan copies them out of the enclosing file.
// This file only decides; the scan does the writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/ScanEvents.h"
#include "engine/structure/FileStructure.h"

struct TDetectedFormat;

// One header inside an undecided file; offsets are the source's byte offsets.
struct Candidate {
    enum class State {
        Open,         // its reader follows it
        Ended,        // its reader found its end: Length bytes, Checked or not
        Broke,        // its reader gave up on it: it runs to the next header
        NoStructure,  // its format names no structure: it runs to the next header
    };
    uint64_t Start = 0;
    const TDetectedFormat* Format = nullptr;
    std::unique_ptr<FileStructureReader> Reader;  // while Open
    State Now = State::Open;
    uint64_t Length = 0;  // with Ended
    bool Checked = false;
    uint64_t Fed = 0;  // bytes its reader was given
};

// A candidate that becomes a file of its own: bytes [Start, End) of the source.
struct SettledCandidate {
    uint64_t Start = 0;
    uint64_t End = 0;
    const TDetectedFormat* Format = nullptr;
    FileEnding Ending = FileEnding::NextHeader;
};

class CandidateFiles {
public:
    // DriveEnd: the source's size in bytes; a candidate whose reader claims a length that
    // reaches past it is broken.
    explicit CandidateFiles(uint64_t DriveEnd) : DriveEnd(DriveEnd) {}

    bool Empty() const { return List.empty(); }
    size_t Count() const { return List.size(); }
    // The source offset of the first candidate; only when there is one.
    uint64_t FirstStart() const { return List.front().Start; }

    // A header at Start (after every candidate so far). Reader, when given, has been fed the
    // header's sector (Fed bytes) and answered First, which is not Broken. Broke: its reader
    // found it damaged right after its header.
    void Add(uint64_t Start, const TDetectedFormat* Format,
             std::unique_ptr<FileStructureReader> Reader, StructureAnswer First, uint64_t Fed,
             bool Broke = false);
    // Feeds the next bytes of the source to every candidate still followed.
    void Feed(const uint8_t* Data, size_t Size);

    // What becomes of the candidates once the enclosing file ends at End (a source offset,
    // after every candidate unless the end is checked). Enclosing: the enclosing file's
    // format title. A candidate of that same format whose own structure ends at End too, and
    // is checked there just as the enclosing file is or is not, is a later part of the
    // enclosing file (a DVD stream repeats its start at every few packs), not a file. One whose
    // end is checked where the enclosing file's is not is a whole file that a damaged one of
    // its format ran on into (a PDF cut short, then a whole PDF): it stays a file.
    struct Plan {
        std::vector<SettledCandidate> Files;  // complete files, in source order
        // The candidate that goes on past what the source has given so far, if any: it is
        // the new open file, and the candidates left in this list are its own.
        std::unique_ptr<Candidate> Next;
    };
    // The candidates a checked end takes in are dropped; the others go to the plan, except
    // those after Next, which stay.
    Plan Settle(uint64_t End, bool Checked, std::string_view Enclosing = {});
    void Clear() { List.clear(); }

private:
    uint64_t DriveEnd;
    std::deque<Candidate> List;
};
