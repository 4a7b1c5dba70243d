// Files cut at their end: real files of a format whose catalogue entry names its structure
// (FileEnd), each followed by other data, scanned by marrowind-scan. By default each comes back
// exact; with --whole-sectors, without FileEnd, or with a FileEnd the scanner does not know, each
// comes back as before, in whole sectors up to the next header, with the same log.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/structure/FileStructure.h"
#include "tests/cli/ScannerProcess.h"

namespace {

struct CutFixture {
    const char* Structure;  // the FileEnd name
    const char* Extension;
    const char* ScanBytes;
    const char* Command;  // makes sample.<Extension> in the current folder
};

const CutFixture Fixtures[] = {
    {"jpeg", "jpg", "0=#$FF,1=#$D8,2=#$FF",
     "convert -size 64x48 gradient:red-blue -quality 85 sample.jpg"},
    {"png", "png", "0=#$89,1=#$50,2=#$4E,3=#$47",
     "convert -size 64x48 gradient:green-yellow sample.png"},
    {"gif", "gif", "0=#$47,1=#$49,2=#$46,3=#$38", "convert -size 40x30 xc:orange sample.gif"},
    {"zip", "zip", "0=#$50,1=#$4B,2=#$03,3=#$04",
     "seq 1 3000 > numbers.txt && zip -q sample.zip numbers.txt"},
    {"gzip", "gz", "0=#$1F,1=#$8B,2=#$08", "seq 1 5000 | gzip -n > sample.gz"},
};

using Bytes = std::vector<unsigned char>;

constexpr size_t SectorSize = 512;

// Filler that no fixture's header matches: letters in a pattern that shifts every sector.
void AddFiller(Bytes& Image, size_t Count) {
    for (size_t i = 0; i < Count; ++i) {
        const size_t At = Image.size();
        Image.push_back(static_cast<unsigned char>('a' + (At / SectorSize + At) % 26));
    }
}

size_t RoundUp(size_t Size) {
    return (Size + SectorSize - 1) / SectorSize * SectorSize;
}

std::string Catalogue(const CutFixture& Fixture, const std::string& FileEndLine) {
    return std::string("[options]\r\nformats_list=Sample\r\n\r\n[Sample]\r\nCategory=Test\r\n") +
           "Order=1\r\nFileExtension=" + Fixture.Extension +
           "\r\nFilePrefix=cut\r\nSearch=1\r\nScanBytes=" + Fixture.ScanBytes + "\r\n" +
           FileEndLine;
}

void WriteBytes(const std::string& Path, const Bytes& Content) {
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Content.data()),
               static_cast<std::streamsize>(Content.size()));
}

class ScannerCut : public testing::TestWithParam<CutFixture> {
protected:
    void SetUp() override {
        // The saved settings of whoever runs the tests must not change the defaults.
        setenv("XDG_CONFIG_HOME", (Work / "config").c_str(), 1);
        const CutFixture& Fixture = GetParam();
        if (!Shell("cd '" + Work.Path() + "' && " + Fixture.Command))
            GTEST_SKIP() << "cannot make the sample: " << Fixture.Command;
        Sample = FileBytes(Work / (std::string("sample.") + Fixture.Extension));
        ASSERT_FALSE(Sample.empty());
        // One sector of filler, the sample and filler after it in its last sector and two
        // sectors more, then the sample again and filler to the image's end.
        AddFiller(Image, SectorSize);
        First = Image.size();
        Image.insert(Image.end(), Sample.begin(), Sample.end());
        AddFiller(Image, RoundUp(Image.size()) - Image.size() + 2 * SectorSize);
        Second = Image.size();
        Image.insert(Image.end(), Sample.begin(), Sample.end());
        AddFiller(Image, RoundUp(Image.size()) - Image.size() + 3 * SectorSize);
        WriteBytes(Work / "card.img", Image);
    }

    // Scans the image with the catalogue text; the recovered files, in name order.
    std::vector<Bytes> Scan(const std::string& CatalogueText, bool WholeSectors,
                            std::vector<std::string>& Lines) {
        const std::string Run = "run" + std::to_string(++Runs);
        std::ofstream(Work / (Run + ".ini"), std::ios::binary) << CatalogueText;
        std::vector<std::string> Args = {"--catalogue", Work / (Run + ".ini"), Work / "card.img",
                                         Work / Run};
        if (WholeSectors) Args.insert(Args.begin(), "--whole-sectors");
        const ScanResult Result = RunScanner(Args, Logs.Path());
        EXPECT_EQ(Result.Exit, 0) << Result.Errors;
        Lines = Result.Lines;
        // The image's drive letter depends on the drives the machine has at the time (other
        // tests attach loop devices meanwhile); the runs are compared without it.
        const std::string Start = "Recovery started. Current disk ";
        for (std::string& Line : Lines)
            if (Line.rfind(Start, 0) == 0 && Line.size() > Start.size()) Line[Start.size()] = '?';
        std::vector<Bytes> Files;
        for (const std::string& Name : RecoveredFiles(Work / Run))
            Files.push_back(FileBytes(Work / Run + "/" + Name));
        return Files;
    }

    // The files as whole sectors: each from its header to the next header or the image's end.
    std::vector<Bytes> WholeSectorFiles() const {
        const auto At = [&](size_t Offset) {
            return Image.begin() + static_cast<std::ptrdiff_t>(Offset);
        };
        return {Bytes(At(First), At(Second)), Bytes(At(Second), Image.end())};
    }

    WorkFolder Work;
    WorkFolder Logs;
    Bytes Sample, Image;
    size_t First = 0, Second = 0;
    int Runs = 0;
};

TEST_P(ScannerCut, WithoutAKnownFileEndFilesRunToTheNextHeaderAsBefore) {
    const CutFixture& Fixture = GetParam();
    std::vector<std::string> Plain, Unknown, Whole;
    EXPECT_EQ(Scan(Catalogue(Fixture, ""), false, Plain), WholeSectorFiles());
    EXPECT_EQ(Scan(Catalogue(Fixture, "FileEnd=no-such-structure\r\n"), false, Unknown),
              WholeSectorFiles());
    EXPECT_EQ(
        Scan(Catalogue(Fixture, std::string("FileEnd=") + Fixture.Structure + "\r\n"), true, Whole),
        WholeSectorFiles());
    ASSERT_EQ(Plain.size(), 4u);
    EXPECT_EQ(Plain[1], std::string("Recovering file: cut1.") + Fixture.Extension + "...");
    EXPECT_EQ(Plain[3], "Recovery finished.");
    EXPECT_EQ(Unknown, Plain);
    EXPECT_EQ(Whole, Plain);
}

TEST_P(ScannerCut, KnownFileEndCutsEachFileAtItsEnd) {
    const CutFixture& Fixture = GetParam();
    if (!MakeFileStructureReader(Fixture.Structure))
        GTEST_SKIP() << "this build has no reader of the '" << Fixture.Structure
                     << "' structure: cutting is not checked";
    std::vector<std::string> Cut, Whole;
    const std::string Text =
        Catalogue(Fixture, std::string("FileEnd=") + Fixture.Structure + "\r\n");
    EXPECT_EQ(Scan(Text, false, Cut), (std::vector<Bytes>{Sample, Sample}));
    EXPECT_EQ(Scan(Text, true, Whole), WholeSectorFiles());
    EXPECT_EQ(Cut, Whole);
}

// The first copy cut short (its second half overwritten, as on a card used again): the whole
// copy after it still comes back exact.
TEST_P(ScannerCut, FileCutShortDoesNotHideTheWholeOneAfterIt) {
    const CutFixture& Fixture = GetParam();
    if (!MakeFileStructureReader(Fixture.Structure))
        GTEST_SKIP() << "this build has no reader of the '" << Fixture.Structure << "' structure";
    Image.resize(SectorSize);
    First = Image.size();
    Image.insert(Image.end(), Sample.begin(),
                 Sample.begin() + static_cast<std::ptrdiff_t>(Sample.size() / 2));
    AddFiller(Image, RoundUp(Image.size()) - Image.size());
    Second = Image.size();
    Image.insert(Image.end(), Sample.begin(), Sample.end());
    AddFiller(Image, RoundUp(Image.size()) - Image.size() + 3 * SectorSize);
    WriteBytes(Work / "card.img", Image);

    std::vector<std::string> Lines;
    const std::vector<Bytes> Files = Scan(
        Catalogue(Fixture, std::string("FileEnd=") + Fixture.Structure + "\r\n"), false, Lines);
    // The cut copy is a file of its own unless its first sector already breaks its structure
    // (then it is taken for a false match, as before).
    ASSERT_FALSE(Files.empty());
    EXPECT_LE(Files.size(), 2u);
    EXPECT_EQ(Files.back(), Sample);
}

INSTANTIATE_TEST_SUITE_P(Structures, ScannerCut, testing::ValuesIn(Fixtures),
                         [](const testing::TestParamInfo<CutFixture>& Info) {
                             return std::string(Info.param.Structure);
                         });

}  // namespace
