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
// - A reader answers Broken once what it is fed plainly stops being its format, within a bound
//   of its own, counted from the first byte that is not (a cut file followed by another
//   file's bytes). Where its format lets it have none, the scan's bound on undecided files
//   limits what following it costs. The bounds, by reader:
//     png     the next chunk header (letters, the third upper case): the rest of the chunk
//             passed over (its length, at most 2 GiB) and 8 bytes
//     gif     the next sub-block's length byte (256 bytes) for most data; data without zero
//             bytes (text) once a picture's codes pass 3 bytes a pixel, or an extension's
//             data 16 MiB
//     bmp     none: pixels may be any bytes; it ends at the size its header gives (at most
//             4 GiB)
//     ico     none between pictures (at most 16 MiB each); each picture's first bytes are
//             checked where the directory puts them
//     tiff    the next directory or offset array it reads, where the last one read put it
//     elf     the next table entry it reads (sections and segments aligned to 0 or a power
//             of two, within 256 TiB), where the header put the table
//     zip     the next record's signature: the rest of the member's data (its size) and 4
//             bytes; data sized by a descriptor: 4 GiB and 16 bytes without ZIP64, none with
//     pdf     1 MiB without a keyword outside stream bodies; none inside one (it waits for
//             "endstream")
//     ole     the next FAT sector it reads (its entries name sectors the table covers, none
//             twice), where the header or a DIFAT sector listed it
//     sqlite  none: pages may hold any bytes; it ends at page size times page count
//     tar     the next header's checksum: the rest of the member's data and 512 bytes
//     7z      the header database's CRC, where the start header puts it
//     gzip    where zlib refuses the deflate data (usually within bytes), at the latest
//             4 MiB into a deflate block
//     bzip2   4 MiB without a block magic
//     xz      the next LZMA2 chunk's control byte: 64 KiB and 6 bytes; from the index on,
//             its block count, then 18 bytes a block and 29 for the footer
//     ogg     the next page header: at most 65 307 bytes
//     flac    the largest frame the STREAMINFO allows (1 MiB when it gives none) without the
//             next frame's header
//     mpegps  the next unit's start code, where the last unit's length puts it (at most
//             64 KiB on); the stream ends there rather than breaks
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
