// The parsed-once detector against a word-for-word reading of the header test, which splits
// the script again for every line it tries, on thousands of random catalogues and sectors.
#include <gtest/gtest.h>

#include <random>

#include "catalogue/FileDetection.h"
#include "catalogue/FileTypes.h"
#include "tests/catalogue/LiteralDetection.h"

namespace {

class TScriptMaker {
public:
    TScriptMaker(uint32_t Seed, int OffsetSpread, int BadPerMille)
        : Random(Seed), OffsetSpread(OffsetSpread), BadPerMille(BadPerMille) {}

    int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); }
    bool Chance(int Percent) { return Pick(100) < Percent; }
    template <class T, size_t N>
    const T& OneOf(const T (&Items)[N]) {
        return Items[static_cast<size_t>(Pick(static_cast<int>(N)))];
    }

    // Bytes from a small alphabet, so that random signatures often agree with the sector.
    uint8_t Byte() {
        static const uint8_t Alphabet[] = {0x00, 0xFF, 0x41, 0x01};
        return OneOf(Alphabet);
    }

    std::string Number(int64_t V) {
        const uint32_t U = static_cast<uint32_t>(V);
        char Hex[16];
        snprintf(Hex, sizeof Hex, Chance(50) ? "%X" : "%x", U);
        switch (Pick(10)) {
            case 0:
                return std::string("$").append(Hex);
            case 1:
                return std::string(OneOf({"x", "X"})).append(Hex);
            case 2:
                return std::string(OneOf({"0x", "0X"})).append(Hex);
            case 3:
                return std::string("+").append(std::to_string(V));
            case 4:
                return std::to_string(V + 256);
            case 5:
                return std::to_string(V - 256);
            case 6:
                return std::string("000").append(std::to_string(V));
            default:
                return std::to_string(V);
        }
    }

    std::string BadNumber() {
        static const char* const Bad[] = {
            "",           "0x",         "$",           "-$FF",        "1 0", "1e3",  "FF",
            "$1FFFFFFFF", "2147483648", "-2147483649", "99999999999", "+-1", "0x-1", "$G"};
        return OneOf(Bad);
    }

    std::string Offset(int32_t SectorSize) {
        if (Chance(80)) return Number(Pick(OffsetSpread));
        static const int64_t Odd[] = {-1, 2147483647, -2147483648LL};
        switch (Pick(4)) {
            case 0:
                return Number(SectorSize - 1);
            case 1:
                return Number(SectorSize);
            case 2:
                return std::to_string(OneOf(Odd));
            default:
                return "$FFFFFFFF";
        }
    }

    std::string Value() {
        if (Chance(10)) return OneOf({"256", "-1", "2147483647", "-2147483648", "$FFFFFFFF"});
        return Number(Byte());
    }

    std::string Spaces() { return Chance(20) ? OneOf({" ", "\t", "  ", "\x01"}) : ""; }

    std::string Entry(int32_t SectorSize) {
        const std::string Off =
            Spaces() + (Pick(1000) < BadPerMille ? BadNumber() : Offset(SectorSize)) + Spaces();
        const std::string Val =
            Spaces() + (Pick(1000) < BadPerMille ? BadNumber() : Value()) + Spaces();
        switch (Pick(30)) {
            case 0:
                return Off + "#" + Val;  // no "="
            case 1:
                return Off + "=" + Val;  // no "#"
            case 2:
                return Off + "=junk#" + Val;  // ignored text before "#"
            case 3:                           // a second "#" in the value: a bad number
                if (BadPerMille > 0) return Off + "=#" + Val + "#1";
                [[fallthrough]];
            case 4:
                return "";  // empty entry
            case 5:
                return Off + "==#" + Val;  // "=" inside the value part is ignored
            default:
                return Off + "=#" + Val;
        }
    }

    std::string Line(int32_t SectorSize) {
        std::string Result;
        const int Entries = Pick(5);
        for (int E = 0; E < Entries; ++E) {
            if (E > 0) Result += ",";
            Result += Entry(SectorSize);
        }
        if (Chance(10)) Result += ",";
        return Result;
    }

    std::string Script(int32_t SectorSize) {
        std::string Result = Chance(20) ? OneOf({" ", "\r\n", "\n\n  ", "\t"}) : "";
        const int Lines = Pick(5);
        for (int L = 0; L < Lines; ++L) {
            if (L > 0) Result += OneOf({"\r\n", "\n", "\r", "\n\r", "\r\n\r\n"});
            Result += Line(SectorSize);
        }
        if (Chance(20)) Result += OneOf({" ", "\r\n", "\n\n", "\r"});
        return Result;
    }

    // Bytes that fit one random line of one random format, as far as its valid entries go,
    // also in the buffer after the sector, where a detector must not look.
    void Plant(std::vector<uint8_t>& Buffer, const TFormat& Format) {
        if (Format.CountLines() == 0) return;
        int Line = Pick(Format.CountLines());
        for (const std::string& Entry : literal::LineEntries(Format.ScanBytes, Line)) {
            size_t Eq = Entry.find('=');
            size_t Hash = Eq == std::string::npos ? Eq : Entry.find('#', Eq);
            if (Hash == std::string::npos) continue;
            int64_t Offset, Value;
            if (!literal::StrToInt(literal::Strip(Entry.substr(0, Eq)), Offset) ||
                !literal::StrToInt(literal::Strip(Entry.substr(Hash + 1)), Value))
                continue;
            if (Offset >= 0 && Offset < static_cast<int64_t>(Buffer.size()) && Chance(95))
                Buffer[static_cast<size_t>(Offset)] = static_cast<uint8_t>(Value & 0xFF);
        }
    }

    std::mt19937 Random;
    int OffsetSpread;  // offsets of most entries are below this
    int BadPerMille;   // how often an offset or a value is not a number
};

class DetectionDifferential : public ::testing::Test {
protected:
    void SetUp() override { DataStorage = new TDataStorage; }
    void TearDown() override {
        delete DataStorage;
        DataStorage = nullptr;
    }
};

// Compares both detectors on Catalogues random catalogues of up to MaxFormats formats.
void CompareOnRandomCatalogues(uint32_t Seed, int Catalogues, int MaxFormats, int OffsetSpread,
                               int BadPerMille) {
    TScriptMaker Make(Seed, OffsetSpread, BadPerMille);
    int Sectors = 0, Matches = 0, PlantedMisses = 0;
    for (int Catalogue = 0; Catalogue < Catalogues; ++Catalogue) {
        static const int32_t Sizes[] = {8, 16, 512};
        const int32_t SectorSize = Make.OneOf(Sizes);
        DataStorage->Formats.Clear();
        const int Count = 1 + Make.Pick(MaxFormats);
        for (int F = 0; F < Count; ++F) {
            auto Format = std::make_unique<TFormat>();
            Format->Title = std::string("F").append(std::to_string(F));
            Format->FilePrefix = std::string("p").append(std::to_string(F));
            Format->FileExtension = std::string("e").append(std::to_string(F));
            Format->Order = Make.Pick(4);
            Format->Search = Make.Chance(85);
            Format->ScanBytes = Make.Script(SectorSize);
            DataStorage->Formats.Add(std::move(Format));
        }
        PrepareDetection();
        for (int F = 0; F < Count; ++F) {
            const TFormat& Format = *DataStorage->Formats[F];
            const std::vector<std::string> Lines =
                literal::TextLines(literal::Strip(Format.ScanBytes));
            ASSERT_EQ(Format.LineCount, static_cast<int32_t>(Lines.size())) << Format.ScanBytes;
            for (int L = 0; L < Format.LineCount; ++L)
                ASSERT_EQ(Format.GetLineEntries(L), literal::LineEntries(Format.ScanBytes, L))
                    << Format.ScanBytes;
        }
        for (int S = 0; S < 40; ++S) {
            // The sector is the start of a larger buffer, as in a scan's chunk.
            std::vector<uint8_t> Buffer(static_cast<size_t>(SectorSize) + 64);
            for (uint8_t& B : Buffer) B = Make.Byte();
            const bool Planted = Make.Chance(70);
            if (Planted) Make.Plant(Buffer, *DataStorage->Formats[Make.Pick(Count)]);
            std::string FastPrefix = "keep", FastExt = "keep", LitPrefix = "keep", LitExt = "keep";
            const bool Fast = DetectFileStart(Buffer.data(), SectorSize, FastPrefix, FastExt);
            const bool Lit = literal::DetectFileStart(Buffer.data(), SectorSize, LitPrefix, LitExt);
            ASSERT_EQ(Fast, Lit) << "catalogue " << Catalogue << " sector " << S;
            ASSERT_EQ(FastPrefix, LitPrefix);
            ASSERT_EQ(FastExt, LitExt);
            ++Sectors;
            Matches += Fast;
            PlantedMisses += Planted && !Fast;
        }
    }
    // The generator must produce both answers often, or the comparison proves little.
    EXPECT_GT(Matches, Sectors / 10);
    EXPECT_GT(PlantedMisses, Sectors / 20);
}

TEST_F(DetectionDifferential, SmallCatalogues) {
    CompareOnRandomCatalogues(20261216, 3000, 8, 6, 30);
}

// More than 64 lines and more distinct offsets than the detector gives key tables; bad numbers
// are left out here, or the first one would hide most of the catalogue.
TEST_F(DetectionDifferential, LargeCatalogues) {
    CompareOnRandomCatalogues(1217, 100, 250, 40, 0);
}

// The catalogue that ships beside the programs, on sectors that carry its own headers, some
// of them damaged, and on blank and random ones.
TEST_F(DetectionDifferential, ShippedCatalogue) {
    DataStorage->FileName = "marrowind.ini";
    DataStorage->Load();
    ASSERT_GT(DataStorage->Formats.Count(), 0) << "marrowind.ini is missing from the bin folder";
    for (int I = 0; I < DataStorage->Formats.Count(); ++I) DataStorage->Formats[I]->Search = true;
    PrepareDetection();
    TScriptMaker Make(77, 8, 0);
    std::mt19937 Random(77);
    int Matches = 0;
    const int Sectors = 3000;
    for (int S = 0; S < Sectors; ++S) {
        std::vector<uint8_t> Buffer(512 + 64, 0);
        if (S % 3 != 0)
            for (uint8_t& B : Buffer) B = static_cast<uint8_t>(Random());
        if (S % 3 != 2)
            Make.Plant(Buffer, *DataStorage->Formats[Make.Pick(DataStorage->Formats.Count())]);
        std::string FastPrefix, FastExt, LitPrefix, LitExt;
        const bool Fast = DetectFileStart(Buffer.data(), 512, FastPrefix, FastExt);
        ASSERT_EQ(Fast, literal::DetectFileStart(Buffer.data(), 512, LitPrefix, LitExt)) << S;
        ASSERT_EQ(FastPrefix, LitPrefix);
        ASSERT_EQ(FastExt, LitExt);
        Matches += Fast;
    }
    EXPECT_GT(Matches, Sectors / 3);
}

}  // namespace
