/*
 * Checks the format catalogue and its file: format defaults, the split of a script into lines and
 * entries, the list's sort and extraction, and loading and saving the INI-style file. The fixture
 * gives each test its own temporary folder and reads and writes the file there byte for byte.
 * Loaded reads the file into a copy separate from the global DataStorage. Tests that go through
 * FileTypesStart and FileTypesStop use the global storage, which FileTypesStop leaves null and
 * TearDown deletes if a test ends before stopping. Saving is expected only when Modified is set;
 * it writes CRLF lines, keeps keys and sections it does not own, and encodes script line breaks as
 * %$.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/FileDetection.h"
#include "catalogue/FileTypes.h"

namespace fs = std::filesystem;

namespace {

class CatalogueFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name in the folder name keep parallel runs and separate tests
        // apart, and remove_all first clears anything left by an earlier run.
        Folder = fs::temp_directory_path() /
                 ("marrowind-catalogue-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        File = (Folder / "marrowind.ini").string();
    }
    void TearDown() override {
        delete DataStorage;
        DataStorage = nullptr;
        fs::remove_all(Folder);
    }
    // Binary mode keeps \r and \n exactly as written, so each test controls the line endings the
    // loader sees.
    void Write(const std::string& Text) { std::ofstream(File, std::ios::binary) << Text; }
    std::string Read() const {
        // Read in binary too, so the saved CRLF bytes can be compared exactly.
        std::ifstream In(File, std::ios::binary);
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    }
    // Loads into a fresh local storage, so a saved file can be checked without touching the global
    // DataStorage.
    TDataStorage Loaded() const {
        TDataStorage Storage;
        Storage.FileName = File;
        Storage.Load();
        return Storage;
    }
    static std::vector<std::string> Titles(const TDataStorage& Storage) {
        std::vector<std::string> Result;
        for (int I = 0; I < Storage.Formats.Count(); ++I)
            Result.push_back(Storage.Formats[I]->Title);
        return Result;
    }
    // Add returns the pointer to the format it now owns, so callers can set further fields on it.
    static TFormat* AddFormat(TDataStorage& Storage, const std::string& Title, int32_t Order = 0) {
        auto Format = std::make_unique<TFormat>();
        Format->Title = Title;
        Format->Order = Order;
        return Storage.Formats.Add(std::move(Format));
    }

    fs::path Folder;
    std::string File;
};

TEST(Format, NewFormatHasTheCatalogueDefaults) {
    TFormat F;
    EXPECT_EQ(F.Category, "Miscelaneous");
    EXPECT_EQ(F.Title, "Untitled");
    EXPECT_EQ(F.Order, 0);
    EXPECT_EQ(F.FileExtension, "UNKNOWN");
    EXPECT_EQ(F.TypeDescription, "");
    EXPECT_EQ(F.FilePrefix, "file");
    EXPECT_FALSE(F.Search);
    EXPECT_EQ(F.ScanBytes, "");
    EXPECT_EQ(F.LineCount, 0);
}

// LineCount stays 0 until Prepare. Prepare strips the script's outer whitespace and splits lines
// at \r\n, \n or \r; \n\r counts as two breaks and leaves an empty line. Entries split at commas
// keep their inner spaces, and one trailing comma is dropped while a second gives an empty entry.
TEST(Format, LinesAndEntriesOfAScript) {
    using Entries = std::vector<std::vector<std::string>>;
    struct Case {
        std::string Script;
        Entries Lines;
    } Cases[] = {
        {"", {}},
        {" \r\n\t ", {}},
        {"0=#1", {{"0=#1"}}},
        {"\r\n\r\n 0=#1,1=#2 \r\n\r\n", {{"0=#1", "1=#2"}}},
        {"a\r\n\r\nb", {{"a"}, {}, {"b"}}},
        {"a\nb\rc\r\nd\n\re", {{"a"}, {"b"}, {"c"}, {"d"}, {}, {"e"}}},
        {"0=#1,", {{"0=#1"}}},
        {"0=#1,,", {{"0=#1", ""}}},
        {",", {{""}}},
        {"a,,b", {{"a", "", "b"}}},
        {" 0 = # 1 , 1=#2", {{"0 = # 1 ", " 1=#2"}}},
    };
    for (const Case& C : Cases) {
        TFormat F;
        F.ScanBytes = C.Script;
        EXPECT_EQ(F.LineCount, 0);
        F.Prepare();
        ASSERT_EQ(F.LineCount, static_cast<int32_t>(C.Lines.size())) << C.Script;
        EXPECT_EQ(F.CountLines(), F.LineCount);
        for (int32_t L = 0; L < F.LineCount; ++L)
            EXPECT_EQ(F.GetLineEntries(L), C.Lines[static_cast<size_t>(L)]) << C.Script;
    }
}

// Equal orders do not keep list position. Two or three ties come back reversed, but in 1,0,1,0 the
// zeros come back as d,b while the ones stay a,c. The extreme values sort as plain integers.
TEST(FormatsList, SortByOrderArrangesTiesAsTheListQuicksort) {
    // Each case: Orders of formats named a, b, c, ... and the names after the sort.
    struct Case {
        std::vector<int32_t> Orders;
        std::string Sorted;
    } Cases[] = {
        {{}, ""},
        {{7}, "a"},
        {{0, 0}, "ba"},
        {{0, 0, 0}, "cba"},
        {{1, 0, 1, 0}, "dbac"},
        {{3, 1, 2}, "bca"},
        {{2147483647, -2147483647 - 1, 0}, "bca"},
    };
    for (const Case& C : Cases) {
        TFormatsList List;
        for (size_t I = 0; I < C.Orders.size(); ++I) {
            auto F = std::make_unique<TFormat>();
            F->Title = std::string(1, static_cast<char>('a' + I));
            F->Order = C.Orders[I];
            List.Add(std::move(F));
        }
        List.SortByOrder();
        std::string Names;
        for (int I = 0; I < List.Count(); ++I) Names += List[I]->Title;
        EXPECT_EQ(Names, C.Sorted);
    }
}

// Extract removes the format and passes ownership to the caller. A pointer no longer in the list
// gives null.
TEST(FormatsList, ExtractHandsTheFormatBack) {
    TFormatsList List;
    TFormat* A = List.Add(std::make_unique<TFormat>());
    TFormat* B = List.Add(std::make_unique<TFormat>());
    std::unique_ptr<TFormat> Taken = List.Extract(A);
    EXPECT_EQ(Taken.get(), A);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List[0], B);
    EXPECT_EQ(List.Extract(A), nullptr);
}

// Titles in formats_list split at commas, and quotes hold a title with a space. The entries
// options, blank and ; are dropped, while a title without a section still gets a default format.
// Sections and keys are found regardless of letter case. In ScanBytes %$ becomes a line break and
// any other % stays.
TEST_F(CatalogueFile, LoadReadsEveryFieldAndFallsBackToDefaults) {
    Write(
        "[options]\r\n"
        "formats_list=JPEG,\"Word document\",NoSection,options, ; ,Odd,JPEG\r\n"
        "[JPEG]\r\n"
        "Category=Pictures\r\nOrder=10\r\nFileExtension=jpg\r\nTypeDescription=JPEG image\r\n"
        "FilePrefix=photo\r\nSearch=1\r\nScanBytes=0=#$FF,1=#$D8%$0=#x89\r\n"
        "[word document]\r\n"
        "order=$10\r\nsearch=2\r\nscanbytes=a%%$b%\r\n"
        "[Odd]\r\n"
        "Order=ten\r\nSearch=yes\r\nFileExtension=\r\n");
    TDataStorage S = Loaded();
    // Loading alone leaves the catalogue unmodified.
    EXPECT_FALSE(S.Modified);
    ASSERT_EQ(Titles(S),
              (std::vector<std::string>{"JPEG", "Word document", "NoSection", "Odd", "JPEG"}));
    const TFormat& Jpeg = *S.Formats[0];
    EXPECT_EQ(Jpeg.Category, "Pictures");
    EXPECT_EQ(Jpeg.Order, 10);
    EXPECT_EQ(Jpeg.FileExtension, "jpg");
    EXPECT_EQ(Jpeg.TypeDescription, "JPEG image");
    EXPECT_EQ(Jpeg.FilePrefix, "photo");
    EXPECT_TRUE(Jpeg.Search);
    EXPECT_EQ(Jpeg.ScanBytes, "0=#$FF,1=#$D8\r\n0=#x89");
    const TFormat& Word = *S.Formats[1];
    // Order=$10 reads as hex 16 and Search=2 counts as on, while Order=ten and Search=yes fall
    // back to 0 and off.
    EXPECT_EQ(Word.Order, 16);
    EXPECT_TRUE(Word.Search);
    EXPECT_EQ(Word.ScanBytes, "a%\r\nb%");
    EXPECT_EQ(Word.Category, "Miscelaneous");
    const TFormat& None = *S.Formats[2];
    EXPECT_EQ(None.Category, "Miscelaneous");
    EXPECT_EQ(None.FileExtension, "UNKNOWN");
    EXPECT_EQ(None.FilePrefix, "file");
    EXPECT_FALSE(None.Search);
    const TFormat& Odd = *S.Formats[3];
    EXPECT_EQ(Odd.Order, 0);
    EXPECT_FALSE(Odd.Search);
    EXPECT_EQ(Odd.FileExtension, "");  // present but empty is a value, not a missing key
    // A title listed twice gives two formats with the same values.
    EXPECT_NE(S.Formats[4], S.Formats[0]);
    EXPECT_EQ(S.Formats[4]->ScanBytes, Jpeg.ScanBytes);
    EXPECT_EQ(S.Formats[4]->Order, 10);
}

// Unquoted spaces split titles as commas do, and quotes keep a comma or allow an empty title. Only
// the lowercase options is dropped, not Options or OPTIONS. The entries ; and " ; " vanish, but ;x
// stays.
TEST_F(CatalogueFile, FormatsListEdgeCases) {
    struct Case {
        std::string List;
        std::vector<std::string> Titles;
    } Cases[] = {
        {"", {}},
        {"Word document,PNG", {"Word", "document", "PNG"}},
        {"\"a,b\",\"\"", {"a,b", ""}},
        {"Options,OPTIONS,options", {"Options", "OPTIONS"}},
        {";,\" ; \",\";x\"", {";x"}},
    };
    for (const Case& C : Cases) {
        Write("[options]\r\nformats_list=" + C.List + "\r\n");
        EXPECT_EQ(Titles(Loaded()), C.Titles) << C.List;
    }
}

// A missing file and a folder at the file's path both load as an empty catalogue.
TEST_F(CatalogueFile, MissingOrUnreadableFileGivesAnEmptyCatalogue) {
    EXPECT_EQ(Loaded().Formats.Count(), 0);
    fs::create_directories(File);  // a folder in the file's place cannot be read
    EXPECT_EQ(Loaded().Formats.Count(), 0);
}

// With nothing modified FileTypesStop still answers true but writes nothing. No file appears for
// an empty catalogue, and an existing file keeps its bytes even after PrepareDetection has
// reordered the formats in memory.
TEST_F(CatalogueFile, UnmodifiedCatalogueIsNotWritten) {
    FileTypesStart(File);
    ASSERT_NE(DataStorage, nullptr);
    EXPECT_EQ(DataStorage->Formats.Count(), 0);
    EXPECT_TRUE(FileTypesStop());
    EXPECT_EQ(DataStorage, nullptr);
    EXPECT_FALSE(fs::exists(File));

    Write("[options]\r\nformats_list=B,A\r\n[A]\r\nOrder=1\r\n[B]\r\nOrder=2\r\n");
    FileTypesStart(File);
    PrepareDetection();  // sorts, but a scan alone is no change
    EXPECT_EQ(Titles(*DataStorage), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(FileTypesStop());
    EXPECT_EQ(Read(), "[options]\r\nformats_list=B,A\r\n[A]\r\nOrder=1\r\n[B]\r\nOrder=2\r\n");
}

// The expected text uses CRLF endings, a quoted title with a space, and a bare trailing comma for
// the empty second title. Each section follows a blank line and keys come in a fixed order. Search
// saves as 1 or 0, and every script break, whether \r\n, \r or \n, becomes %$.
TEST_F(CatalogueFile, SaveWritesKeysInTheirOrderAndReadsBackTheSame) {
    FileTypesStart(File);
    TFormat* F = AddFormat(*DataStorage, "Word document", -3);
    F->Category = "Documents";
    F->FileExtension = "doc";
    F->TypeDescription = "Word 97-2003";
    F->FilePrefix = "doc";
    F->Search = true;
    F->ScanBytes = "0=#$D0,1=#$CF\r\n\r\n0=#x50\r\n";
    AddFormat(*DataStorage, "", 2)->ScanBytes = "lone\rcr\nlf";
    DataStorage->Modified = true;
    EXPECT_TRUE(FileTypesStop());
    EXPECT_EQ(Read(),
              "[options]\r\nformats_list=\"Word document\",\r\n\r\n"
              "[Word document]\r\nCategory=Documents\r\nOrder=-3\r\nFileExtension=doc\r\n"
              "TypeDescription=Word 97-2003\r\nFilePrefix=doc\r\nSearch=1\r\n"
              "ScanBytes=0=#$D0,1=#$CF%$%$0=#x50%$\r\n\r\n"
              "[]\r\nCategory=Miscelaneous\r\nOrder=2\r\nFileExtension=UNKNOWN\r\n"
              "TypeDescription=\r\nFilePrefix=file\r\nSearch=0\r\nScanBytes=lone%$cr%$lf\r\n");

    TDataStorage S = Loaded();
    ASSERT_EQ(Titles(S), (std::vector<std::string>{"Word document", ""}));
    const TFormat& W = *S.Formats[0];
    EXPECT_EQ(W.Category, "Documents");
    EXPECT_EQ(W.Order, -3);
    EXPECT_EQ(W.FileExtension, "doc");
    EXPECT_EQ(W.TypeDescription, "Word 97-2003");
    EXPECT_EQ(W.FilePrefix, "doc");
    EXPECT_TRUE(W.Search);
    EXPECT_EQ(W.ScanBytes, "0=#$D0,1=#$CF\r\n\r\n0=#x50\r\n");
    // A lone \r or \n comes back as \r\n, so a script's line endings survive a save only in that
    // form.
    EXPECT_EQ(S.Formats[1]->ScanBytes, "lone\r\ncr\r\nlf");
}

// Save keeps comments, unknown keys and the section of a removed format. It updates known keys in
// place in a section matched regardless of case, appends the keys a section lacks, adds a new
// section at the end, and turns every line ending into CRLF.
TEST_F(CatalogueFile, SaveKeepsEverythingElseInTheFile) {
    Write(
        "; hand-written notes\n"
        "[options]\n"
        "formats_list=Gone,A\n"
        "language=fr\n"
        "\n"
        "[Gone]\n"
        "Order=9\n"
        "\n"
        "[a]\n"
        "Remark=kept\n"
        "order=1\n");
    FileTypesStart(File);
    // Extract hands ownership back, and the released pointer is deleted here so the removed format
    // does not leak.
    delete DataStorage->Formats.Extract(DataStorage->Formats[0]).release();
    AddFormat(*DataStorage, "New", 5);
    DataStorage->Modified = true;
    ASSERT_TRUE(FileTypesStop());
    EXPECT_EQ(Read(),
              "; hand-written notes\r\n"
              "[options]\r\n"
              "formats_list=A,New\r\n"
              "language=fr\r\n"
              "\r\n"
              "[Gone]\r\n"
              "Order=9\r\n"
              "\r\n"
              "[a]\r\n"
              "Remark=kept\r\n"
              "Order=1\r\n"
              "Category=Miscelaneous\r\nFileExtension=UNKNOWN\r\nTypeDescription=\r\n"
              "FilePrefix=file\r\nSearch=0\r\nScanBytes=\r\n"
              "\r\n"
              "[New]\r\n"
              "Category=Miscelaneous\r\nOrder=5\r\nFileExtension=UNKNOWN\r\nTypeDescription=\r\n"
              "FilePrefix=file\r\nSearch=0\r\nScanBytes=\r\n");
}

// Colliding section names and a script that already holds the break encoding do not survive a save
// and load unchanged.
TEST_F(CatalogueFile, SaveEdgeCases) {
    FileTypesStart(File);
    AddFormat(*DataStorage, "Same", 1)->FileExtension = "first";
    AddFormat(*DataStorage, "SAME", 2)->FileExtension = "second";
    AddFormat(*DataStorage, "options", 3);
    AddFormat(*DataStorage, "Script")->ScanBytes = "0=#1%$1=#2";
    DataStorage->Modified = true;
    ASSERT_TRUE(FileTypesStop());

    TDataStorage S = Loaded();
    // Titles that differ only in case share one section: the last one's values stay. A
    // format titled "options" writes into the options section and is not loaded again.
    ASSERT_EQ(Titles(S), (std::vector<std::string>{"Same", "SAME", "Script"}));
    EXPECT_EQ(S.Formats[0]->FileExtension, "second");
    EXPECT_EQ(S.Formats[0]->Order, 2);
    EXPECT_EQ(S.Formats[1]->FileExtension, "second");
    // The two characters "%$" in a script come back as a line break.
    EXPECT_EQ(S.Formats[2]->ScanBytes, "0=#1\r\n1=#2");
}

// PrepareDetection has sorted the formats in memory, so a modified save lists them by Order, A B
// C, rather than the file's C B A.
TEST_F(CatalogueFile, SaveAfterAScanWritesTheSortedOrder) {
    Write(
        "[options]\r\nformats_list=C,B,A\r\n[A]\r\nOrder=1\r\n[B]\r\nOrder=2\r\n[C]\r\nOrder="
        "3\r\n");
    FileTypesStart(File);
    PrepareDetection();
    DataStorage->Modified = true;
    ASSERT_TRUE(FileTypesStop());
    EXPECT_EQ(Titles(Loaded()), (std::vector<std::string>{"A", "B", "C"}));
}

// A save that cannot write its path answers false. The catalogue is still freed, and the folder in
// the file's place is left as it was.
TEST_F(CatalogueFile, SaveThatCannotWriteAnswersFalse) {
    struct Case {
        const char* Why;
        std::string Path;
    } Cases[] = {
        {"missing folder", (Folder / "missing" / "marrowind.ini").string()},
        {"a folder in the file's place", (Folder / "taken").string()},
    };
    // Made once before the loop so the second case finds a folder where the file would go.
    fs::create_directories(Folder / "taken");
    for (const Case& C : Cases) {
        FileTypesStart(C.Path);
        AddFormat(*DataStorage, "A");
        DataStorage->Modified = true;
        EXPECT_FALSE(FileTypesStop()) << C.Why;
        EXPECT_EQ(DataStorage, nullptr);
    }
    EXPECT_TRUE(fs::is_directory(Folder / "taken"));
}

}  // namespace
