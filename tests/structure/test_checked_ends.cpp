// Checked and unchecked ends: an end counts as checked only where what the reader read at the
// end agrees with the file's own references (a PDF's startxref, a ZIP's central directory, a
// chain of chunk lengths up to a trailer); a marker alone (JPEG's EOI, bzip2's end magic, an
// xz footer found by searching) or a length written at the start alone (RIFF, OLE's allocation
// table) leaves it unchecked. Also the lengths a reader claims while it goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/structure/FileStructure.h"
#include "tests/structure/StructureTestKit.h"
#include "tests/structure/ToolSamples.h"

namespace {

Bytes Text(const std::string& Text) {
    return Bytes(Text.begin(), Text.end());
}

// Feeds Data and then zeros in sectors to a new reader of Structure; answers whether it ended
// and whether that end was checked.
struct EndSeen {
    bool Ended = false;
    bool Checked = false;
};
EndSeen FeedToEnd(std::string_view Structure, const Bytes& Data) {
    const Bytes Padded = Followed(Data, 4096, 0);
    auto Reader = MakeFileStructureReader(Structure);
    EXPECT_NE(Reader, nullptr);
    if (!Reader) return {};
    for (size_t At = 0; At < Padded.size(); At += 512) {
        const StructureAnswer Answer =
            Reader->Feed(Padded.data() + At, std::min<size_t>(512, Padded.size() - At));
        if (Answer.State == StructureState::Ends) return {true, Reader->EndChecked()};
        if (Answer.State == StructureState::Broken) return {};
    }
    return {};
}

TEST(CheckedEnds, ToolFilesEndCheckedWhereTheirFormatCrossReferences) {
    const struct {
        const char* Structure;
        const char* Extension;
        bool Checked;
    } Families[] = {
        {"pdf", "pdf", true},    {"zip", "zip", true},  {"png", "png", true},
        {"gzip", "gz", true},    {"xz", "xz", false},   {"ogg", "ogg", true},
        {"riff", "wav", false},  {"ole", "doc", false}, {"jpeg", "jpg", false},
        {"bzip2", "bz2", false}, {"tar", "tar", false}, {"mp3", "mp3", false},
        {"flac", "flac", true},
    };
    bool AnySample = false;
    for (const auto& Family : Families) {
        for (const auto& Sample : ToolSamples({Family.Extension})) {
            AnySample = true;
            SCOPED_TRACE(Sample.filename().string());
            const EndSeen Seen = FeedToEnd(Family.Structure, ReadWholeFile(Sample));
            ASSERT_TRUE(Seen.Ended);
            EXPECT_EQ(Seen.Checked, Family.Checked);
        }
    }
    if (!AnySample) GTEST_SKIP() << "no samples could be made";
}

// A program stream's end is checked by its end code reached through the chain of packs and
// packets from the first pack; ffmpeg writes none, and its streams end unchecked where the
// packs stop.
TEST(CheckedEnds, ProgramStreamsEndCheckedOnlyAtTheirEndCode) {
    const Bytes EndCode = {0x00, 0x00, 0x01, 0xB9};
    const auto Samples = ToolSamples({"mpg"});
    if (Samples.empty()) GTEST_SKIP() << "no samples could be made";
    for (const auto& Sample : Samples) {
        SCOPED_TRACE(Sample.filename().string());
        const Bytes File = ReadWholeFile(Sample);
        const EndSeen Seen = FeedToEnd("mpegps", File);
        ASSERT_TRUE(Seen.Ended);
        EXPECT_EQ(Seen.Checked, std::equal(EndCode.begin(), EndCode.end(), File.end() - 4));
    }
}

// Hand-made files where one cross-reference is off: they still end at their marker, unchecked.
TEST(CheckedEnds, ReferencesThatDisagreeLeaveTheEndUnchecked) {
    const std::string PdfBody =
        "%PDF-1.4\n1 0 obj\n<<>>\nendobj\nxref\n0 1\n0000000000 65535 f "
        "\ntrailer\n<< /Size 1 >>\nstartxref\n";
    const std::string Xref = std::to_string(PdfBody.find("xref"));
    const std::string Beside = std::to_string(PdfBody.find("xref") - 1);
    // A cross-reference stream object right after the 9 bytes of "%PDF-1.5\n".
    const std::string StreamPdf =
        "%PDF-1.5\n7 0 obj\n<< /Type /XRef /Size 1 /W [1 1 1] /Length 3 >>\nstream\nabc\n"
        "endstream\nendobj\nstartxref\n";
    const struct {
        const char* Name;
        const char* Structure;
        Bytes Data;
        bool Checked;
    } Cases[] = {
        {"startxref at the xref table", "pdf", Text(PdfBody + Xref + "\n%%EOF\n"), true},
        {"startxref beside the xref table", "pdf", Text(PdfBody + Beside + "\n%%EOF\n"), false},
        {"no startxref", "pdf", Text("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n"), false},
        {"startxref at a cross-reference stream", "pdf", Text(StreamPdf + "9\n%%EOF\n"), true},
        {"startxref at another object", "pdf", Text(StreamPdf + "10\n%%EOF\n"), false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const EndSeen Seen = FeedToEnd(Case.Structure, Case.Data);
        ASSERT_TRUE(Seen.Ended);
        EXPECT_EQ(Seen.Checked, Case.Checked);
    }
}

// A ZIP whose central directory names its one member at the wrong offset still ends at its end
// record, but unchecked.
TEST(CheckedEnds, ZipDirectoryNamingAnotherOffsetLeavesTheEndUnchecked) {
    const auto Samples = ToolSamples({"zip"});
    if (Samples.empty()) GTEST_SKIP() << "no .zip samples";
    Bytes Zip = ReadWholeFile(Samples.front());
    // The first central directory entry: its local header offset is at byte 42.
    const uint8_t Central[4] = {'P', 'K', 1, 2};
    const auto At = std::search(Zip.begin(), Zip.end(), Central, Central + 4);
    ASSERT_NE(At, Zip.end());
    ASSERT_TRUE(FeedToEnd("zip", Zip).Checked);
    At[42] = static_cast<uint8_t>(At[42] + 1);
    const EndSeen Seen = FeedToEnd("zip", Zip);
    EXPECT_TRUE(Seen.Ended);
    EXPECT_FALSE(Seen.Checked);
}

// Outside stream bodies, a megabyte without any PDF keyword is no PDF: Broken, in every split.
TEST(CheckedEnds, PdfGivesUpAfterAMegabyteWithoutKeywords) {
    Bytes Pdf = Text("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n");
    const Bytes Other = Followed(Pdf, (1 << 20) + 100, 'x');
    EXPECT_EQ(FeedEverySplit("pdf", Other).State, StructureState::Broken);
    // Inside a stream body it waits for "endstream".
    const Bytes InStream =
        Followed(Text("%PDF-1.4\n1 0 obj\n<< /Length 5 >>\nstream\n"), (1 << 20) + 100, 'x');
    EXPECT_EQ(FeedEverySplit("pdf", InStream).State, StructureState::Continues);
}

// A length field that the reader follows is claimed while it goes on, so that the scan can
// tell a file too long for the drive.
TEST(CheckedEnds, ReadersClaimTheLengthTheyFollow) {
    Bytes Png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    Png.resize(33, 0);
    const Bytes Chunk = {0x10, 0, 0, 0, 'I', 'D', 'A', 'T'};  // 256 MiB of data
    Png.insert(Png.end(), Chunk.begin(), Chunk.end());
    auto Reader = MakeFileStructureReader("png");
    ASSERT_EQ(Reader->Feed(Png.data(), Png.size()), StructureAnswer::Continue());
    EXPECT_EQ(Reader->Claimed(), 41u + (uint64_t{1} << 28) + 4);
}

}  // namespace
