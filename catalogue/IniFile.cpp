/*
 * Keeps an INI file as its lines grouped by section, so a write changes single lines and
 * everything else is written back as it was. SetText splits the text and fills Index with the
 * first section of each lower-case name. Find, ReadString and WriteString work on those lines
 * through FindSection and FindKey, and GetText joins them again. Load empties the object before
 * reading, and SaveAs writes GetText() to a temporary file that is renamed over the target.
 */
#include "catalogue/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "catalogue/ScriptText.h"

namespace {

// Kept in Bom by SetText and written back first by GetText, so a file that starts with the mark
// keeps it.
const std::string_view Utf8Bom = "\xEF\xBB\xBF";

char Lower(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

std::string LowerCase(std::string_view Text) {
    std::string Result(Text);
    for (char& C : Result) C = Lower(C);
    return Result;
}

bool SameNameIgnoringCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (Lower(A[I]) != Lower(B[I])) return false;
    return true;
}

// The name of a "[name]" line (everything between the first "[" and the last "]").
bool SectionHeaderName(std::string_view Line, std::string_view& Name) {
    // Blanks are stripped first, so an indented header still counts; in "[a]b]" the name is "a]b".
    Line = StripBlanks(Line);
    if (Line.empty() || Line.front() != '[') return false;
    size_t Close = Line.rfind(']');
    if (Close == std::string_view::npos || Close == 0) return false;
    Name = Line.substr(1, Close - 1);
    return true;
}

// The key and value of a "key=value" line; comments and lines without "=" have none.
bool KeyLineParts(std::string_view Line, std::string_view& Key, std::string_view& Value) {
    std::string_view Stripped = StripBlanks(Line);
    if (Stripped.empty() || Stripped.front() == ';') return false;
    size_t Equals = Line.find('=');
    if (Equals == std::string_view::npos) return false;
    Key = StripBlanks(Line.substr(0, Equals));
    Value = StripBlanks(Line.substr(Equals + 1));
    return true;
}

std::string OneLine(std::string_view Text) {
    std::string Result(Text);
    for (char& C : Result)
        if (C == '\r' || C == '\n') C = ' ';
    return Result;
}

bool WriteAll(int Fd, const std::string& Text) {
    size_t Done = 0;
    while (Done < Text.size()) {
        // write may store fewer bytes than asked, so the loop goes on after what was written;
        // EINTR retries.
        ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
        if (N < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        Done += static_cast<size_t>(N);
    }
    return true;
}

}  // namespace

bool TIniFile::Load(const std::string& FileName) {
    SetText("");
    int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file counts as success, and it reads as empty because SetText("") already
    // ran.
    if (Fd < 0) return errno == ENOENT;
    std::string Text;
    char Buffer[65536];
    bool Ok = true;
    for (;;) {
        ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
        if (N < 0 && errno == EINTR) continue;
        // A read error ends the loop with Ok false, and the partial text is dropped, which leaves
        // the object empty.
        if (N < 0) Ok = false;
        if (N <= 0) break;
        Text.append(Buffer, static_cast<size_t>(N));
    }
    ::close(Fd);
    if (Ok) SetText(Text);
    return Ok;
}

void TIniFile::SetText(std::string_view Text) {
    Bom.clear();
    Sections.assign(1, TSection{});
    Index.clear();
    if (Text.substr(0, Utf8Bom.size()) == Utf8Bom) {
        Bom = Utf8Bom;
        Text.remove_prefix(Utf8Bom.size());
    }
    size_t Pos = 0;
    while (Pos < Text.size()) {
        size_t Newline = Text.find('\n', Pos);
        size_t End = Newline == std::string_view::npos ? Text.size() : Newline;
        std::string_view Line = Text.substr(Pos, End - Pos);
        if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
        std::string_view Name;
        if (SectionHeaderName(Line, Name)) {
            // emplace does not overwrite, so a repeated section name keeps pointing at its first
            // section; the later one is still stored and written back.
            Index.emplace(LowerCase(Name), Sections.size());
            Sections.push_back(TSection{std::string(Line), {}});
        } else {
            Sections.back().Lines.emplace_back(Line);
        }
        Pos = Newline == std::string_view::npos ? Text.size() : Newline + 1;
    }
}

std::string TIniFile::GetText() const {
    std::string Text = Bom;
    for (size_t S = 0; S < Sections.size(); ++S) {
        if (S > 0) {
            Text += Sections[S].Header;
            // Every line gets CR LF, the last one included, so a file that ended without a break
            // gains one on save.
            Text += "\r\n";
        }
        for (const std::string& Line : Sections[S].Lines) {
            Text += Line;
            Text += "\r\n";
        }
    }
    return Text;
}

size_t TIniFile::FindSection(std::string_view Name) const {
    auto It = Index.find(LowerCase(Name));
    return It == Index.end() ? Sections.size() : It->second;
}

size_t TIniFile::FindKey(const std::vector<std::string>& Lines, std::string_view Key) {
    for (size_t I = 0; I < Lines.size(); ++I) {
        std::string_view Name, Value;
        if (KeyLineParts(Lines[I], Name, Value) && SameNameIgnoringCase(Name, Key)) return I;
    }
    return Lines.size();
}

bool TIniFile::Find(std::string_view Section, std::string_view Key, std::string& Value) const {
    const size_t Found = FindSection(Section);
    if (Found == Sections.size()) return false;
    const std::vector<std::string>& Lines = Sections[Found].Lines;
    size_t Line = FindKey(Lines, Key);
    if (Line == Lines.size()) return false;
    std::string_view Name, Text;
    KeyLineParts(Lines[Line], Name, Text);
    Value.assign(Text);
    return true;
}

std::string TIniFile::ReadString(std::string_view Section, std::string_view Key,
                                 std::string_view Default) const {
    std::string Value;
    if (Find(Section, Key, Value)) return Value;
    return std::string(Default);
}

void TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
    // The names and the value are flattened before the search and the store, so Section is looked
    // up as it will be written.
    std::string Line = OneLine(Key);
    Line += '=';
    Line += OneLine(Value);
    const std::string Name = OneLine(Section);
    const size_t Found = FindSection(Name);
    if (Found == Sections.size()) {
        // A new section at the end, after a blank line unless the file ends in one.
        const TSection& Last = Sections.back();
        // A lone, empty Sections[0] is a file with no lines, which needs no separator; a last
        // section that has only its header gets a blank line.
        const bool EndsBlank = Last.Lines.empty() ? Sections.size() == 1  // an empty file
                                                  : StripBlanks(Last.Lines.back()).empty();
        if (!EndsBlank) Sections.back().Lines.emplace_back();
        std::string Header = "[";
        Header += Name;
        Header += ']';
        Index.emplace(LowerCase(Name), Sections.size());
        Sections.push_back(TSection{std::move(Header), {std::move(Line)}});
        return;
    }
    std::vector<std::string>& Lines = Sections[Found].Lines;
    size_t Existing = FindKey(Lines, Key);
    if (Existing != Lines.size()) {
        Lines[Existing] = std::move(Line);
        return;
    }
    // After the section's last non-blank line, so that blank lines before the next section
    // stay where they are.
    size_t Insert = Lines.size();
    while (Insert > 0 && StripBlanks(Lines[Insert - 1]).empty()) --Insert;
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(Insert), std::move(Line));
}

bool TIniFile::SaveAs(const std::string& FileName) const {
    // mkstemp replaces XXXXXX and creates the file exclusively; placing it beside the target keeps
    // the rename on one file system, where it replaces the target atomically.
    std::string Temp = FileName + ".XXXXXX";
    int Fd = ::mkstemp(Temp.data());
    if (Fd < 0) return false;
    struct stat Old;
    mode_t Mode;
    if (::stat(FileName.c_str(), &Old) == 0) {
        Mode = Old.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and put straight back.
        mode_t Mask = ::umask(0);
        ::umask(Mask);
        Mode = 0666 & ~Mask;
    }
    // fsync runs before the rename, so the contents reach the disk before the file takes the
    // target's name; the && chain stops at the first failure.
    bool Ok = WriteAll(Fd, GetText()) && ::fchmod(Fd, Mode) == 0 && ::fsync(Fd) == 0;
    Ok = (::close(Fd) == 0) && Ok;
    Ok = Ok && ::rename(Temp.c_str(), FileName.c_str()) == 0;
    // On any failure the temporary file is removed and the target stays as it was.
    if (!Ok) ::unlink(Temp.c_str());
    return Ok;
}
