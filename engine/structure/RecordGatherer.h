// A streaming walk over a file as fixed-size records and skipped spans, for the structure
// readers: whatever the split of the bytes, a record is handed over whole, straight from the
// caller's piece when it lies inside one, else from a small buffer of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/structure/StructureBytes.h"

namespace record {

// The byte-order readers every structure reader uses.
using ::Be16;
using ::Be32;
using ::Be64;
using ::Le16;
using ::Le32;
using ::Le64;
using ::Load16;
using ::Load32;
using ::Load64;

// A + B, or Limit when the sum passes it (offsets of outside data are never trusted to add).
inline uint64_t AddCapped(uint64_t A, uint64_t B, uint64_t Limit = UINT64_MAX) {
    return A > Limit || B > Limit - A ? Limit : A + B;
}

template <size_t Capacity>
class RecordGatherer {
public:
    // Bytes of the stream taken so far (skipped or gathered): the offset of the next byte.
    uint64_t Position() const { return Taken; }
    // The offset where the next record starts, once what is to be skipped is skipped.
    uint64_t NextAt() const { return Taken + ToSkip; }
    // Skips Count bytes before the next record.
    void Skip(uint64_t Count) { ToSkip = Count; }
    // Skips to the absolute offset Target, which must not lie behind Position().
    void SkipTo(uint64_t Target) { ToSkip = Target - Taken; }
    // Asks for a record of Count bytes (1..Capacity) after what is to be skipped.
    void Gather(size_t Count) {
        Need = Count;
        Have = 0;
    }
    // Takes bytes from Data[Pos, Size): what is to be skipped, then the record asked for.
    // Answers the whole record (valid until the next call), or null when the bytes ran out or
    // no record is asked for. Pos moves past every byte taken.
    const uint8_t* Next(const uint8_t* Data, size_t Size, size_t& Pos) {
        if (ToSkip > 0) {
            const uint64_t Step = ToSkip < Size - Pos ? ToSkip : Size - Pos;
            ToSkip -= Step;
            Pos += static_cast<size_t>(Step);
            Taken += Step;
            if (ToSkip > 0) return nullptr;
        }
        if (Need == 0 || Pos >= Size) return nullptr;
        if (Have == 0 && Size - Pos >= Need) {
            const uint8_t* Record = Data + Pos;
            Pos += Need;
            Taken += Need;
            Need = 0;
            return Record;
        }
        const size_t Step = Need - Have < Size - Pos ? Need - Have : Size - Pos;
        std::memcpy(Buffer.data() + Have, Data + Pos, Step);
        Have += Step;
        Pos += Step;
        Taken += Step;
        if (Have < Need) return nullptr;
        Need = 0;
        return Buffer.data();
    }

private:
    std::array<uint8_t, Capacity> Buffer{};
    uint64_t Taken = 0;
    uint64_t ToSkip = 0;
    size_t Need = 0;
    size_t Have = 0;
};

}  // namespace record
