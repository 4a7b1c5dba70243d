// SHA-1 (FIPS 180-4), for the digest of each recovered file in the scan report. Small and
// streaming: a file is read back in pieces of any size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha1 {
public:
    using Digest = std::array<uint8_t, 20>;

    Sha1() { Reset(); }
    void Reset();
    void Update(const void* Data, size_t Size);
    // The digest of everything given since the last Reset; the object is then reset.
    Digest Final();

    // Forty lower-case hex digits.
    static std::string Hex(const Digest& Value);

private:
    void Blocks(const uint8_t* Data, size_t Count);

    uint32_t State[5];
    uint64_t TotalBytes = 0;
    uint8_t Pending[64];
    size_t PendingSize = 0;
};

// The SHA-1 of the file at Path, as hex; false when it cannot be read to its end.
bool Sha1OfFile(const std::string& Path, std::string& Hex);
