/*
 * Turns marrowind-scan's arguments into ScanOptions and supplies its help text. ParseScanOptions
 * walks the arguments once. Plain flags set booleans. Options with a value take it from
 * "--name=value" or from the next argument. Numbers go through ParseNumber with a range for each
 * option. Any argument that is not an option, and every argument after "--", is kept as a
 * positional. The first error stops parsing and returns false with one message. --help or
 * --version makes SOURCE and DEST unnecessary.
 */
#include "cli/ScanOptions.h"

#include <charconv>
#include <limits>

namespace {

// A whole decimal number from Min to Max, nothing else in the text.
bool ParseNumber(const std::string& Text, int64_t Min, int64_t Max, int64_t& Value) {
    // from_chars reads an optional minus sign and digits only: "+5" and " 5" fail, "12x" stops at
    // x so End differs from Last, a number beyond int64 fails with result_out_of_range, and "-1"
    // parses but fails a Min of 0 or 1.
    const char* First = Text.data();
    const char* Last = First + Text.size();
    auto [End, Problem] = std::from_chars(First, Last, Value);
    return !Text.empty() && Problem == std::errc() && End == Last && Value >= Min && Value <= Max;
}

}  // namespace

std::string ScanUsage() {
    return "Usage: marrowind-scan [options] SOURCE DEST\n"
           "Recovers files from SOURCE (a disk image file or a block device) into the folder DEST\n"
           "by their headers. SOURCE is only read, never written.\n"
           "\n"
           "Options:\n"
           "  --catalogue FILE        format catalogue (default: the wizard's, marrowind.ini)\n"
           "  --sectors-per-read N    sectors read at once, 1 or more (default: the saved "
           "setting)\n"
           "  --retries N             extra attempts for a sector that cannot be read, 0 or more\n"
           "                          (default: the saved setting)\n"
           "  --sector-size N         bytes per sector of an image file (default: 512)\n"
           "  --bad-sectors FILE      write the unreadable sectors' ranges (\"first-last\" in\n"
           "                          sectors) and the files that hold them as zeros to FILE\n"
           "  --whole-sectors         save each file in whole sectors up to the next header, also\n"
           "                          where its format tells where the file ends (default: such\n"
           "                          files are cut at their end)\n"
           "  --image FILE            also write every sector read into the image FILE, with a "
           "GNU\n"
           "                          ddrescue map beside it (FILE.map); unread and unreadable\n"
           "                          sectors stay holes\n"
           "  --resume                continue the unfinished scan in DEST (same SOURCE, "
           "catalogue\n"
           "                          and settings): files already saved are kept\n"
           "  --help                  show this text\n"
           "  --version               show the version\n"
           "\n"
           "Exit status: 0 finished, 1 fatal error (the destination cannot be written, the\n"
           "source went away), 2 bad usage or unreadable source, 130 cancelled (Ctrl-C).\n";
}

bool ParseScanOptions(const std::vector<std::string>& Args, ScanOptions& Options,
                      std::string& Error) {
    std::vector<std::string> Positional;
    bool OptionsEnded = false;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& Arg = Args[i];
        // An argument shorter than two characters, such as "-" alone or an empty "", counts as
        // positional rather than as an option.
        if (OptionsEnded || Arg.size() < 2 || Arg[0] != '-') {
            Positional.push_back(Arg);
            continue;
        }
        if (Arg == "--") {
            OptionsEnded = true;
            continue;
        }
        if (Arg == "--help" || Arg == "-h") {
            Options.Help = true;
            continue;
        }
        if (Arg == "--version") {
            Options.Version = true;
            continue;
        }
        // Flags match only as the whole argument; "--resume=yes" falls through to the check below
        // and is refused as a flag given a value.
        if (Arg == "--whole-sectors") {
            Options.WholeSectors = true;
            continue;
        }
        if (Arg == "--resume") {
            Options.Resume = true;
            continue;
        }
        std::string Name = Arg;
        std::string Value;
        bool HasValue = false;
        // The split is at the first '=', so "--image=a=b" names the file "a=b".
        const size_t Equals = Arg.find('=');
        if (Equals != std::string::npos) {
            Name = Arg.substr(0, Equals);
            Value = Arg.substr(Equals + 1);
            HasValue = true;
        }
        if (Name == "--whole-sectors" || Name == "--resume") {
            Error = "option '" + Name + "' takes no value";
            return false;
        }
        if (Name != "--catalogue" && Name != "--sectors-per-read" && Name != "--retries" &&
            Name != "--sector-size" && Name != "--bad-sectors" && Name != "--image") {
            Error = "unknown option '" + Arg + "'";
            return false;
        }
        // The next argument is taken as the value whatever it looks like: in "--image --resume",
        // the word "--resume" becomes the image's file name.
        if (!HasValue) {
            if (i + 1 >= Args.size()) {
                Error = "option '" + Name + "' needs a value";
                return false;
            }
            Value = Args[++i];
        }
        int64_t Number = 0;
        // Counts of sectors and retries are stored as int32_t, so their range ends at its maximum
        // before the cast below.
        const int64_t IntMax = std::numeric_limits<int32_t>::max();
        if (Name == "--catalogue") {
            if (Value.empty()) {
                Error = "option '--catalogue' needs a file name";
                return false;
            }
            Options.Catalogue = Value;
        } else if (Name == "--bad-sectors") {
            if (Value.empty()) {
                Error = "option '--bad-sectors' needs a file name";
                return false;
            }
            Options.BadSectorsFile = Value;
        } else if (Name == "--image") {
            if (Value.empty()) {
                Error = "option '--image' needs a file name";
                return false;
            }
            Options.Image = Value;
        } else if (Name == "--sectors-per-read") {
            if (!ParseNumber(Value, 1, IntMax, Number)) {
                Error = "--sectors-per-read wants a whole number of 1 or more, not '" + Value + "'";
                return false;
            }
            Options.SectorsPerRead = static_cast<int32_t>(Number);
        } else if (Name == "--retries") {
            if (!ParseNumber(Value, 0, IntMax, Number)) {
                Error = "--retries wants a whole number of 0 or more, not '" + Value + "'";
                return false;
            }
            Options.Retries = static_cast<int32_t>(Number);
        } else {
            // Only --sector-size is left here, since unknown names were refused above; zero is
            // refused, and the full uint32_t range is accepted.
            if (!ParseNumber(Value, 1, std::numeric_limits<uint32_t>::max(), Number)) {
                Error = "--sector-size wants a whole number of bytes, not '" + Value + "'";
                return false;
            }
            Options.SectorSize = static_cast<uint32_t>(Number);
        }
    }
    // The options before this point were still checked, so "--bogus --help" still fails with
    // unknown option.
    if (Options.Help || Options.Version) return true;
    if (Positional.size() != 2) {
        Error = Positional.size() < 2 ? "SOURCE and DEST are needed"
                                      : "too many arguments: only SOURCE and DEST are taken";
        return false;
    }
    Options.Source = Positional[0];
    Options.Destination = Positional[1];
    // "" reaches here as a positional argument, since it is shorter than two characters, so an
    // empty SOURCE or DEST is caught only at this point.
    if (Options.Source.empty()) {
        Error = "SOURCE is empty";
        return false;
    }
    if (Options.Destination.empty()) {
        Error = "DEST is empty: name the folder for the recovered files";
        return false;
    }
    return true;
}
