#include <array>

#include "drives/DiskPlatform.h"

namespace {

// A handful of blocks are lent at once (a packet and its data buffer); tokens are non-zero and
// far apart so a stray offset into one never names another.
constexpr size_t SlotCount = 16;
constexpr uint32_t TokenStep = 0x01000000u;
std::array<void*, SlotCount> Slots{};

}  // namespace

FlatAddress::FlatAddress(void* Pointer) {
    for (size_t I = 0; I < SlotCount; ++I) {
        if (Slots[I] == nullptr) {
            Slots[I] = Pointer;
            Token = static_cast<uint32_t>(I + 1) * TokenStep;
            return;
        }
    }
    // Token stays 0: no memory behind it, so the call it is given to fails.
}

FlatAddress::~FlatAddress() {
    if (Token != 0) Slots[Token / TokenStep - 1] = nullptr;
}

void* FlatPointer(uint32_t Token) {
    if (Token == 0 || Token % TokenStep != 0) return nullptr;
    const uint32_t Slot = Token / TokenStep - 1;
    return Slot < SlotCount ? Slots[Slot] : nullptr;
}
