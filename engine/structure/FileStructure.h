// Streaming readers of file structures: each follows one format family through the bytes of an
// open output file, in order, as the scan writes them, and tells where the file ends.
//
// Contract, for every reader:
// - Feed is given the file's bytes from byte 0 on, in pieces of any size (the scan gives one
//   sector at a time; tests and fuzzers split differently). The answer never depends on how
//   the bytes were split.
// - After each Feed the reader answers Continues, Ends (with the file's exact length) or
//   Broken. Ends and Broken are final: the reader is not fed again.
// - Ends.Length is at least 1 and at most the number of bytes fed so far. It usually lies in
//   the piece just fed; it lies before that piece only by the few bytes of look-ahead a format
//   needs to see that nothing of it follows (a trailer that may be followed by more).
// - A reader keeps bounded state (never the file itself), reads only the bytes handed to it,
//   and does work proportional to the bytes fed: no walks that revisit bytes, no loops that
//   follow cyclic offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class StructureState { Continues, Ends, Broken };

struct StructureAnswer {
    StructureState State = StructureState::Continues;
    uint64_t Length = 0;  // with Ends: the file's exact length in bytes

    static StructureAnswer Continue() { return {}; }
    static StructureAnswer Broken() { return {StructureState::Broken, 0}; }
    static StructureAnswer EndsAt(uint64_t Length) { return {StructureState::Ends, Length}; }
    bool operator==(const StructureAnswer&) const = default;
};

class FileStructureReader {
public:
    virtual ~FileStructureReader() = default;
    // Takes the next Size bytes of the file and answers what is known after them.
    virtual StructureAnswer Feed(const uint8_t* Data, size_t Size) = 0;
    // After Ends: true when the end was checked, that is what the reader read at the file's
    // end agrees with the file's own references to it (a PDF's startxref, a ZIP's central
    // directory, a chain of chunk lengths up to a trailer); false when a marker alone told it
    // (it may belong to another file further on), or a length written at the file's start
    // alone (a file cut short still claims its old length).
    virtual bool EndChecked() const { return false; }
    // While it Continues: the length the file has at least, by a size or offset field the
    // reader follows (0 when it knows none). A length the drive cannot hold from where the
    // file starts means the file is damaged, and the scan takes it as Broken at once.
    virtual uint64_t Claimed() const { return 0; }
};

// One known structure: the name a catalogue's FileEnd key gives, and a title for people.
struct FileStructureKind {
    std::string_view Name;   // "jpeg", "zip", ...
    std::string_view Title;  // "JPEG markers", ...
    std::unique_ptr<FileStructureReader> (*Make)();
};

// Every structure this program can follow, in the order a list shows them.
const std::vector<FileStructureKind>& FileStructureKinds();
// A new reader for the structure of this name (exact, lower case); null for an unknown name.
std::unique_ptr<FileStructureReader> MakeFileStructureReader(std::string_view Name);
