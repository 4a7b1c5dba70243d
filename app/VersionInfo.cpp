/*
 * Writes and reads version blocks in the format the header describes. The three lookup calls get a
 * block from a replaceable source function, which by default returns the built-in block for any
 * file name. GetFileVersionInfoSize and GetFileVersionInfo each ask the source anew, so a caller
 * asks for the size, allocates, then copies. VerQueryValue only reads the caller's copy and
 * returns a pointer into it, so that copy must outlive the looked-up value.
 */
#include "app/VersionInfo.h"

#include <algorithm>
#include <cstring>

namespace {

const char kMagic[4] = {'M', 'W', 'V', 'I'};
// The largest value a 16-bit length field can hold.
constexpr size_t kMaxField = 0xFFFF;

void PutU16(std::vector<uint8_t>& Out, size_t Value) {
    Out.push_back(static_cast<uint8_t>(Value & 0xFF));
    // Low byte first: 300 is written as 0x2C, 0x01.
    Out.push_back(static_cast<uint8_t>((Value >> 8) & 0xFF));
}

// Reads a little-endian uint16 at Pos, moving Pos past it; false when it runs past the end.
bool GetU16(const uint8_t* Data, size_t Size, size_t& Pos, size_t& Value) {
    // Comparing with Size - 2 after checking Size ≥ 2 avoids computing Pos + 2, which could
    // overflow.
    if (Size < 2 || Pos > Size - 2) return false;
    Value = static_cast<size_t>(Data[Pos]) | (static_cast<size_t>(Data[Pos + 1]) << 8);
    Pos += 2;
    return true;
}

bool SameNameIgnoringCase(const uint8_t* Name, size_t Length, const std::string& Wanted) {
    if (Length != Wanted.size()) return false;
    for (size_t i = 0; i < Length; ++i) {
        // Only ASCII letters are folded; other bytes must match exactly.
        auto Lower = [](unsigned char C) { return (C >= 'A' && C <= 'Z') ? C + ('a' - 'A') : C; };
        if (Lower(Name[i]) != Lower(static_cast<unsigned char>(Wanted[i]))) return false;
    }
    return true;
}

std::vector<uint8_t> BuiltInSource(const std::string&) {
    return BuiltInVersionBlock();
}

// File-scope state shared by every call; SetVersionBlockSource changes it for all later calls.
TVersionBlockSource CurrentSource = &BuiltInSource;

}  // namespace

std::vector<uint8_t> BuildVersionBlock(const std::vector<TVersionEntry>& Entries) {
    std::vector<const TVersionEntry*> Fitting;
    for (const TVersionEntry& Entry : Entries)
        if (Entry.SubBlock.size() <= kMaxField && Entry.Value.size() <= kMaxField)
            Fitting.push_back(&Entry);
    // The count field also holds at most 65535 entries, so later fitting entries are dropped.
    Fitting.resize(std::min(Fitting.size(), kMaxField));

    std::vector<uint8_t> Out(kMagic, kMagic + sizeof kMagic);
    PutU16(Out, Fitting.size());
    for (const TVersionEntry* Entry : Fitting) {
        PutU16(Out, Entry->SubBlock.size());
        Out.insert(Out.end(), Entry->SubBlock.begin(), Entry->SubBlock.end());
        PutU16(Out, Entry->Value.size());
        Out.insert(Out.end(), Entry->Value.begin(), Entry->Value.end());
    }
    return Out;
}

std::vector<uint8_t> VersionStringValue(const std::string& Text) {
    std::vector<uint8_t> Value(Text.begin(), Text.end());
    // The NUL lets QueryString and other callers treat the value as a C string.
    Value.push_back(0);
    return Value;
}

void SetVersionBlockSource(TVersionBlockSource Source) {
    CurrentSource = Source ? Source : &BuiltInSource;
}

uint32_t GetFileVersionInfoSize(const std::string& FileName) {
    const std::vector<uint8_t> Block = CurrentSource(FileName);
    // A block too large for 32 bits is reported as no information.
    if (Block.size() > UINT32_MAX) return 0;
    return static_cast<uint32_t>(Block.size());
}

bool GetFileVersionInfo(const std::string& FileName, uint32_t Size, void* Data) {
    const std::vector<uint8_t> Block = CurrentSource(FileName);
    // A larger Size is accepted; only the block's own bytes are written.
    if (Block.empty() || Data == nullptr || Size < Block.size()) return false;
    std::memcpy(Data, Block.data(), Block.size());
    return true;
}

bool VerQueryValue(const void* Block, uint32_t Size, const std::string& SubBlock,
                   const void** Value, uint32_t* Length) {
    if (Block == nullptr || Value == nullptr || Length == nullptr) return false;
    const auto* Data = static_cast<const uint8_t*>(Block);
    if (Size < sizeof kMagic || std::memcmp(Data, kMagic, sizeof kMagic) != 0) return false;
    size_t Pos = sizeof kMagic;
    size_t Count = 0;
    if (!GetU16(Data, Size, Pos, Count)) return false;
    // The whole block is walked before answering: a damaged block answers nothing at all.
    const uint8_t* Found = nullptr;
    size_t FoundLength = 0;
    for (size_t i = 0; i < Count; ++i) {
        size_t NameLength = 0, ValueLength = 0;
        // Each length is checked against the remaining bytes before Pos moves, so Pos never passes
        // Size.
        if (!GetU16(Data, Size, Pos, NameLength) || NameLength > Size - Pos) return false;
        const uint8_t* Name = Data + Pos;
        Pos += NameLength;
        if (!GetU16(Data, Size, Pos, ValueLength) || ValueLength > Size - Pos) return false;
        // With duplicate names, the first match wins; the walk continues so that later damage
        // still makes the lookup fail.
        if (Found == nullptr && SameNameIgnoringCase(Name, NameLength, SubBlock)) {
            Found = Data + Pos;
            FoundLength = ValueLength;
        }
        Pos += ValueLength;
    }
    if (Found == nullptr) return false;
    *Value = Found;
    *Length = static_cast<uint32_t>(FoundLength);
    return true;
}
