// What readers claim from a file's first bytes, and how soon they give up on bytes that are
// not their format. A claim is the length a file has at least by what its header names (a
// member's size, a page count, a sector listed), so that the scan breaks a file whose claim
// the drive cannot hold. Giving up: a file cut short and followed by other data (zeros, text,
// random bytes) is answered Broken, or ended, within the bound the reader states for itself,
// the same whatever the split of the bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "engine/structure/FileStructure.h"
#include "tests/structure/StructureTestKit.h"
#include "tests/structure/ToolSamples.h"

namespace {

void PutLe(Bytes& Out, size_t At, uint64_t Value, int Width) {
    for (int I = 0; I < Width; ++I)
        Out[At + static_cast<size_t>(I)] = static_cast<uint8_t>(Value >> (8 * I));
}
void PutBe(Bytes& Out, size_t At, uint64_t Value, int Width) {
    for (int I = 0; I < Width; ++I)
        Out[At + static_cast<size_t>(I)] = static_cast<uint8_t>(Value >> (8 * (Width - 1 - I)));
}

constexpr uint64_t Big = uint64_t{1} << 28;  // 256 MiB

// A ZIP local header of a stored member of Big bytes, named "a".
Bytes ZipMember() {
    Bytes Out(31, 0);
    std::memcpy(Out.data(), "PK\x03\x04", 4);
    Out[4] = 20;
    PutLe(Out, 18, Big, 4);
    PutLe(Out, 22, Big, 4);
    PutLe(Out, 26, 1, 2);
    Out[30] = 'a';
    return Out;
}

// A tar header of a member of Big bytes.
Bytes TarMember() {
    Bytes Out(512, 0);
    Out[0] = 'a';
    std::memcpy(Out.data() + 100, "0000644", 7);
    std::memcpy(Out.data() + 124, "02000000000", 11);  // Big in octal
    std::memcpy(Out.data() + 136, "00000000000", 11);
    Out[156] = '0';
    std::memcpy(Out.data() + 257, "ustar", 6);
    std::memcpy(Out.data() + 263, "00", 2);
    std::memset(Out.data() + 148, ' ', 8);
    unsigned Sum = 0;
    for (uint8_t B : Out) Sum += B;
    const std::string Checksum = [Sum] {
        char Text[8];
        std::snprintf(Text, sizeof Text, "%06o", Sum);
        return std::string(Text);
    }();
    std::memcpy(Out.data() + 148, Checksum.c_str(), 7);
    return Out;
}

// A 7z signature header whose header database of 100 bytes lies Big bytes after it.
Bytes SevenZipStart() {
    Bytes Out(32, 0);
    const uint8_t Signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    std::memcpy(Out.data(), Signature, 6);
    Out[7] = 4;
    PutLe(Out, 12, Big, 8);
    PutLe(Out, 20, 100, 8);
    PutLe(Out, 8, crc32(0, Out.data() + 12, 20), 4);
    return Out;
}

// An SQLite header of 65536 pages of 4096 bytes, its page count current.
Bytes SqliteHeader() {
    Bytes Out(100, 0);
    std::memcpy(Out.data(), "SQLite format 3", 16);
    PutBe(Out, 16, 4096, 2);
    Out[18] = Out[19] = 1;
    Out[21] = 64;
    Out[22] = Out[23] = 32;
    PutBe(Out, 24, 7, 4);
    PutBe(Out, 28, 65536, 4);
    PutBe(Out, 92, 7, 4);
    return Out;
}

// An OLE header (512-byte sectors) with one FAT sector, listed as sector 5000.
Bytes OleHeader() {
    Bytes Out(512, 0xFF);
    const uint8_t Magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(Out.data(), Magic, 8);
    std::memset(Out.data() + 8, 0, 68);
    PutLe(Out, 24, 0x3E, 2);
    PutLe(Out, 26, 3, 2);
    PutLe(Out, 28, 0xFFFE, 2);
    PutLe(Out, 30, 9, 2);
    PutLe(Out, 32, 6, 2);
    PutLe(Out, 44, 1, 4);
    PutLe(Out, 48, 1, 4);
    PutLe(Out, 56, 4096, 4);
    PutLe(Out, 60, 0xFFFFFFFE, 4);
    PutLe(Out, 68, 0xFFFFFFFE, 4);
    PutLe(Out, 72, 0, 4);
    PutLe(Out, 76, 5000, 4);
    return Out;
}

// An Ogg page that begins a stream, with one segment of 255 bytes.
Bytes OggPage() {
    Bytes Out(28, 0);
    std::memcpy(Out.data(), "OggS", 4);
    Out[5] = 2;
    PutLe(Out, 14, 0x1234, 4);
    Out[26] = 1;
    Out[27] = 255;
    return Out;
}

TEST(Claims, HeadersClaimTheLengthTheyName) {
    const struct {
        const char* Structure;
        Bytes Start;
        uint64_t Claim;
    } Cases[] = {
        {"zip", ZipMember(), 31 + Big},
        {"tar", TarMember(), 512 + Big},
        {"7z", SevenZipStart(), 32 + Big + 100},
        {"sqlite", SqliteHeader(), 4096 * 65536ull},
        {"ole", OleHeader(), (5000 + 2) * 512ull},
        {"ogg", OggPage(), 28 + 255},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Structure);
        // The same claim whether the header came at once or byte by byte.
        auto Whole = MakeFileStructureReader(Case.Structure);
        ASSERT_NE(Whole, nullptr);
        ASSERT_EQ(Whole->Feed(Case.Start.data(), Case.Start.size()), StructureAnswer::Continue());
        EXPECT_EQ(Whole->Claimed(), Case.Claim);
        auto Bytewise = MakeFileStructureReader(Case.Structure);
        for (uint8_t B : Case.Start) ASSERT_EQ(Bytewise->Feed(&B, 1), StructureAnswer::Continue());
        EXPECT_EQ(Bytewise->Claimed(), Case.Claim);
    }
}

// Filler that is plainly no file of these formats: zeros, text (no zero byte in it, so it
// passes for GIF sub-blocks), random bytes (compressed data of other files).
enum class Filler { Zeros, Text, Random };

Bytes Fill(Filler Kind, size_t Size) {
    Bytes Out(Size, 0);
    if (Kind == Filler::Text) {
        const std::string Words = "the quick brown fox jumps over the lazy dog; ";
        for (size_t I = 0; I < Size; ++I) Out[I] = static_cast<uint8_t>(Words[I % Words.size()]);
    } else if (Kind == Filler::Random) {
        std::mt19937 Random(15);
        for (auto& B : Out) B = static_cast<uint8_t>(Random());
    }
    return Out;
}

// The same final answer in pieces of 512, 1000 and 4096 bytes and all at once (pieces of one
// byte take too long over megabytes of filler); Continues when none came.
StructureAnswer FeedSplits(std::string_view Structure, const Bytes& Data) {
    const StructureAnswer Sectors = FeedInPieces(Structure, Data, 512);
    for (size_t Piece : {size_t{1000}, size_t{4096}, Data.size() + 1}) {
        const StructureAnswer Other = FeedInPieces(Structure, Data, Piece);
        EXPECT_EQ(Other, Sectors) << Structure << " fed in pieces of " << Piece;
    }
    return Sectors;
}

// Each real file cut in the middle, then filler: the reader gives up within the rest of what
// the file claimed (at most its own size) and its bound past that, or ends there (where what
// follows the cut is only data, as a TIFF's strips, its claim is all it has; zeros may be
// records or an end of its format). Readers that follow only a length written at the start
// (BMP, ICO, SQLite) or wait for a keyword inside a stream (PDF) are not here, nor ZIP
// members sized by a descriptor, searched for up to 4 GiB.
TEST(Evidence, CutFilesFollowedByOtherDataGiveUpWithinTheirBound) {
    const struct {
        const char* Structure;
        const char* Extension;
        size_t Bound;  // bytes past the rest of the file
    } Families[] = {
        {"zip", "zip", 64 * 1024},
        {"gzip", "gz", 4 * 1024 * 1024 + 1},
        {"bzip2", "bz2", 4 * 1024 * 1024 + 1},
        {"xz", "xz", 64 * 1024 + 6},
        {"png", "png", 12},
        {"gif", "gif", 0},             // the picture's own bound: 3 bytes a pixel
        {"tar", "tar", 1024 + 10240},  // two zero blocks and the record's padding end it
        {"ogg", "ogg", 65307},
        {"ole", "doc", 4096},
        {"elf", "elf", 4096},
        {"tiff", "tif", 4096},
        {"7z", "7z", 0},  // the header database's CRC, where the start header puts it
    };
    bool AnySample = false;
    for (const auto& Family : Families) {
        for (const auto& Sample : ToolSamples({Family.Extension})) {
            const Bytes Whole = ReadWholeFile(Sample);
            if (std::string_view(Family.Structure) == "zip" && (Whole[6] & 8) != 0) continue;
            AnySample = true;
            size_t Bound = Family.Bound;
            if (std::string_view(Family.Structure) == "gif")
                Bound = 3 * (size_t{Whole[6]} | Whole[7] << 8) * (Whole[8] | Whole[9] << 8) + 1024;
            for (Filler Kind : {Filler::Zeros, Filler::Text, Filler::Random}) {
                SCOPED_TRACE(Sample.filename().string() + " filler " +
                             std::to_string(static_cast<int>(Kind)));
                Bytes Cut(Whole.begin(),
                          Whole.begin() + static_cast<std::ptrdiff_t>(Whole.size() / 2));
                const Bytes After = Fill(Kind, Whole.size() - Cut.size() + Bound);
                Cut.insert(Cut.end(), After.begin(), After.end());
                const StructureAnswer Answer = FeedSplits(Family.Structure, Cut);
                EXPECT_NE(Answer.State, StructureState::Continues);
                if (Answer.State == StructureState::Ends) {
                    // Within the file, or within the zeros its format may end with.
                    EXPECT_LE(Answer.Length, Whole.size() + (Kind == Filler::Zeros ? Bound : 0));
                }
            }
        }
    }
    if (!AnySample) GTEST_SKIP() << "no samples could be made";
}

// A GIF picture of 2 x 2 pixels takes at most 15 bytes of codes: text after its first
// sub-block is given up on, though it reads as sub-blocks for ever.
TEST(Evidence, GifPictureCodesAreBoundedByItsPixels) {
    Bytes Gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0};
    Gif.insert(Gif.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 4, 1, 2, 3, 4});
    const Bytes Text = Fill(Filler::Text, 4096);
    Bytes Followed = Gif;
    Followed.insert(Followed.end(), Text.begin(), Text.end());
    EXPECT_EQ(FeedEverySplit("gif", Followed).State, StructureState::Broken);
    // Whole, it ends at its trailer.
    Gif.insert(Gif.end(), {0, 0x3B});
    EXPECT_EQ(FeedEverySplit("gif", Gif), StructureAnswer::EndsAt(Gif.size()));
}

// A deflate block that never ends: fixed codes of the literal 0 (0011 0000), one after the
// other, which zlib decodes for ever. The reader gives up 4 MiB into the block.
TEST(Evidence, GzipGivesUpOnADeflateBlockLongerThanAnyEncoderWrites) {
    Bytes Gzip = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    std::vector<bool> Bits = {true, true, false};  // last block, fixed codes (01, low bit first)
    const size_t Size = 5 * 1024 * 1024;
    uint64_t Register = 0;
    int Held = 0;
    auto Put = [&](bool Bit) {
        Register |= uint64_t{Bit} << Held;
        if (++Held == 8) {
            Gzip.push_back(static_cast<uint8_t>(Register));
            Register = 0;
            Held = 0;
        }
    };
    for (bool Bit : Bits) Put(Bit);
    while (Gzip.size() < Size)
        for (bool Bit : {false, false, true, true, false, false, false, false}) Put(Bit);
    EXPECT_EQ(FeedSplits("gzip", Gzip).State, StructureState::Broken);
    // Cut before the bound, it still goes on.
    Gzip.resize(4 * 1024 * 1024);
    EXPECT_EQ(FeedSplits("gzip", Gzip).State, StructureState::Continues);
}

}  // namespace
