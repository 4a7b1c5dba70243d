// An INI file held in memory: read key by key, changed key by key, written back whole.
//
// Rules: section and key names match in any letter case; the first section of a name and the
// first key of a name within it are the ones read and written; each value is one line, read
// back whole with the blanks around it dropped. Writing a key changes only that key's line,
// or adds the key after the last line of its section, or adds the section at the end of the
// file. Comments (";" lines), unknown keys, other sections and their order stay as they were.
// Lines end in CR LF when written; files with LF-only lines are read too.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TIniFile {
public:
    // Reads the file. A missing file reads as an empty one and answers true; a file that
    // exists but cannot be read answers false and leaves the object empty.
    bool Load(const std::string& FileName);
    // Takes the whole text of a file (the parsing half of Load).
    void SetText(std::string_view Text);
    // The whole file as it would be written.
    std::string GetText() const;

    // True and Value set when the key exists in the section.
    bool Find(std::string_view Section, std::string_view Key, std::string& Value) const;
    // The key's value, or Default when the key is missing.
    std::string ReadString(std::string_view Section, std::string_view Key,
                           std::string_view Default) const;
    // Sets the key's value. A CR or LF in the value or a name becomes a blank, since each
    // value must stay on its one line.
    void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);

    // Writes the file so that it is either wholly replaced or left as it was: the text goes
    // to a new file in the same folder, which then takes the old one's place. A new file gets
    // the mode 0666 less the umask, a replaced one keeps its mode. Answers false on failure.
    bool SaveAs(const std::string& FileName) const;

private:
    // The lines of one section; the first "section" holds the lines before any header.
    struct TSection {
        std::string Header;  // the "[name]" line as it stands in the file; empty for the first
        std::vector<std::string> Lines;
    };
    std::string Bom;  // a UTF-8 byte order mark found at the start, kept as it was
    std::vector<TSection> Sections = std::vector<TSection>(1);
    std::unordered_map<std::string, size_t> Index;  // lower-case name -> first such section

    // Index in Sections of the first section of that name, or Sections.size().
    size_t FindSection(std::string_view Name) const;
    // Index of the first line of Key in Lines, or Lines.size().
    static size_t FindKey(const std::vector<std::string>& Lines, std::string_view Key);
};
