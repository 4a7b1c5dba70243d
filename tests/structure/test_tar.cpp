// The tar reader over archives written by GNU tar in each of its formats (padded to its
// 10240-byte record, or to 512 bytes), with long names, sparse and large members, and over
// damaged headers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/structure/StructureTestKit.h"
#include "tests/structure/ToolSamples.h"

namespace {

// A ustar header for a regular member of Size bytes, its size field written by Write.
Bytes Header(void (*Write)(uint8_t* Field, uint64_t Size), uint64_t Size) {
    Bytes H(512, 0);
    std::memcpy(H.data(), "member", 6);
    std::memcpy(H.data() + 100, "0000644", 7);
    Write(H.data() + 124, Size);
    H[156] = '0';
    std::memcpy(H.data() + 257,
                "ustar\0"
                "00",
                8);
    unsigned Sum = 0;
    for (size_t I = 0; I < 512; ++I) Sum += (I >= 148 && I < 156) ? ' ' : H[I];
    std::snprintf(reinterpret_cast<char*>(H.data() + 148), 8, "%06o", Sum);
    return H;
}
void Octal(uint8_t* Field, uint64_t Size) {
    std::snprintf(reinterpret_cast<char*>(Field), 12, "%011llo",
                  static_cast<unsigned long long>(Size));
}
void Base256(uint8_t* Field, uint64_t Size) {
    Field[0] = 0x80;
    for (int I = 0; I < 8; ++I) Field[11 - I] = static_cast<uint8_t>(Size >> (8 * I));
}

TEST(TarStructure, ToolArchivesEndAtTheirSize) {
    const auto Samples = ToolSamples({"tar"});
    if (Samples.empty()) GTEST_SKIP() << "no samples: tar is missing";
    for (const auto& Sample : Samples) {
        if (Sample.filename().string().find("record512") != std::string::npos) {
            // Written with 512-byte records: zeros after it read as the padding of a
            // 10240-byte record, anything else ends it exactly.
            const Bytes File = ReadWholeFile(Sample);
            EXPECT_EQ(FeedEverySplit("tar", Followed(File, 4096, 0xFF)),
                      StructureAnswer::EndsAt(File.size()));
            const uint64_t Record = (File.size() + 10239) / 10240 * 10240;
            EXPECT_EQ(FeedEverySplit("tar", Followed(File, 10240, 0)),
                      StructureAnswer::EndsAt(Record));
            continue;
        }
        ExpectEndsAtOwnSize("tar", Sample, true);
    }
}

TEST(TarStructure, HandMadeHeaders) {
    auto Archive = [](Bytes Head, size_t DataBlocks, size_t Padding) {
        Head.resize(Head.size() + 512 * DataBlocks + 1024 + Padding, 0);
        return Head;
    };
    Bytes BadSum = Header(Octal, 10);
    BadSum[0] ^= 1;
    Bytes OneZeroBlock = Header(Octal, 0);
    OneZeroBlock.resize(1024, 0);
    const Bytes Second = Header(Octal, 0);
    OneZeroBlock.insert(OneZeroBlock.end(), Second.begin(), Second.end());
    const struct {
        const char* Name;
        Bytes Data;
        StructureAnswer Expected;
    } Cases[] = {
        {"octal size, unpadded, then other data",
         [&] {
             Bytes A = Archive(Header(Octal, 700), 2, 0);
             A.resize(A.size() + 512, 0x11);
             return A;
         }(),
         StructureAnswer::EndsAt(512 * 5)},
        {"base-256 size, padded to a record",
         Followed(Archive(Header(Base256, 1000), 2, 10240 - 512 * 5), 512, 0x11),
         StructureAnswer::EndsAt(10240)},
        {"a checksum that does not match", Followed(BadSum, 2048, 0), StructureAnswer::Broken()},
        {"a member after a single zero block", Followed(OneZeroBlock, 2048, 0),
         StructureAnswer::Broken()},
        {"a size of 4 GiB", Followed(Header(Octal, uint64_t{1} << 32), 8192, 0),
         StructureAnswer::Continue()},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(FeedEverySplit("tar", Case.Data), Case.Expected);
    }
}

}  // namespace
