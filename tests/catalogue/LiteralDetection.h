// The header test read word for word: for every line it tries it splits the script again,
// cuts the line into entries again and reads their numbers again. Slow and plain, kept beside
// the tests and the fuzz targets to check the program's parsed-once detector against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/FileTypes.h"

namespace literal {

// Bytes up to 32, space and every control byte, count as blank. The unsigned cast keeps bytes
// above 127 from counting.
inline bool Blank(char C) {
    return static_cast<unsigned char>(C) <= 32;
}

inline std::string Strip(const std::string& S) {
    size_t B = 0, E = S.size();
    while (B < E && Blank(S[B])) ++B;
    while (E > B && Blank(S[E - 1])) --E;
    return S.substr(B, E - B);
}

// Lines at every CR, LF or CR LF; a final break adds no line.
inline std::vector<std::string> TextLines(const std::string& Text) {
    std::vector<std::string> Lines;
    std::string Current;
    for (size_t I = 0; I < Text.size(); ++I) {
        char C = Text[I];
        if (C == '\r' || C == '\n') {
            Lines.push_back(Current);
            Current.clear();
            // The LF of a CR LF pair is skipped so the pair ends one line instead of adding an
            // empty one; a blank line between breaks is still kept.
            if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        } else {
            Current += C;
        }
    }
    if (!Current.empty()) Lines.push_back(Current);
    return Lines;
}

// The script is stripped first so blank lines at its start do not shift Index, and at() throws for
// an Index past the last line. Commas become breaks so TextLines splits the entries, which keeps
// empty entries between commas but adds none for a trailing comma.
inline std::vector<std::string> LineEntries(const std::string& Script, int Index) {
    std::string Line = TextLines(Strip(Script)).at(static_cast<size_t>(Index));
    std::string WithBreaks;
    for (char C : Line) WithBreaks += C == ',' ? std::string("\r\n") : std::string(1, C);
    return TextLines(WithBreaks);
}

// Decimal takes an optional sign; hex takes a "0x", "$" or "x" prefix and no sign. Hex of up to 8
// digits wraps into 32 bits, so "$FFFFFFFF" gives -1. Decimal drops leading zeros, refuses more
// than 10 digits and must then fit in int32. A prefix or sign alone leaves no digits and fails.
inline bool StrToInt(const std::string& S, int64_t& Value) {
    std::string Digits;
    int Base = 10;
    bool Negative = false;
    if (S.rfind("0x", 0) == 0 || S.rfind("0X", 0) == 0) {
        Base = 16;
        Digits = S.substr(2);
    } else if (!S.empty() && (S[0] == '$' || S[0] == 'x' || S[0] == 'X')) {
        Base = 16;
        Digits = S.substr(1);
    } else if (!S.empty() && (S[0] == '+' || S[0] == '-')) {
        Negative = S[0] == '-';
        Digits = S.substr(1);
    } else {
        Digits = S;
    }
    if (Digits.empty() || (Base == 16 && Digits.size() > 8)) return false;
    const std::string Allowed = Base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (Digits.find_first_not_of(Allowed) != std::string::npos) return false;
    while (Digits.size() > 1 && Digits[0] == '0') Digits.erase(0, 1);
    // Ten decimal digits or eight hex digits always fit in int64, so stoll cannot throw here.
    if (Base == 10 && Digits.size() > 10) return false;
    int64_t V = std::stoll(Digits, nullptr, Base);
    if (Base == 16) {
        Value = static_cast<int32_t>(static_cast<uint32_t>(V));
        return true;
    }
    V = Negative ? -V : V;
    if (V < -2147483648LL || V > 2147483647LL) return false;
    Value = V;
    return true;
}

// Formats are tried in catalogue order, and within each its lines in order; the first line whose
// compared entries all match wins. An entry without '=', or without '#' after it, is passed over.
// An entry whose numbers cannot be read ends the whole search with false. An offset outside the
// sector, or a differing byte, drops the rest of that line.
inline bool DetectFileStart(const uint8_t* Sector, int32_t SectorSize, std::string& Prefix,
                            std::string& Extension) {
    for (int F = 0; F < DataStorage->Formats.Count(); ++F) {
        const TFormat& Format = *DataStorage->Formats[F];
        if (!Format.Search) continue;
        for (int L = 0; L < Format.LineCount; ++L) {
            std::vector<std::string> Entries = LineEntries(Format.ScanBytes, L);
            for (size_t E = 0; E < Entries.size(); ++E) {
                const std::string& Entry = Entries[E];
                size_t Eq = Entry.find('=');
                if (Eq == std::string::npos) continue;
                size_t Hash = Entry.find('#', Eq);
                if (Hash == std::string::npos) continue;
                int64_t Offset, Value;
                if (!StrToInt(Strip(Entry.substr(0, Eq)), Offset) ||
                    !StrToInt(Strip(Entry.substr(Hash + 1)), Value))
                    return false;
                if (Offset < 0 || Offset >= SectorSize) break;
                // Only the low byte of Value is compared, so "#$1FF" tests against 0xFF.
                if (Sector[Offset] != static_cast<uint8_t>(Value & 0xFF)) break;
                // A match is reported only when the last entry itself is compared and matches; a
                // last entry that is passed over never reaches this check.
                if (E + 1 == Entries.size()) {
                    Prefix = Format.FilePrefix;
                    Extension = Format.FileExtension;
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace literal
