// Text rules shared by the catalogue file and the signature scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True for a blank or control character: every byte with code 32 or below.
inline bool IsBlankOrControl(char C) {
    return static_cast<unsigned char>(C) <= 32;
}

// Text without blanks and control characters at both ends.
std::string_view StripBlanks(std::string_view Text);

// Splits at every CR, LF or CR LF. An empty line between two breaks is a line of its own;
// a break at the very end adds no line; an empty text has no lines.
std::vector<std::string_view> SplitTextLines(std::string_view Text);

// Reads a whole number of the catalogue's syntax: a decimal integer from -2147483648 to
// 2147483647 with an optional sign, or one to eight hexadecimal digits after "$", "x", "X",
// "0x" or "0X" with no sign, taken as a 32-bit value. Nothing else may stand in the text (no
// blanks either). Answers false and leaves Value alone when the text is not such a number.
bool ParseScriptNumber(std::string_view Text, int32_t& Value);

// One entry of a signature line, "offset=#value": Kind says whether it compares anything.
struct TScriptEntry {
    enum EKind {
        Skipped,    // no "=", or no "#" after it: compares nothing
        Compare,    // Offset and Value are valid numbers
        BadNumber,  // the offset or the value is not a number: the sector's test fails
    };
    EKind Kind = Skipped;
    int32_t Offset = 0;
    int32_t Value = 0;
};

// Reads one entry (already cut out of its line at the commas).
TScriptEntry ParseScriptEntry(std::string_view Entry);
