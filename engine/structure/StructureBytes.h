// Small tools the structure readers share: byte-order readers over bounds-known memory, and a
// gatherer that collects a fixed-size field whose bytes may arrive over several Feed calls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t Le16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] | (P[1] << 8));
}
inline uint32_t Le32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) |
           (static_cast<uint32_t>(P[2]) << 16) | (static_cast<uint32_t>(P[3]) << 24);
}
inline uint64_t Le64(const uint8_t* P) {
    return static_cast<uint64_t>(Le32(P)) | (static_cast<uint64_t>(Le32(P + 4)) << 32);
}
inline uint16_t Be16(const uint8_t* P) {
    return static_cast<uint16_t>((P[0] << 8) | P[1]);
}
inline uint32_t Be32(const uint8_t* P) {
    return (static_cast<uint32_t>(P[0]) << 24) | (static_cast<uint32_t>(P[1]) << 16) |
           (static_cast<uint32_t>(P[2]) << 8) | static_cast<uint32_t>(P[3]);
}
inline uint64_t Be64(const uint8_t* P) {
    return (static_cast<uint64_t>(Be32(P)) << 32) | Be32(P + 4);
}
// In the byte order a file's header chose (TIFF, ELF, RIFX).
inline uint16_t Load16(const uint8_t* P, bool Big) {
    return Big ? Be16(P) : Le16(P);
}
inline uint32_t Load32(const uint8_t* P, bool Big) {
    return Big ? Be32(P) : Le32(P);
}
inline uint64_t Load64(const uint8_t* P, bool Big) {
    return Big ? Be64(P) : Le64(P);
}

// Collects up to Capacity bytes of one field. Expect() names how many bytes the field has
// (Extend() lets a field grow once its first bytes say how long it is); Fill() takes what it
// can from the piece being fed and says whether the field is complete.
template <size_t Capacity>
class FieldGather {
public:
    void Expect(size_t Count) {
        Have = 0;
        Want = std::min(Count, Capacity);
    }
    void Extend(size_t Count) { Want = std::min(std::max(Count, Have), Capacity); }
    bool Fill(const uint8_t*& P, const uint8_t* End) {
        const size_t Take = std::min(Want - Have, static_cast<size_t>(End - P));
        std::memcpy(Buffer + Have, P, Take);
        Have += Take;
        P += Take;
        return Have == Want;
    }
    const uint8_t* Data() const { return Buffer; }
    size_t Size() const { return Have; }

private:
    uint8_t Buffer[Capacity];
    size_t Have = 0;
    size_t Want = 0;
};

// Skips up to Count bytes of the piece [P, End), lowering Count by what was skipped.
inline void SkipBytes(const uint8_t*& P, const uint8_t* End, uint64_t& Count) {
    const uint64_t Take = std::min<uint64_t>(Count, static_cast<uint64_t>(End - P));
    P += Take;
    Count -= Take;
}

// A + B, or false when the sum would not fit in 64 bits.
inline bool AddChecked(uint64_t A, uint64_t B, uint64_t& Sum) {
    if (B > UINT64_MAX - A) return false;
    Sum = A + B;
    return true;
}
