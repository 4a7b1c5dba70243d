/*
 * Builds the scan's DFXML report. Create writes the header, Add or AddAwaitingDigest each append
 * one fileobject, SetDigest later overwrites an awaited digest in place, and Finish appends the
 * scan's end and the closing tag. Good counts bytes up to the last whole entry, and Continue
 * reopens a report cut back to that count. Entries go through the stdio FILE, while SetDigest uses
 * pwrite on the raw descriptor at an absolute offset, leaving the stream's buffer and position
 * alone.
 */
#include "engine/keep/DfxmlReport.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* Namespace =
    "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
// Our own elements, for what DFXML has no word for.
constexpr const char* OwnNamespace = "urn:x-marrowind:dfxml:1";

std::string Number(uint64_t Value) {
    return std::to_string(Value);
}

// Only Text is escaped; every Name passed here is a fixed element name.
std::string Element(const std::string& Name, const std::string& Text) {
    return "<" + Name + ">" + XmlEscaped(Text) + "</" + Name + ">";
}

// The length of a valid UTF-8 sequence at Text[i], or 0.
size_t Utf8Length(const std::string& Text, size_t i) {
    const auto Byte = [&](size_t k) { return static_cast<unsigned char>(Text[k]); };
    const unsigned char Lead = Byte(i);
    // Leads 0xC2..0xDF start two bytes, 0xE0..0xEF three, and 0xF0..0xF4 four; continuation bytes
    // and the overlong leads 0xC0 and 0xC1 give 0. Example: C3 A9 gives 2, while E9 followed by an
    // ASCII letter fails the continuation check and gives 0.
    size_t Length = Lead >= 0xF0 && Lead <= 0xF4 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC2 ? 2 : 0;
    // Without this, leads 0xF5..0xFF would fall into the three-byte branch above.
    if (Lead >= 0xF5) Length = 0;
    if (Length == 0 || i + Length > Text.size()) return 0;
    for (size_t k = 1; k < Length; ++k)
        if ((Byte(i + k) & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if (Lead == 0xE0 && Byte(i + 1) < 0xA0) return 0;
    // ED A0..ED BF would begin U+D800..U+DFFF, the surrogates.
    if (Lead == 0xED && Byte(i + 1) >= 0xA0) return 0;
    if (Lead == 0xF0 && Byte(i + 1) < 0x90) return 0;
    // F0 below 0x90 would encode below U+10000 in four bytes, and F4 0x90 and above would go past
    // U+10FFFF.
    if (Lead == 0xF4 && Byte(i + 1) >= 0x90) return 0;
    // U+FFFE and U+FFFF are not XML characters.
    if (Lead == 0xEF && Byte(i + 1) == 0xBF && Byte(i + 2) >= 0xBE) return 0;
    return Length;
}

}  // namespace

const char* FileEndingText(FileEnding Ending) {
    switch (Ending) {
        case FileEnding::CheckedEnd:
            return "checked end";
        case FileEnding::UncheckedEnd:
            return "unchecked end";
        case FileEnding::NextHeader:
            return "next header";
        case FileEnding::Broken:
            return "broken";
        case FileEnding::EndOfDrive:
            return "end of drive";
        case FileEnding::Bound:
            return "bound";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

// Example: 'a<b' becomes 'a&lt;b', byte 0x01 becomes '?', and valid UTF-8 sequences are copied
// whole.
std::string XmlEscaped(const std::string& Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        const unsigned char C = static_cast<unsigned char>(Text[i]);
        switch (C) {
            case '&':
                Out += "&amp;";
                continue;
            case '<':
                Out += "&lt;";
                continue;
            case '>':
                Out += "&gt;";
                continue;
            case '"':
                Out += "&quot;";
                continue;
            case '\'':
                Out += "&apos;";
                continue;
            default:
                break;
        }
        // Tab, newline and carriage return are the only controls below 0x20 that XML 1.0 allows;
        // DEL (0x7F) passes through unchanged.
        if (C < 0x20 && C != '\t' && C != '\n' && C != '\r') {
            Out += '?';
        } else if (C < 0x80) {
            Out += static_cast<char>(C);
        } else if (const size_t Length = Utf8Length(Text, i); Length > 0) {
            Out.append(Text, i, Length);
            // Skips the sequence's continuation bytes; the loop's ++i covers the lead.
            i += Length - 1;
        } else {
            // A byte of an 8-bit code page: its Latin-1 character.
            Out += static_cast<char>(0xC0 | (C >> 6));
            // A Latin-1 byte C is code point C, so its UTF-8 form is 0xC0|C>>6 followed by
            // 0x80|C&0x3F: 0xE9 becomes C3 A9.
            Out += static_cast<char>(0x80 | (C & 0x3F));
        }
    }
    return Out;
}

// A single left-to-right pass over the five named entities only: '&amp;lt;' becomes '&lt;', not
// '<', and numeric references or a lone '&' pass through as written.
std::string XmlUnescaped(const std::string& Text) {
    static const std::pair<const char*, char> Entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string Out;
    for (size_t i = 0; i < Text.size();) {
        bool Replaced = false;
        for (const auto& [Entity, Character] : Entities) {
            if (Text.compare(i, std::strlen(Entity), Entity) == 0) {
                Out += Character;
                i += std::strlen(Entity);
                Replaced = true;
                break;
            }
        }
        if (!Replaced) Out += Text[i++];
    }
    return Out;
}

std::string DfxmlReport::DigestLine(const std::string& Sha1Hex) {
    // An empty digest gives no line at all, so Add then writes an entry without hashdigest.
    if (Sha1Hex.empty()) return "";
    return "    <hashdigest type=\"sha1\">" + Sha1Hex + "</hashdigest>\n";
}

std::string DfxmlReport::AwaitedDigestLine() {
    // Forty '-' are as wide as a SHA-1 in hex, so the placeholder line has the same 82 bytes as a
    // filled one (4 spaces, 24 for the opening tag, 40, 13 for the closing tag, a newline), and
    // SetDigest can overwrite it without moving any later byte.
    return DigestLine(std::string(40, '-'));
}

DfxmlReport::~DfxmlReport() {
    if (File != nullptr) std::fclose(File);
}

bool DfxmlReport::Write(const std::string& Text) {
    if (File == nullptr || Failed) return false;
    // Failed sticks: after one short write every later Write returns false, so no entry is
    // appended after a gap, and Flush reports the failure too.
    Failed = std::fwrite(Text.data(), 1, Text.size(), File) != Text.size();
    return !Failed;
}

bool DfxmlReport::Flush() {
    if (File == nullptr) return false;
    return std::fflush(File) == 0 && !Failed;
}

bool DfxmlReport::Create(const std::string& Path, const ReportHeader& Header,
                         std::string& Problem) {
    // 'w' truncates any existing report; the 'e' flag asks glibc for a close-on-exec descriptor.
    File = std::fopen(Path.c_str(), "wbe");
    if (File == nullptr) {
        Problem = "cannot create the report '" + Path + "': " + std::strerror(errno);
        return false;
    }
    FilePath = Path;
    Fd = fileno(File);
    std::string Text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Text += std::string("<dfxml xmloutputversion=\"1.0\" xmlns=\"") + Namespace +
            "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:mw=\"" + OwnNamespace + "\">\n";
    Text += "  <metadata>\n    <dc:type>Carve Report</dc:type>\n  </metadata>\n";
    Text += "  <creator version=\"1.0\">\n";
    Text += "    " + Element("program", "Marrowind") + "\n";
    Text += "    " + Element("version", Header.ProgramVersion) + "\n";
    Text += "    <execution_environment>\n";
    Text += "      " + Element("command_line", Header.CommandLine) + "\n";
    Text += "      " + Element("start_time", Header.StartTime) + "\n";
    Text += "    </execution_environment>\n";
    Text += "  </creator>\n";
    Text += "  <source>\n";
    Text += "    " + Element("image_filename", Header.Source) + "\n";
    Text += "    " + Element("image_size", Number(Header.SourceBytes)) + "\n";
    Text += "    " + Element("sectorsize", Number(Header.SectorSize)) + "\n";
    Text += "    " + Element("mw:identity", Header.SourceIdentity) + "\n";
    Text += "  </source>\n";
    Text += "  <mw:settings>\n";
    for (const auto& [Name, Value] : Header.Settings)
        Text += "    <mw:setting name=\"" + XmlEscaped(Name) + "\" value=\"" + XmlEscaped(Value) +
                "\"/>\n";
    Text += "  </mw:settings>\n";
    Text += "  <mw:catalogue file=\"" + XmlEscaped(Header.CatalogueFile) + "\" sha1=\"" +
            XmlEscaped(Header.CatalogueSha1) + "\">\n";
    for (const std::string& Format : Header.Formats)
        Text += "    " + Element("mw:format", Format) + "\n";
    Text += "  </mw:catalogue>\n";
    // The whole header goes out in one Write and is flushed before Good counts it.
    if (!Write(Text) || !Flush()) {
        Problem = "cannot write the report '" + Path + "': " + std::strerror(errno);
        return false;
    }
    Good = Text.size();
    return true;
}

bool DfxmlReport::Continue(const std::string& Path, uint64_t GoodBytes, std::string& Problem) {
    // 'r+' opens without truncating, so the earlier entries stay.
    File = std::fopen(Path.c_str(), "r+be");
    if (File == nullptr) {
        Problem = "cannot open the report '" + Path + "': " + std::strerror(errno);
        return false;
    }
    FilePath = Path;
    Fd = fileno(File);
    // A report shorter than GoodBytes has lost bytes the resume state counts as written, so it is
    // refused. Example: with GoodBytes 5000, a 5300-byte file ending in half an entry is cut to
    // 5000, and the next Add writes from there.
    if (std::fseek(File, 0, SEEK_END) != 0 || std::ftell(File) < static_cast<long>(GoodBytes)) {
        Problem = "the report '" + Path + "' is shorter than the scan left it";
        return false;
    }
    // Whatever came after the last whole entry (a half-written one, the closing tag) goes.
    if (::ftruncate(fileno(File), static_cast<off_t>(GoodBytes)) != 0 ||
        std::fseek(File, static_cast<long>(GoodBytes), SEEK_SET) != 0) {
        Problem = "cannot cut back the report '" + Path + "': " + std::strerror(errno);
        return false;
    }
    Good = GoodBytes;
    return true;
}

std::string DfxmlReport::EntryText(const RecoveredFile& Entry, uint32_t SectorSize,
                                   const std::string& DigestLine, size_t& DigestAt) {
    std::string Text = "  <fileobject>\n";
    Text += "    " + Element("filename", Entry.Name) + "\n";
    Text += "    " + Element("filesize", Number(Entry.Length)) + "\n";
    Text += "    <byte_runs>\n";
    // The file's bytes split at its unreadable sectors: readable runs come from the source,
    // unreadable ones are zeros in the file.
    const uint64_t FileEnd = Entry.SourceOffset + Entry.Length;
    // Example: SourceOffset 1000, Length 3000, SectorSize 512, one range of sectors 3..4 (bytes
    // 1536..2560). The runs are offset 0 img 1000 len 536, then offset 536 img 1536 len 1024 with
    // fill, then offset 1560 img 2560 len 1440; the unreadable count is 2.
    uint64_t At = Entry.SourceOffset;
    const auto Run = [&](uint64_t From, uint64_t To, bool Zeros) {
        if (To <= From) return;
        Text += "      <byte_run offset=\"" + Number(From - Entry.SourceOffset) +
                "\" img_offset=\"" + Number(From) + "\" len=\"" + Number(To - From) + "\"" +
                (Zeros ? " fill=\"0\"" : "") + "/>\n";
    };
    uint64_t Unreadable = 0;
    for (const SectorRange& Range : Entry.UnreadableRanges) {
        // Each range is clipped to the file past At. A range with no overlap is skipped and not
        // counted, while one that overlaps only in part still adds all its sectors to the count.
        const uint64_t First = std::max(Range.First * SectorSize, At);
        const uint64_t End = std::min((Range.Last + 1) * SectorSize, FileEnd);
        if (End <= First) continue;
        Run(At, First, false);
        Run(First, End, true);
        At = End;
        Unreadable += Range.Last - Range.First + 1;
    }
    Run(At, FileEnd, false);
    Text += "    </byte_runs>\n";
    // The digest line's offset within this entry's text; AddAwaitingDigest adds the entry's start
    // in the report.
    DigestAt = Text.size();
    Text += DigestLine;
    Text += "    " + Element("mw:format", Entry.Format) + "\n";
    Text += "    " + Element("mw:ending", FileEndingText(Entry.Ending)) + "\n";
    Text += "    <mw:unreadable_sectors count=\"" + Number(Unreadable) + "\"";
    // Without unreadable ranges the element closes itself, with a count of 0.
    if (Entry.UnreadableRanges.empty()) {
        Text += "/>\n";
    } else {
        Text += ">\n";
        for (const SectorRange& Range : Entry.UnreadableRanges)
            Text += "      <mw:sectors first=\"" + Number(Range.First) + "\" last=\"" +
                    Number(Range.Last) + "\"/>\n";
        Text += "    </mw:unreadable_sectors>\n";
    }
    Text += "  </fileobject>\n";
    return Text;
}

bool DfxmlReport::Add(const RecoveredFile& Entry, uint32_t SectorSize, const std::string& Sha1Hex) {
    size_t DigestAt = 0;
    const std::string Text = EntryText(Entry, SectorSize, DigestLine(Sha1Hex), DigestAt);
    // Not flushed here: the entry may sit in the stream's buffer until the next Flush or Finish.
    // Good advances only once Write succeeded.
    if (!Write(Text)) return false;
    Good += Text.size();
    return true;
}

bool DfxmlReport::AddAwaitingDigest(const RecoveredFile& Entry, uint32_t SectorSize,
                                    uint64_t& DigestAt) {
    size_t Within = 0;
    const std::string Text = EntryText(Entry, SectorSize, AwaitedDigestLine(), Within);
    // Out of the buffer at once: SetDigest writes into the file itself, from another thread.
    if (!Write(Text) || !Flush()) return false;
    DigestAt = Good + Within;
    Good += Text.size();
    return true;
}

bool DfxmlReport::SetDigest(uint64_t DigestAt, const std::string& Sha1Hex) {
    std::string Line = DigestLine(Sha1Hex);
    // The comment's text is padded with spaces to 78 bytes and closed with '-->' and a newline, 82
    // in all, the placeholder's width.
    if (Line.empty()) {
        // Where the digest was awaited, a comment of the same length says why none came.
        Line = "    <!-- no digest: the file could not be read back";
        Line.resize(AwaitedDigestLine().size() - 4, ' ');
        Line += "-->\n";
    }
    // The length check keeps the write inside the placeholder, and a Sha1Hex of other than 40
    // characters is refused. pwrite writes at DigestAt without moving the stream's position.
    if (Fd < 0 || Line.size() != AwaitedDigestLine().size()) return false;
    return ::pwrite(Fd, Line.data(), Line.size(), static_cast<off_t>(DigestAt)) ==
           static_cast<ssize_t>(Line.size());
}

std::vector<AwaitedDigest> DfxmlReport::AwaitedDigests(const std::string& Text) {
    std::vector<AwaitedDigest> Found;
    const std::string Awaited = AwaitedDigestLine();
    const std::string NameOpen = "<filename>", NameClose = "</filename>";
    for (size_t At = Text.find(Awaited); At != std::string::npos;
         At = Text.find(Awaited, At + Awaited.size())) {
        // The entry's name comes a few lines before its digest.
        const size_t Entry = Text.rfind("<fileobject>", At);
        const size_t Open = Text.find(NameOpen, Entry == std::string::npos ? 0 : Entry);
        const size_t Close = Open == std::string::npos ? Open : Text.find(NameClose, Open);
        // Open is searched from the nearest preceding fileobject. A filename that closes after the
        // placeholder belongs to a later entry, so that placeholder is skipped.
        if (Entry == std::string::npos || Open == std::string::npos || Close == std::string::npos ||
            Close > At)
            continue;
        const size_t NameAt = Open + NameOpen.size();
        // Names are stored escaped in the report, so the name is unescaped before it is checked.
        std::string Name = XmlUnescaped(Text.substr(NameAt, Close - NameAt));
        // The report lies in the folder it names files of; a name that reaches elsewhere is
        // none this program wrote, and nothing outside the folder is read for it.
        if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos ||
            Name.find('\0') != std::string::npos)
            continue;
        Found.push_back({std::move(Name), At});
    }
    return Found;
}

bool DfxmlReport::Finish(const std::string& Ending, uint64_t FilesFound,
                         uint64_t UnreadableSectors) {
    // Finish does not advance Good, so a later Continue cuts away this line and the closing tag
    // and appends further entries in their place.
    const std::string Text = "  <mw:scan_end ending=\"" + XmlEscaped(Ending) + "\" files=\"" +
                             Number(FilesFound) + "\" unreadable_sectors=\"" +
                             Number(UnreadableSectors) + "\"/>\n</dfxml>\n";
    return Write(Text) && Flush();
}
