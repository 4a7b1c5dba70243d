#include "engine/keep/Sha1.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

uint32_t Rotate(uint32_t Value, int Bits) {
    return (Value << Bits) | (Value >> (32 - Bits));
}

}  // namespace

void Sha1::Reset() {
    State[0] = 0x67452301u;
    State[1] = 0xEFCDAB89u;
    State[2] = 0x98BADCFEu;
    State[3] = 0x10325476u;
    State[4] = 0xC3D2E1F0u;
    TotalBytes = 0;
    PendingSize = 0;
}

void Sha1::Block(const uint8_t* Data) {
    uint32_t W[80];
    for (int i = 0; i < 16; ++i) {
        W[i] = uint32_t{Data[4 * i]} << 24 | uint32_t{Data[4 * i + 1]} << 16 |
               uint32_t{Data[4 * i + 2]} << 8 | uint32_t{Data[4 * i + 3]};
    }
    for (int i = 16; i < 80; ++i) W[i] = Rotate(W[i - 3] ^ W[i - 8] ^ W[i - 14] ^ W[i - 16], 1);
    uint32_t A = State[0], B = State[1], C = State[2], D = State[3], E = State[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t F, K;
        if (i < 20) {
            F = (B & C) | (~B & D);
            K = 0x5A827999u;
        } else if (i < 40) {
            F = B ^ C ^ D;
            K = 0x6ED9EBA1u;
        } else if (i < 60) {
            F = (B & C) | (B & D) | (C & D);
            K = 0x8F1BBCDCu;
        } else {
            F = B ^ C ^ D;
            K = 0xCA62C1D6u;
        }
        const uint32_t Next = Rotate(A, 5) + F + E + K + W[i];
        E = D;
        D = C;
        C = Rotate(B, 30);
        B = A;
        A = Next;
    }
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    State[4] += E;
}

void Sha1::Update(const void* Data, size_t Size) {
    const uint8_t* Bytes = static_cast<const uint8_t*>(Data);
    TotalBytes += Size;
    if (PendingSize > 0) {
        const size_t Take = std::min(Size, sizeof Pending - PendingSize);
        std::memcpy(Pending + PendingSize, Bytes, Take);
        PendingSize += Take;
        Bytes += Take;
        Size -= Take;
        if (PendingSize < sizeof Pending) return;
        Block(Pending);
        PendingSize = 0;
    }
    for (; Size >= 64; Size -= 64, Bytes += 64) Block(Bytes);
    std::memcpy(Pending, Bytes, Size);
    PendingSize = Size;
}

Sha1::Digest Sha1::Final() {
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
    std::vector<uint8_t> Piece(1 << 20);
    bool Good = true;
    while (true) {
        const ssize_t Got = ::read(Fd, Piece.data(), Piece.size());
        if (Got < 0 && errno == EINTR) continue;
        if (Got < 0) Good = false;
        if (Got <= 0) break;
        Hash.Update(Piece.data(), static_cast<size_t>(Got));
    }
    ::close(Fd);
    if (Good) Hex = Sha1::Hex(Hash.Final());
    return Good;
}
