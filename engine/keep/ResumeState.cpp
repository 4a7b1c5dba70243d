/*
 * Writes and reads the resume state as a format line, one key=value line per field with line
 * breaks escaped, and a closing "end" line. ParseResumeState takes only the twelve keys
 * ResumeStateText writes, each once, then checks the values against each other. ResumeRefusal
 * compares a read state with the current one and says why a scan may not go on.
 */
#include "engine/keep/ResumeState.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <type_traits>

namespace {

constexpr std::string_view FirstLine = "marrowind resume state 1";

template <typename Number>
bool ParseNumber(std::string_view Text, Number& Value) {
    const char* End = Text.data() + Text.size();
    // Decimal only, with no leading '+' or blanks; a minus sign is taken for signed Number types,
    // and a value that does not fit Number fails.
    const auto [Stop, Error] = std::from_chars(Text.data(), End, Value);
    return !Text.empty() && Error == std::errc() && Stop == End;
}

// A value may hold any byte but a line break; those are written as "\n" and "\\".
std::string Escaped(const std::string& Value) {
    // CR is escaped as well as LF, so a value holding line breaks still takes exactly one line.
    std::string Out;
    for (char C : Value) {
        if (C == '\\')
            Out += "\\\\";
        else if (C == '\n')
            Out += "\\n";
        else if (C == '\r')
            Out += "\\r";
        else
            Out += C;
    }
    return Out;
}

bool Unescaped(std::string_view Value, std::string& Out) {
    Out.clear();
    for (size_t i = 0; i < Value.size(); ++i) {
        if (Value[i] != '\\') {
            Out += Value[i];
            continue;
        }
        // A backslash at the end, or before anything but a backslash, n or r, means the text was
        // not written by Escaped.
        if (++i == Value.size()) return false;
        if (Value[i] == '\\')
            Out += '\\';
        else if (Value[i] == 'n')
            Out += '\n';
        else if (Value[i] == 'r')
            Out += '\r';
        else
            return false;
    }
    return true;
}

}  // namespace

std::string ResumeStateText(const ResumeState& State) {
    std::string Text(FirstLine);
    Text += '\n';
    const auto Line = [&](const char* Key, const std::string& Value) {
        Text += Key;
        Text += '=';
        Text += Escaped(Value);
        Text += '\n';
    };
    Line("source", State.SourceIdentity);
    Line("settings", State.Settings);
    Line("catalogue_sha1", State.CatalogueSha1);
    Line("sector_size", std::to_string(State.SectorSize));
    Line("total_sectors", std::to_string(State.TotalSectors));
    Line("resume_sector", std::to_string(State.ResumeSector));
    Line("open_file", State.OpenName);
    Line("files_found", std::to_string(State.FilesFound));
    Line("name_skips", std::to_string(State.NameSkips));
    Line("report_bytes", std::to_string(State.ReportBytes));
    Line("unreadable_before", std::to_string(State.UnreadableBefore));
    Line("image", State.ImagePath);
    Text += "end\n";
    return Text;
}

bool ParseResumeState(std::string_view Text, ResumeState& State, std::string& Problem) {
    // The file is written whole or not at all; the "end" line proves it is whole.
    if (Text.substr(0, FirstLine.size()) != FirstLine ||
        (Text.size() > FirstLine.size() && Text[FirstLine.size()] != '\n')) {
        Problem = "not a resume state of this program";
        return false;
    }
    Text.remove_prefix(std::min(Text.size(), FirstLine.size() + 1));
    std::map<std::string, std::string, std::less<>> Values;
    bool Ended = false;
    while (!Text.empty()) {
        const size_t Break = Text.find('\n');
        // Every line, the end line included, must end with a line break, so a file cut off
        // mid-line is refused.
        if (Break == std::string_view::npos) {
            Problem = "the last line is cut off";
            return false;
        }
        const std::string_view Line = Text.substr(0, Break);
        Text.remove_prefix(Break + 1);
        if (Line == "end") {
            Ended = true;
            break;
        }
        // Split at the first '=': a key holds none, a value may hold more.
        const size_t Equals = Line.find('=');
        std::string Value;
        if (Equals == std::string_view::npos || !Unescaped(Line.substr(Equals + 1), Value)) {
            Problem = "a line is not key=value: '" + std::string(Line.substr(0, 40)) + "'";
            return false;
        }
        const std::string Key(Line.substr(0, Equals));
        if (!Values.emplace(Key, Value).second) {
            Problem = "the key '" + Key + "' comes twice";
            return false;
        }
    }
    if (!Ended || !Text.empty()) {
        Problem = Ended ? "text after the end line" : "the end line is missing";
        return false;
    }
    ResumeState Read;
    const auto Take = [&](const char* Key, auto& Field) {
        const auto At = Values.find(Key);
        if (At == Values.end()) {
            Problem = std::string("the key '") + Key + "' is missing";
            return false;
        }
        // Text fields take the unescaped value as it is; number fields must parse as the field's
        // own type.
        if constexpr (std::is_same_v<std::decay_t<decltype(Field)>, std::string>) {
            Field = At->second;
            return true;
        } else {
            if (ParseNumber(At->second, Field)) return true;
            Problem = std::string("the key '") + Key + "' holds no fitting number";
            return false;
        }
    };
    // The first missing key or bad number stops the reading, with its Problem already set.
    if (!Take("source", Read.SourceIdentity) || !Take("settings", Read.Settings) ||
        !Take("catalogue_sha1", Read.CatalogueSha1) || !Take("sector_size", Read.SectorSize) ||
        !Take("total_sectors", Read.TotalSectors) || !Take("resume_sector", Read.ResumeSector) ||
        !Take("open_file", Read.OpenName) || !Take("files_found", Read.FilesFound) ||
        !Take("name_skips", Read.NameSkips) || !Take("report_bytes", Read.ReportBytes) ||
        !Take("unreadable_before", Read.UnreadableBefore) || !Take("image", Read.ImagePath))
        return false;
    // All twelve keys were found above, so any further entry is a key this program does not know.
    if (Values.size() != 12) {
        Problem = "unknown keys";
        return false;
    }
    // Refused: a zero sector size, a resume point past the end, an unreadable count larger than
    // the resume point, counts below zero, and an open-file name that is not a single plain name;
    // an empty name passes.
    if (Read.SectorSize == 0 || Read.ResumeSector > Read.TotalSectors ||
        Read.UnreadableBefore > Read.ResumeSector || Read.FilesFound < 0 || Read.NameSkips < 0 ||
        Read.OpenName.find('/') != std::string::npos || Read.OpenName == "." ||
        Read.OpenName == ".." || Read.OpenName.find('\0') != std::string::npos) {
        Problem = "the values do not fit together";
        return false;
    }
    State = std::move(Read);
    return true;
}

// Empty when the saved scan may be continued now, otherwise the first difference found, in this
// order; positions and counts are not compared.
std::string ResumeRefusal(const ResumeState& Saved, const ResumeState& Now) {
    if (Saved.SourceIdentity != Now.SourceIdentity)
        return "the source is not the one the scan read (or it changed since)";
    if (Saved.SectorSize != Now.SectorSize || Saved.TotalSectors != Now.TotalSectors)
        return "the source's size or sector size is not what it was";
    if (Saved.Settings != Now.Settings) return "the settings differ from those the scan used";
    if (Saved.CatalogueSha1 != Now.CatalogueSha1)
        return "the format catalogue changed since the scan began";
    return {};
}
