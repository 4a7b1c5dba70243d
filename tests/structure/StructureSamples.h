// Real sample files for the structure tests, looked up by prefix in the folder the tests
// share, and small helpers that write hand-made fixtures byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/structure/StructureTestKit.h"
#include "tests/structure/ToolSamples.h"

// Answers print as words in failures.
inline void PrintTo(const StructureAnswer& Answer, std::ostream* Out) {
    switch (Answer.State) {
        case StructureState::Continues:
            *Out << "Continues";
            break;
        case StructureState::Broken:
            *Out << "Broken";
            break;
        case StructureState::Ends:
            *Out << "Ends at " << Answer.Length;
            break;
    }
}

namespace samples {

// The folder of samples that every structure test shares (ToolSamplesFolder: made once per
// test run, or per test program run by hand, by the catalogue's sample script and the readers'
// own).
inline const std::filesystem::path& Folder() {
    const std::filesystem::path& Made = ToolSamplesFolder();
    if (Made.empty()) ADD_FAILURE() << "the sample scripts failed";
    return Made;
}

// Samples named PREFIX-... for any of the prefixes, sorted; the noise-filled "-handmade"
// files are left out (their headers are real, the rest is not).
inline std::vector<std::filesystem::path> Of(std::initializer_list<std::string_view> Prefixes) {
    std::vector<std::filesystem::path> Found;
    if (Folder().empty()) return Found;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder())) {
        const std::string Name = Entry.path().filename().string();
        if (Name.find("-handmade") != std::string::npos) continue;
        for (std::string_view Prefix : Prefixes)
            if (Name.rfind(std::string(Prefix) + "-", 0) == 0) Found.push_back(Entry.path());
    }
    std::sort(Found.begin(), Found.end());
    return Found;
}

// The noise-filled samples of these prefixes: a real header, then random bytes.
inline std::vector<std::filesystem::path> HandmadeOf(
    std::initializer_list<std::string_view> Prefixes) {
    std::vector<std::filesystem::path> Found;
    if (Folder().empty()) return Found;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder())) {
        const std::string Name = Entry.path().filename().string();
        for (std::string_view Prefix : Prefixes)
            if (Name.rfind(std::string(Prefix) + "-handmade", 0) == 0)
                Found.push_back(Entry.path());
    }
    std::sort(Found.begin(), Found.end());
    return Found;
}

inline Bytes Random(size_t Count, unsigned Seed = 99) {
    std::mt19937 Generator(Seed);
    Bytes Out(Count);
    for (uint8_t& Byte : Out) Byte = static_cast<uint8_t>(Generator());
    return Out;
}

// Fed alone, a whole file ends at its size (or, for a format that needs look-ahead to see
// that nothing of it follows, goes on); followed by 4096 zero, 0xFF or random bytes it ends at
// its size. Every split gives the same answer.
inline void ExpectEndsAtSize(std::string_view Structure, const std::filesystem::path& Path,
                             bool NeedsLookAhead = false) {
    SCOPED_TRACE(Path.filename().string());
    const Bytes File = ReadWholeFile(Path);
    ASSERT_FALSE(File.empty());
    const StructureAnswer Alone = FeedEverySplit(Structure, File);
    if (NeedsLookAhead)
        EXPECT_EQ(Alone, StructureAnswer::Continue());
    else
        EXPECT_EQ(Alone, StructureAnswer::EndsAt(File.size()));
    Bytes Noise = File;
    const Bytes Tail = Random(4096);
    Noise.insert(Noise.end(), Tail.begin(), Tail.end());
    for (const Bytes& Data : {Followed(File, 4096, 0x00), Followed(File, 4096, 0xFF), Noise})
        EXPECT_EQ(FeedEverySplit(Structure, Data), StructureAnswer::EndsAt(File.size()));
}

// A noise-filled sample must not crash a reader nor make it claim bytes it was not fed (the
// kit checks that); what it answers is otherwise free.
inline void ExpectNoiseHandled(std::string_view Structure, const std::filesystem::path& Path) {
    SCOPED_TRACE(Path.filename().string());
    FeedEverySplit(Structure, ReadWholeFile(Path));
}

// Hand-made fixtures: bytes appended in either byte order.
struct Writer {
    Bytes Out;
    Writer& Raw(std::string_view Text) {
        Out.insert(Out.end(), Text.begin(), Text.end());
        return *this;
    }
    Writer& Raw(const Bytes& More) {
        Out.insert(Out.end(), More.begin(), More.end());
        return *this;
    }
    Writer& Fill(size_t Count, uint8_t Byte = 0) {
        Out.insert(Out.end(), Count, Byte);
        return *this;
    }
    Writer& Be(uint64_t Value, int Width) {
        for (int I = Width - 1; I >= 0; --I) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
        return *this;
    }
    Writer& Le(uint64_t Value, int Width) {
        for (int I = 0; I < Width; ++I) Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
        return *this;
    }
    Writer& U8(uint8_t Value) { return Le(Value, 1); }
    // Writes Value at At in the bytes already written (for sizes known only later).
    Writer& PatchLe(size_t At, uint64_t Value, int Width) {
        for (int I = 0; I < Width; ++I) Out[At + I] = static_cast<uint8_t>(Value >> (8 * I));
        return *this;
    }
    Writer& PatchBe(size_t At, uint64_t Value, int Width) {
        for (int I = 0; I < Width; ++I)
            Out[At + I] = static_cast<uint8_t>(Value >> (8 * (Width - 1 - I)));
        return *this;
    }
    size_t Size() const { return Out.size(); }
};

// A hand-made input and the answer it must get in every split.
struct Case {
    const char* Name;
    Bytes Data;
    StructureAnswer Expected;
};
inline void ExpectAnswers(std::string_view Structure, const std::vector<Case>& Cases) {
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(FeedEverySplit(Structure, C.Data), C.Expected);
    }
}
inline const StructureAnswer Broken = StructureAnswer::Broken();
inline const StructureAnswer Continues = StructureAnswer::Continue();

}  // namespace samples
