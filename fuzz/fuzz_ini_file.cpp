// Any bytes as an INI file: reading, writing back and changing a key keep the file's rules.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalogue/IniFile.h"
#include "catalogue/ScriptText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    TIniFile Ini;
    Ini.SetText(Text);
    const std::string Written = Ini.GetText();

    // What was written reads back as the same file.
    TIniFile Again;
    Again.SetText(Written);
    if (Again.GetText() != Written) abort();

    // A key written is the key read, and the other keys read as before.
    std::string Before;
    const bool HadOther = Ini.Find("options", "formats_list", Before);
    const std::string Value = Text.substr(0, Text.size() / 2);
    Ini.WriteString("Fuzz", "Key", Value);
    std::string Read;
    if (!Ini.Find("fuzz", "KEY", Read)) abort();
    std::string Expected(StripBlanks(Value));
    for (char& C : Expected)
        if (C == '\r' || C == '\n') C = ' ';
    if (Read != StripBlanks(Expected)) abort();
    std::string After;
    if (Ini.Find("options", "formats_list", After) != HadOther || After != Before) abort();
    return 0;
}
