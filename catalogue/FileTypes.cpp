#include "catalogue/FileTypes.h"

#include <algorithm>
#include <filesystem>

#include "catalogue/CommaText.h"
#include "catalogue/IniFile.h"
#include "catalogue/ScriptText.h"

TDataStorage* DataStorage = nullptr;

namespace {

const char* const OptionsSection = "options";
const char* const FormatsListKey = "formats_list";

// A script's line breaks are stored as "%$"; a lone CR or LF is stored the same way, since
// it cannot stand in a one-line value either.
std::string EncodeScript(const std::string& Script) {
    std::string Result;
    Result.reserve(Script.size());
    for (size_t I = 0; I < Script.size(); ++I) {
        if (Script[I] == '\r' || Script[I] == '\n') {
            if (Script[I] == '\r' && I + 1 < Script.size() && Script[I + 1] == '\n') ++I;
            Result += "%$";
        } else {
            Result += Script[I];
        }
    }
    return Result;
}

std::string DecodeScript(const std::string& Stored) {
    std::string Result;
    Result.reserve(Stored.size());
    for (size_t I = 0; I < Stored.size(); ++I) {
        if (Stored[I] == '%' && I + 1 < Stored.size() && Stored[I + 1] == '$') {
            Result += "\r\n";
            ++I;
        } else {
            Result += Stored[I];
        }
    }
    return Result;
}

int32_t ReadInteger(const TIniFile& Ini, const std::string& Section, const char* Key,
                    int32_t Default) {
    std::string Text;
    int32_t Value = Default;
    if (Ini.Find(Section, Key, Text) && ParseScriptNumber(Text, Value)) return Value;
    return Default;
}

}  // namespace

std::vector<std::string> TFormat::GetLineEntries(int32_t LineIndex) const {
    std::vector<std::string> Entries;
    std::vector<std::string_view> Lines = SplitTextLines(StripBlanks(ScanBytes));
    if (LineIndex < 0 || static_cast<size_t>(LineIndex) >= Lines.size()) return Entries;
    // A comma ends an entry; one at the end of the line adds no entry.
    std::string_view Line = Lines[static_cast<size_t>(LineIndex)];
    size_t Start = 0;
    while (Start < Line.size()) {
        size_t Comma = Line.find(',', Start);
        if (Comma == std::string_view::npos) Comma = Line.size();
        Entries.emplace_back(Line.substr(Start, Comma - Start));
        Start = Comma + 1;
    }
    return Entries;
}

int32_t TFormat::CountLines() const {
    return static_cast<int32_t>(SplitTextLines(StripBlanks(ScanBytes)).size());
}

void TFormat::Prepare() {
    LineCount = CountLines();
}

TFormat* TFormatsList::Add(std::unique_ptr<TFormat> Format) {
    Items.push_back(std::move(Format));
    return Items.back().get();
}

std::unique_ptr<TFormat> TFormatsList::Extract(TFormat* Format) {
    auto It = std::find_if(
        Items.begin(), Items.end(),
        [Format](const std::unique_ptr<TFormat>& Item) { return Item.get() == Format; });
    if (It == Items.end()) return nullptr;
    std::unique_ptr<TFormat> Result = std::move(*It);
    Items.erase(It);
    return Result;
}

void TFormatsList::SortByOrder() {
    // The classic list quicksort, kept step for step: its arrangement of equal Orders is the
    // order the formats are tried in, and users see it in the catalogue after a scan.
    if (Items.size() < 2) return;
    auto Compare = [](int32_t A, int32_t B) { return A < B ? -1 : (A > B ? 1 : 0); };
    auto Sort = [&](auto& Self, int L, int R) -> void {
        int I;
        do {
            I = L;
            int J = R;
            const int32_t Pivot = Items[static_cast<size_t>((L + R) / 2)]->Order;
            do {
                while (Compare(Items[static_cast<size_t>(I)]->Order, Pivot) < 0) ++I;
                while (Compare(Items[static_cast<size_t>(J)]->Order, Pivot) > 0) --J;
                if (I <= J) {
                    std::swap(Items[static_cast<size_t>(I)], Items[static_cast<size_t>(J)]);
                    ++I;
                    --J;
                }
            } while (I <= J);
            if (L < J) Self(Self, L, J);
            L = I;
        } while (I < R);
    };
    Sort(Sort, 0, Count() - 1);
}

void TDataStorage::Load() {
    TIniFile Ini;
    if (!Ini.Load(FileName)) return;
    for (const std::string& Item :
         ReadCommaText(Ini.ReadString(OptionsSection, FormatsListKey, ""))) {
        if (Item == OptionsSection || StripBlanks(Item) == ";") continue;
        auto Format = std::make_unique<TFormat>();
        Format->Title = Item;
        const std::string& S = Item;
        Format->Category = Ini.ReadString(S, "Category", Format->Category);
        Format->Order = ReadInteger(Ini, S, "Order", Format->Order);
        Format->FileExtension = Ini.ReadString(S, "FileExtension", Format->FileExtension);
        Format->TypeDescription = Ini.ReadString(S, "TypeDescription", Format->TypeDescription);
        Format->FilePrefix = Ini.ReadString(S, "FilePrefix", Format->FilePrefix);
        Format->Search = ReadInteger(Ini, S, "Search", Format->Search ? 1 : 0) != 0;
        Format->ScanBytes = DecodeScript(Ini.ReadString(S, "ScanBytes", Format->ScanBytes));
        Format->FileEnd = Ini.ReadString(S, "FileEnd", Format->FileEnd);
        Formats.Add(std::move(Format));
    }
}

bool TDataStorage::Save() {
    if (!Modified) return true;
    TIniFile Ini;
    // An existing file that cannot be read is not overwritten: its other sections would be lost.
    if (!Ini.Load(FileName)) return false;
    std::vector<std::string> Titles;
    for (int I = 0; I < Formats.Count(); ++I) Titles.push_back(Formats[I]->Title);
    Ini.WriteString(OptionsSection, FormatsListKey, WriteCommaText(Titles));
    for (int I = 0; I < Formats.Count(); ++I) {
        const TFormat& F = *Formats[I];
        Ini.WriteString(F.Title, "Category", F.Category);
        Ini.WriteString(F.Title, "Order", std::to_string(F.Order));
        Ini.WriteString(F.Title, "FileExtension", F.FileExtension);
        Ini.WriteString(F.Title, "TypeDescription", F.TypeDescription);
        Ini.WriteString(F.Title, "FilePrefix", F.FilePrefix);
        Ini.WriteString(F.Title, "Search", F.Search ? "1" : "0");
        Ini.WriteString(F.Title, "ScanBytes", EncodeScript(F.ScanBytes));
        // A catalogue that never named an end keeps its sections as they were.
        std::string Stored;
        if (!F.FileEnd.empty() || Ini.Find(F.Title, "FileEnd", Stored))
            Ini.WriteString(F.Title, "FileEnd", F.FileEnd);
    }
    if (SaveTarget() != FileName) {
        // A copy goes into a folder of the program's own, made on the first save.
        const std::filesystem::path Target(SaveTarget());
        std::error_code Ignored;  // a folder that cannot be made fails the save that follows
        if (Target.has_parent_path())
            std::filesystem::create_directories(Target.parent_path(), Ignored);
    }
    return Ini.SaveAs(SaveTarget());
}

void FileTypesStart(const std::string& FileName, const std::string& SaveFileName) {
    delete DataStorage;
    DataStorage = new TDataStorage;
    DataStorage->FileName = FileName;
    DataStorage->SaveFileName = SaveFileName;
    DataStorage->Load();
}

bool FileTypesStop() {
    if (!DataStorage) return true;
    bool Saved = DataStorage->Save();
    delete DataStorage;
    DataStorage = nullptr;
    return Saved;
}
