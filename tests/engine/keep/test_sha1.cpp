// The digest against the standard's test vectors, fed in pieces of every awkward size, the
// processor's SHA instructions against the portable form, and the system's sha1sum for a file
// read back.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/keep/Sha1.h"
#include "engine/keep/Sha1Blocks.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

namespace {

struct Vector {
    std::string Input;
    size_t Repeat;
    const char* Hex;
};

std::string Digest(const std::string& Input, size_t Repeat, size_t Piece) {
    Sha1 Hash;
    std::string All;
    for (size_t i = 0; i < Repeat; ++i) All += Input;
    for (size_t At = 0; At < All.size(); At += Piece)
        Hash.Update(All.data() + At, std::min(Piece, All.size() - At));
    return Sha1::Hex(Hash.Final());
}

TEST(Sha1, StandardVectorsWhateverThePieces) {
    const Vector Vectors[] = {
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        // 55, 56 and 64 bytes: the padding fits, just does not fit, and takes a block.
        {"a", 55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {"a", 56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {"a", 64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Vector& V : Vectors) {
        for (size_t Piece :
             {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}})
            EXPECT_EQ(Digest(V.Input, V.Repeat, Piece), V.Hex)
                << V.Repeat << " x '" << V.Input.substr(0, 8) << "' in pieces of " << Piece;
    }
}

// The vectors above go through whichever form this processor runs; the other one is checked
// here against it, block run by block run, from the same starting states.
TEST(Sha1, ProcessorInstructionsAgreeWithThePortableForm) {
    if (!Sha1InstructionsAvailable()) GTEST_SKIP() << "this processor has no SHA instructions";
    std::mt19937 Random(7);
    std::vector<uint8_t> Data(64 * 37);
    for (uint8_t& Byte : Data) Byte = static_cast<uint8_t>(Random());
    for (size_t Count : {size_t{1}, size_t{2}, size_t{37}}) {
        uint32_t Portable[5], Instructions[5];
        for (int i = 0; i < 5; ++i) Portable[i] = Instructions[i] = static_cast<uint32_t>(Random());
        Sha1BlocksPortable(Portable, Data.data(), Count);
        Sha1BlocksWithInstructions(Instructions, Data.data(), Count);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Portable[i], Instructions[i]) << Count << " blocks, word " << i;
    }
}

TEST(Sha1, FileReadBackAgreesWithSha1sum) {
    TempFolder Work;
    std::string Bytes;
    for (int i = 0; i < 3 * 1048576 + 17; ++i) Bytes += static_cast<char>(i * 31 % 251);
    std::ofstream(Work / "f.bin", std::ios::binary) << Bytes;
    std::string Hex;
    ASSERT_TRUE(Sha1OfFile(Work / "f.bin", Hex));
    const std::string Tool = CommandOutput("sha1sum '" + (Work / "f.bin") + "' | cut -c1-40");
    ASSERT_EQ(Tool.size(), 40u) << "sha1sum gave no answer";
    EXPECT_EQ(Hex, Tool);
    EXPECT_FALSE(Sha1OfFile(Work / "missing", Hex));
}

}  // namespace
