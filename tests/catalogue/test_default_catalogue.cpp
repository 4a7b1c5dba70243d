// The catalogue that ships beside the programs (data/marrowind.ini): its file form, and its
// signatures against real files of every format made at test time, against random sectors
// and against blank ones. Every header starts a new file during a scan, so a signature that
// fires on a sector inside a file cuts that file short: the tests look at every sector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/FileDetection.h"
#include "catalogue/FileTypes.h"
#include "engine/structure/FileStructure.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t SectorSize = 512;
using TSector = std::array<uint8_t, SectorSize>;

// The source tree, found from this file, so the test reads the catalogue that is committed.
fs::path SourceRoot() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path();
}
fs::path CatalogueFile() {
    return SourceRoot() / "data" / "marrowind.ini";
}
fs::path SampleMaker() {
    return SourceRoot() / "tests" / "catalogue" / "samples" / "make_samples.sh";
}

std::string ReadWhole(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

std::string Lower(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char C) { return std::tolower(C); });
    return Text;
}

std::vector<std::string> Split(const std::string& Text, const std::string& Separator) {
    std::vector<std::string> Parts;
    size_t Start = 0;
    for (size_t At; (At = Text.find(Separator, Start)) != std::string::npos;
         Start = At + Separator.size())
        Parts.push_back(Text.substr(Start, At - Start));
    Parts.push_back(Text.substr(Start));
    return Parts;
}

// One section of the file as written: its keys in file order.
struct TRawSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Keys;
};

// The file cut into sections, without the catalogue's own reader, so a fault of the file is
// not hidden by the same fault in the reader.
std::vector<TRawSection> ReadRawSections(const std::string& Text) {
    std::vector<TRawSection> Sections;
    for (const std::string& Line : Split(Text, "\r\n")) {
        if (Line.empty()) continue;
        if (Line.front() == '[' && Line.back() == ']') {
            Sections.push_back({Line.substr(1, Line.size() - 2), {}});
        } else if (!Sections.empty() && Line.find('=') != std::string::npos) {
            Sections.back().Keys.emplace_back(Line.substr(0, Line.find('=')),
                                              Line.substr(Line.find('=') + 1));
        } else {
            ADD_FAILURE() << "line outside a section or without a key: " << Line;
        }
    }
    return Sections;
}

// The default catalogue loaded by the program's own reader, with every format switched on,
// made the program's catalogue for as long as it lives.
class TEnabledCatalogue {
public:
    TEnabledCatalogue() {
        Previous = DataStorage;
        Storage.FileName = CatalogueFile().string();
        Storage.Load();
        for (int I = 0; I < Storage.Formats.Count(); ++I) Storage.Formats[I]->Search = true;
        DataStorage = &Storage;
        PrepareDetection();
    }
    ~TEnabledCatalogue() { DataStorage = Previous; }
    TEnabledCatalogue(const TEnabledCatalogue&) = delete;
    TEnabledCatalogue& operator=(const TEnabledCatalogue&) = delete;

    int Count() const { return Storage.Formats.Count(); }
    const TFormat& operator[](int I) const { return *Storage.Formats[I]; }

    // "prefix.extension" of the format whose header the sector holds, empty for none.
    static std::string Detect(const uint8_t* Sector) {
        std::string Prefix, Extension;
        if (!DetectFileStart(Sector, SectorSize, Prefix, Extension)) return {};
        return Prefix + "." + Extension;
    }

private:
    TDataStorage Storage;
    TDataStorage* Previous = nullptr;
};

// A folder of its own under the system's temporary folder, removed with everything in it.
class TTempFolder {
public:
    TTempFolder() {
        std::string Pattern = (fs::temp_directory_path() / "marrowind-samples-XXXXXX").string();
        if (mkdtemp(Pattern.data()) != nullptr) Path = Pattern;
    }
    ~TTempFolder() {
        std::error_code Ignored;
        if (!Path.empty()) fs::remove_all(Path, Ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    fs::path Path;
};

const std::vector<std::string> KeyOrder = {
    "Category", "Order", "FileExtension", "TypeDescription", "FilePrefix", "Search", "ScanBytes"};

TEST(DefaultCatalogue, FileHasTheCatalogueFormWithCrLfLines) {
    const std::string Text = ReadWhole(CatalogueFile());
    ASSERT_FALSE(Text.empty()) << "cannot read " << CatalogueFile();
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '\n') {
            ASSERT_TRUE(I > 0 && Text[I - 1] == '\r') << "bare LF at byte " << I;
        }
        if (Text[I] == '\r') {
            ASSERT_TRUE(I + 1 < Text.size() && Text[I + 1] == '\n') << "bare CR at byte " << I;
        }
        ASSERT_TRUE(Text[I] >= 0x20 || Text[I] == '\r' || Text[I] == '\n')
            << "control byte at " << I;
    }
    EXPECT_TRUE(Text.ends_with("\r\n"));

    const std::vector<TRawSection> Sections = ReadRawSections(Text);
    ASSERT_FALSE(Sections.empty());
    ASSERT_EQ(Sections.front().Name, "options");
    ASSERT_EQ(Sections.front().Keys.size(), 1u);
    ASSERT_EQ(Sections.front().Keys[0].first, "formats_list");
    const std::string& List = Sections.front().Keys[0].second;
    EXPECT_LE(List.size(), 2047u) << "formats_list is read back whole only up to 2047 characters";

    // Every section after [options] is one format, named once, with its keys in file order.
    std::set<std::string> SectionNames;
    for (size_t S = 1; S < Sections.size(); ++S) {
        const TRawSection& Section = Sections[S];
        SCOPED_TRACE(Section.Name);
        EXPECT_TRUE(SectionNames.insert(Lower(Section.Name)).second) << "section written twice";
        // The keys every format has, then FileEnd where a structure tells the file's end.
        const bool HasEnd = Section.Keys.size() == KeyOrder.size() + 1;
        ASSERT_EQ(Section.Keys.size(), KeyOrder.size() + (HasEnd ? 1 : 0));
        if (HasEnd) {
            EXPECT_EQ(Section.Keys.back().first, "FileEnd");
            EXPECT_NE(MakeFileStructureReader(Section.Keys.back().second), nullptr)
                << "FileEnd names no structure: " << Section.Keys.back().second;
        }
        for (size_t K = 0; K < KeyOrder.size(); ++K) {
            EXPECT_EQ(Section.Keys[K].first, KeyOrder[K]);
            EXPECT_LE(Section.Keys[K].second.size(), 2047u)
                << KeyOrder[K] << " would be cut when read";
        }
    }
    EXPECT_EQ(SectionNames.size() + 1, Sections.size());
}

TEST(DefaultCatalogue, LoadsSixtyOrMoreFormatsWithSafeNamesAndStrictSignatures) {
    const std::string Text = ReadWhole(CatalogueFile());
    std::map<std::string, std::map<std::string, std::string>> Raw;  // section -> key -> value
    for (const TRawSection& Section : ReadRawSections(Text))
        for (const auto& [Key, Value] : Section.Keys) Raw[Lower(Section.Name)][Key] = Value;

    TDataStorage Storage;
    Storage.FileName = CatalogueFile().string();
    Storage.Load();
    ASSERT_GE(Storage.Formats.Count(), 60);
    EXPECT_EQ(Raw.size(), static_cast<size_t>(Storage.Formats.Count()) + 1)
        << "a section that formats_list does not name, or a title listed twice";

    const std::regex SafeName("[a-z0-9]{1,8}");
    const std::regex Entry("(0|[1-9][0-9]{0,2})=#\\$([0-9A-F]{2})");
    std::set<std::string> Titles, Prefixes;
    for (int I = 0; I < Storage.Formats.Count(); ++I) {
        const TFormat& Format = *Storage.Formats[I];
        SCOPED_TRACE(Format.Title);
        ASSERT_EQ(Raw.count(Lower(Format.Title)), 1u) << "listed title without its section";
        const auto& Keys = Raw[Lower(Format.Title)];
        EXPECT_TRUE(Titles.insert(Lower(Format.Title)).second) << "title listed twice";
        EXPECT_TRUE(Prefixes.insert(Format.FilePrefix).second)
            << "prefix shared with another format";

        // The reader took every value as written: quoted titles, numbers and the script.
        EXPECT_EQ(Format.Category, Keys.at("Category"));
        EXPECT_NE(Format.Category, "");
        EXPECT_EQ(std::to_string(Format.Order), Keys.at("Order"));
        EXPECT_EQ(Format.FileExtension, Keys.at("FileExtension"));
        EXPECT_EQ(Format.FilePrefix, Keys.at("FilePrefix"));
        EXPECT_TRUE(Keys.at("Search") == "1" || Keys.at("Search") == "0");
        EXPECT_EQ(Format.Search, Keys.at("Search") == "1");
        EXPECT_FALSE(Format.TypeDescription.empty());
        EXPECT_TRUE(std::regex_match(Format.FilePrefix, SafeName)) << Format.FilePrefix;
        EXPECT_TRUE(std::regex_match(Format.FileExtension, SafeName)) << Format.FileExtension;

        // Each line compares at least four bytes, each at its own offset within the sector,
        // and holds nothing the detector would pass over.
        const std::vector<std::string> Lines = Split(Keys.at("ScanBytes"), "%$");
        EXPECT_EQ(Format.ScanBytes, [&] {
            std::string Joined;
            for (size_t L = 0; L < Lines.size(); ++L) Joined += (L ? "\r\n" : "") + Lines[L];
            return Joined;
        }());
        for (const std::string& Line : Lines) {
            SCOPED_TRACE(Line);
            std::set<int> Offsets;
            for (const std::string& Item : Split(Line, ",")) {
                std::smatch Match;
                ASSERT_TRUE(std::regex_match(Item, Match, Entry)) << "entry " << Item;
                const int Offset = std::stoi(Match[1]);
                EXPECT_LT(Offset, SectorSize);
                EXPECT_TRUE(Offsets.insert(Offset).second) << "offset " << Offset << " twice";
            }
            EXPECT_GE(Offsets.size(), 4u) << "too weak: fires on random sectors";
        }
    }
}

TEST(DefaultCatalogue, RandomAndBlankSectorsMatchNoFormat) {
    TEnabledCatalogue Catalogue;
    ASSERT_GE(Catalogue.Count(), 60);

    TSector Sector;
    for (uint8_t Fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xF6}, uint8_t{0x20}}) {
        Sector.fill(Fill);
        EXPECT_EQ(TEnabledCatalogue::Detect(Sector.data()), "")
            << "a sector filled with " << int(Fill);
    }

    // A million sectors of random bytes from a fixed seed: the chance that a signature of
    // four or more fixed bytes fires here is tiny, so any hit points at a weak signature.
    std::mt19937_64 Random(20240501);
    std::map<std::string, int> Hits;
    for (int N = 0; N < 1000000; ++N) {
        for (int W = 0; W < SectorSize; W += 8) {
            const uint64_t Value = Random();
            std::memcpy(Sector.data() + W, &Value, 8);
        }
        const std::string Found = TEnabledCatalogue::Detect(Sector.data());
        if (!Found.empty()) ++Hits[Found];
    }
    for (const auto& [Format, Count] : Hits)
        ADD_FAILURE() << Format << " fired on " << Count << " random sectors";
}

// The samples: every file's first sector is found as its own format, and no later sector as
// any format. Each sample is named PREFIX-VARIANT.EXT after the format it must be found as.
TEST(DefaultCatalogue, RealSamplesAreFoundAtTheirFirstSectorOnly) {
    TEnabledCatalogue Catalogue;
    ASSERT_GE(Catalogue.Count(), 60);
    TTempFolder Folder;
    ASSERT_FALSE(Folder.Path.empty()) << "cannot make a temporary folder";
    const std::string Command =
        "bash '" + SampleMaker().string() + "' '" + Folder.Path.string() + "'";
    ASSERT_EQ(std::system(Command.c_str()), 0) << Command;

    // Samples that could not be made: a missing tool is this machine's business, a tool that
    // is there and fails is a fault of the maker script.
    std::map<std::string, std::string> Skipped;  // prefix -> which tool is missing
    std::istringstream SkippedList(ReadWhole(Folder.Path / "skipped.txt"));
    for (std::string Line; std::getline(SkippedList, Line);) {
        const size_t Tab = Line.find('\t');
        ASSERT_NE(Tab, std::string::npos) << "skipped.txt: " << Line;
        if (Line.ends_with("is not installed"))
            Skipped[Line.substr(0, Tab)] = Line.substr(Tab + 1);
        else
            ADD_FAILURE() << "a sample could not be made: " << Line;
    }

    std::set<std::string> Known;
    for (int I = 0; I < Catalogue.Count(); ++I)
        Known.insert(Catalogue[I].FilePrefix + "." + Catalogue[I].FileExtension);

    std::set<std::string> Found;  // formats with at least one sample found as themselves
    int Samples = 0;
    for (const fs::directory_entry& File : fs::directory_iterator(Folder.Path)) {
        const std::string Name = File.path().filename().string();
        if (Name == "skipped.txt" || !File.is_regular_file()) continue;
        SCOPED_TRACE(Name);
        ++Samples;
        const std::string Expected =
            Name.substr(0, Name.find('-')) + File.path().extension().string();
        EXPECT_TRUE(Known.count(Expected)) << "sample of a format the catalogue does not have";

        const std::string Bytes = ReadWhole(File.path());
        const size_t Sectors = (Bytes.size() + SectorSize - 1) / SectorSize;
        EXPECT_GE(Sectors, 4u) << "too small to show a signature firing inside a file";
        std::map<std::string, std::vector<size_t>> Inside;  // format -> later sectors it fired on
        for (size_t S = 0; S < Sectors; ++S) {
            // The last sector of a file on a drive is followed by unused bytes; zeros here.
            TSector Sector{};
            const size_t Count = std::min<size_t>(SectorSize, Bytes.size() - S * SectorSize);
            std::memcpy(Sector.data(), Bytes.data() + S * SectorSize, Count);
            const std::string Detected = TEnabledCatalogue::Detect(Sector.data());
            if (S == 0) {
                EXPECT_EQ(Detected, Expected) << "first sector";
                if (Detected == Expected) Found.insert(Expected);
            } else if (!Detected.empty()) {
                Inside[Detected].push_back(S);
            }
        }
        for (const auto& [Format, At] : Inside) {
            std::string List;
            for (size_t N = 0; N < At.size() && N < 8; ++N) List += " " + std::to_string(At[N]);
            ADD_FAILURE() << Format << " fires on " << At.size() << " of the " << Sectors
                          << " sectors inside the file, which would cut it (sectors" << List
                          << (At.size() > 8 ? " ...)" : ")");
        }
    }
    EXPECT_GT(Samples, 0);

    // Every format has a sample, unless the tool that makes it is not installed here.
    std::vector<std::string> Missing;
    for (const std::string& Format : Known) {
        if (Found.count(Format)) continue;
        const std::string Prefix = Format.substr(0, Format.find('.'));
        if (Skipped.count(Prefix))
            Missing.push_back(Format + " (" + Skipped[Prefix] + ")");
        else
            ADD_FAILURE() << "no sample of " << Format;
    }
    if (!Missing.empty()) {
        std::string List;
        for (const std::string& M : Missing) List += "\n  " + M;
        GTEST_SKIP() << "formats not checked because a tool is missing:" << List;
    }
}

}  // namespace
