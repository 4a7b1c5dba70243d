// The RIFF chunk walk over real WAV, WebP, AIFF and AVI files (one over 10 MiB) and hand-made
// chunks: AVI continued in AVIX chunks, RF64, and sizes that cannot be.
#include <gtest/gtest.h>

#include "tests/structure/StructureSamples.h"

using namespace samples;

namespace {

// A RIFF chunk of the form with the given sub-chunks (identifier, length).
Bytes Riff(std::string_view Magic, std::string_view Form,
           std::initializer_list<std::pair<std::string_view, uint32_t>> Chunks,
           int64_t SizeAdjust = 0) {
    Writer W;
    W.Raw(Magic).Le(0, 4).Raw(Form);
    for (const auto& [Id, Length] : Chunks) W.Raw(Id).Le(Length, 4).Fill(Length + (Length & 1), 1);
    W.PatchLe(4, static_cast<uint64_t>(static_cast<int64_t>(W.Size()) - 8 + SizeAdjust), 4);
    return W.Out;
}

// Feeds Count bytes of zeros in large pieces (the inside of a huge chunk that is skipped).
StructureAnswer FeedZeros(FileStructureReader& Reader, uint64_t Count) {
    static const Bytes Zeros(1 << 20, 0);
    StructureAnswer Answer;
    while (Count > 0 && Answer.State == StructureState::Continues) {
        const size_t Piece = static_cast<size_t>(std::min<uint64_t>(Count, Zeros.size()));
        Answer = Reader.Feed(Zeros.data(), Piece);
        Count -= Piece;
    }
    return Answer;
}

}  // namespace

TEST(RiffStructure, RealFilesEndAtTheirSize) {
    const auto Files = Of({"wav", "webp", "aif", "avi"});
    ASSERT_GE(Files.size(), 6u) << "sox and ImageMagick (convert) make the RIFF and AIFF samples";
    for (const auto& File : Files) ExpectEndsAtSize("riff", File);
}

TEST(RiffStructure, HandMadeChunks) {
    const Bytes Wave = Riff("RIFF", "WAVE", {{"fmt ", 16}, {"data", 101}});
    Writer Big;
    Big.Raw("RIFX").Be(4 + 8 + 10, 4).Raw("AIFF").Raw("COMM").Be(10, 4).Fill(10);
    Writer Wide;  // RF64: the real sizes are in the ds64 chunk
    Wide.Raw("RF64").Le(0xFFFFFFFF, 4).Raw("WAVE").Raw("ds64").Le(28, 4);
    Wide.Le(4 + 36 + 8 + 64, 8).Le(64, 8).Le(16, 8).Le(0, 4).Raw("data").Le(0xFFFFFFFF, 4).Fill(64);
    Writer Huge;
    Huge.Raw("RIFF").Le(100, 4).Raw("WAVE").Raw("data").Le(0xFFFFFFF0, 4).Fill(92);
    Bytes OddSize = Riff("RIFF", "WAVE", {{"data", 3}}, -1);  // the pad byte is in no size
    ExpectAnswers(
        "riff", {
                    {"wave", Wave, StructureAnswer::EndsAt(Wave.size())},
                    {"big-endian RIFX", Big.Out, StructureAnswer::EndsAt(Big.Size())},
                    {"RF64", Wide.Out, StructureAnswer::EndsAt(Wide.Size())},
                    {"odd size and its pad byte", OddSize, StructureAnswer::EndsAt(OddSize.size())},
                    {"small AVI", Riff("RIFF", "AVI ", {{"LIST", 20}, {"idx1", 16}}),
                     StructureAnswer::EndsAt(8 + 4 + 28 + 24)},
                    {"chunk past the RIFF end", Riff("RIFF", "WAVE", {{"data", 100}}, -50), Broken},
                    {"size of 4 GiB in a chunk", Huge.Out, Broken},
                    {"zero size", Riff("RIFF", "WAVE", {}, -4), Broken},
                    {"unprintable chunk identifier",
                     Riff("RIFF", "WAVE", {{"\x01\x02\x03\x04", 4}}), Broken},
                    {"truncated", Bytes(Wave.begin(), Wave.end() - 1), Continues},
                });
}

TEST(RiffStructure, LargeAviGoesOnIntoAvixChunks) {
    // A first RIFF chunk of 300 MiB, mostly one "movi" list skipped whole, then an AVIX chunk.
    const uint64_t Movi = 300ull << 20;
    Writer Head;
    Head.Raw("RIFF").Le(4 + 8 + 20 + 8 + Movi, 4).Raw("AVI ").Raw("LIST").Le(20, 4).Fill(20);
    Head.Raw("LIST").Le(Movi, 4);
    Writer Avix;
    Avix.Raw("RIFF").Le(4 + 8 + 100, 4).Raw("AVIX").Raw("LIST").Le(100, 4).Fill(100);
    const uint64_t End = Head.Size() + Movi + Avix.Size();

    auto Reader = MakeFileStructureReader("riff");
    ASSERT_NE(Reader, nullptr);
    EXPECT_EQ(Reader->Feed(Head.Out.data(), Head.Size()), Continues);
    EXPECT_EQ(FeedZeros(*Reader, Movi), Continues);
    EXPECT_EQ(Reader->Feed(Avix.Out.data(), Avix.Size()), Continues);  // an AVIX may follow
    const Bytes Zeros(512, 0);
    EXPECT_EQ(Reader->Feed(Zeros.data(), Zeros.size()), StructureAnswer::EndsAt(End));
}
