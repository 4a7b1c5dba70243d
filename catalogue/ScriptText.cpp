/*
 * Text helpers shared by the INI reader and the script parser: blank stripping, line splitting,
 * and the number and entry syntax of signature scripts. ParseScriptEntry cuts an entry at "=" and
 * "#", and ParseScriptNumber chooses hex or decimal by the prefix.
 */
#include "catalogue/ScriptText.h"

std::string_view StripBlanks(std::string_view Text) {
    size_t Begin = 0;
    size_t End = Text.size();
    while (Begin < End && IsBlankOrControl(Text[Begin])) ++Begin;
    while (End > Begin && IsBlankOrControl(Text[End - 1])) --End;
    return Text.substr(Begin, End - Begin);
}

std::vector<std::string_view> SplitTextLines(std::string_view Text) {
    std::vector<std::string_view> Lines;
    size_t Pos = 0;
    while (Pos < Text.size()) {
        size_t Start = Pos;
        while (Pos < Text.size() && Text[Pos] != '\r' && Text[Pos] != '\n') ++Pos;
        Lines.push_back(Text.substr(Start, Pos - Start));
        // A CR LF pair is one break; "a\r\rb" gives "a", "", "b", because the second CR starts a
        // new line.
        if (Pos < Text.size() && Text[Pos] == '\r') ++Pos;
        if (Pos < Text.size() && Text[Pos] == '\n') ++Pos;
    }
    return Lines;
}

namespace {

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

bool ParseHex(std::string_view Digits, int32_t& Value) {
    // At most eight digits keep the result within 32 bits; "$FFFFFFFF" reads as -1.
    if (Digits.empty() || Digits.size() > 8) return false;
    uint32_t Result = 0;
    for (char C : Digits) {
        int D = HexDigit(C);
        if (D < 0) return false;
        Result = (Result << 4) | static_cast<uint32_t>(D);
    }
    Value = static_cast<int32_t>(Result);
    return true;
}

bool ParseDecimal(std::string_view Text, int32_t& Value) {
    bool Negative = false;
    if (!Text.empty() && (Text[0] == '+' || Text[0] == '-')) {
        Negative = Text[0] == '-';
        Text.remove_prefix(1);
    }
    if (Text.empty()) return false;
    // Accumulated as a magnitude in 64 bits; any more digits than fit are refused early.
    const int64_t Limit = Negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t Magnitude = 0;
    for (char C : Text) {
        if (C < '0' || C > '9') return false;
        Magnitude = Magnitude * 10 + (C - '0');
        if (Magnitude > Limit) return false;
    }
    Value = static_cast<int32_t>(Negative ? -Magnitude : Magnitude);
    return true;
}

}  // namespace

bool ParseScriptNumber(std::string_view Text, int32_t& Value) {
    if (Text.empty()) return false;
    // "$", "x" and "X" are checked before "0x", so "x1F" and "0x1F" both give 31, while "0" alone
    // goes to the decimal parser.
    if (Text[0] == '$' || Text[0] == 'x' || Text[0] == 'X') return ParseHex(Text.substr(1), Value);
    if (Text.size() >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X'))
        return ParseHex(Text.substr(2), Value);
    return ParseDecimal(Text, Value);
}

TScriptEntry ParseScriptEntry(std::string_view Entry) {
    TScriptEntry Result;
    size_t Equals = Entry.find('=');
    if (Equals == std::string_view::npos) return Result;
    // "#" is looked for only after "=", and anything between them is ignored: "2=#$FF" gives
    // Offset 2 and Value 255, and "2=ab#1" gives Offset 2 and Value 1.
    size_t Hash = Entry.find('#', Equals + 1);
    if (Hash == std::string_view::npos) return Result;
    if (!ParseScriptNumber(StripBlanks(Entry.substr(0, Equals)), Result.Offset) ||
        !ParseScriptNumber(StripBlanks(Entry.substr(Hash + 1)), Result.Value)) {
        Result.Kind = TScriptEntry::BadNumber;
        return Result;
    }
    Result.Kind = TScriptEntry::Compare;
    return Result;
}
