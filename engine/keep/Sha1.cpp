/*
 * Computes SHA-1 over data fed in pieces: Update gathers bytes into 64-byte blocks, keeps any tail
 * in Pending, and hands whole blocks to the processor's SHA instructions or the portable routine.
 * Final pads the data, reads out the digest and resets the object. Sha1OfFile drives this over a
 * file read in 1 MiB pieces.
 */
#include "engine/keep/Sha1.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/keep/Sha1Blocks.h"

void Sha1::Reset() {
    State[0] = 0x67452301u;
    State[1] = 0xEFCDAB89u;
    State[2] = 0x98BADCFEu;
    State[3] = 0x10325476u;
    State[4] = 0xC3D2E1F0u;
    TotalBytes = 0;
    PendingSize = 0;
}

// The answer is the same on every call, so all blocks of one hash go to the same routine.
void Sha1::Blocks(const uint8_t* Data, size_t Count) {
    if (Sha1InstructionsAvailable())
        Sha1BlocksWithInstructions(State, Data, Count);
    else
        Sha1BlocksPortable(State, Data, Count);
}

void Sha1::Update(const void* Data, size_t Size) {
    const uint8_t* Bytes = static_cast<const uint8_t*>(Data);
    TotalBytes += Size;
    if (PendingSize > 0) {
        // A partial block is filled first. With 60 bytes pending and 10 given, 4 complete the
        // block and the other 6 become the new pending tail.
        const size_t Take = std::min(Size, sizeof Pending - PendingSize);
        std::memcpy(Pending + PendingSize, Bytes, Take);
        PendingSize += Take;
        Bytes += Take;
        Size -= Take;
        if (PendingSize < sizeof Pending) return;
        Blocks(Pending, 1);
        PendingSize = 0;
    }
    const size_t Whole = Size / 64;
    if (Whole > 0) Blocks(Bytes, Whole);
    Bytes += Whole * 64;
    Size -= Whole * 64;
    std::memcpy(Pending, Bytes, Size);
    PendingSize = Size;
}

Sha1::Digest Sha1::Final() {
    // This is taken before padding because the padding's own Update calls add to TotalBytes.
    const uint64_t Bits = TotalBytes * 8;
    const uint8_t One = 0x80;
    Update(&One, 1);
    const uint8_t Zero = 0;
    while (PendingSize != 56) Update(&Zero, 1);
    uint8_t Length[8];
    for (int i = 0; i < 8; ++i) Length[i] = static_cast<uint8_t>(Bits >> (56 - 8 * i));
    Update(Length, 8);
    Digest Value;
    for (int i = 0; i < 20; ++i)
        Value[i] = static_cast<uint8_t>(State[i / 4] >> (24 - 8 * (i % 4)));
    Reset();
    return Value;
}

std::string Sha1::Hex(const Digest& Value) {
    static const char Digits[] = "0123456789abcdef";
    std::string Text;
    for (uint8_t Byte : Value) {
        Text += Digits[Byte >> 4];
        Text += Digits[Byte & 15];
    }
    return Text;
}

bool Sha1OfFile(const std::string& Path, std::string& Hex) {
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    Sha1 Hash;
    // One buffer per thread for all the files it hashes, not one made and cleared per file.
    static thread_local std::vector<uint8_t> Piece(1 << 20);
    bool Good = true;
    while (true) {
        const ssize_t Got = ::read(Fd, Piece.data(), Piece.size());
        if (Got < 0 && errno == EINTR) continue;
        // A read error leaves Hex as it was. An empty file gives the digest of no bytes.
        if (Got < 0) Good = false;
        if (Got <= 0) break;
        Hash.Update(Piece.data(), static_cast<size_t>(Got));
    }
    ::close(Fd);
    if (Good) Hex = Sha1::Hex(Hash.Final());
    return Good;
}
