/*
 * Writes and reads comma text, one line of items. WriteCommaText puts an item in quotes only when
 * ReadCommaText would otherwise split it, strip it or read a quote in it as markup. ReadCommaText
 * walks the text once, taking each item either quoted or bare.
 */
#include "catalogue/CommaText.h"

#include "catalogue/ScriptText.h"

namespace {

bool NeedsQuotes(const std::string& Item) {
    for (char C : Item)
        if (IsBlankOrControl(C) || C == ',' || C == '"') return true;
    return false;
}

std::string Quoted(const std::string& Item) {
    std::string Result = "\"";
    for (char C : Item) {
        // A quote is doubled: a"b is written as "a""b".
        if (C == '"') Result += '"';
        Result += C;
    }
    Result += '"';
    return Result;
}

}  // namespace

std::string WriteCommaText(const std::vector<std::string>& Items) {
    // Without this case, one empty item would be written as an empty text, which reads back as no
    // items.
    if (Items.size() == 1 && Items[0].empty()) return "\"\"";
    std::string Result;
    for (size_t I = 0; I < Items.size(); ++I) {
        if (I > 0) Result += ',';
        Result += NeedsQuotes(Items[I]) ? Quoted(Items[I]) : Items[I];
    }
    return Result;
}

std::vector<std::string> ReadCommaText(std::string_view Text) {
    std::vector<std::string> Items;
    size_t Pos = 0;
    const size_t End = Text.size();
    auto SkipBlanks = [&] {
        while (Pos < End && IsBlankOrControl(Text[Pos])) ++Pos;
    };
    SkipBlanks();
    while (Pos < End) {
        std::string Item;
        if (Text[Pos] == '"') {
            ++Pos;
            while (Pos < End) {
                if (Text[Pos] == '"') {
                    // A doubled quote stands for one quote character; a single quote closes the
                    // item. An item whose quote is never closed runs to the end of the text.
                    if (Pos + 1 < End && Text[Pos + 1] == '"') {
                        Item += '"';
                        Pos += 2;
                        continue;
                    }
                    ++Pos;  // the closing quote
                    break;
                }
                Item += Text[Pos++];
            }
        } else {
            size_t Start = Pos;
            while (Pos < End && !IsBlankOrControl(Text[Pos]) && Text[Pos] != ',') ++Pos;
            // A bare item stops at a blank, so "a b" reads as two items, "a" and "b".
            Item.assign(Text.substr(Start, Pos - Start));
        }
        Items.push_back(std::move(Item));
        SkipBlanks();
        if (Pos < End && Text[Pos] == ',') {
            // The loop ends at End, so without this line a final comma would add nothing. With it,
            // "a," reads as "a" and an empty item.
            if (Pos + 1 == End) Items.emplace_back();
            ++Pos;
            SkipBlanks();
        }
    }
    return Items;
}
