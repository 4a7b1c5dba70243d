/*
 * Turns the wizard's arguments into one action before any window exists, and prints the answer for
 * every action but Run. ParseWizardArguments makes two passes: the first looks only for help and
 * version, which win over everything else; the second sorts each argument into separator, option
 * or image and keeps the first problem. main passes the result to AnswerWithoutWindow only when
 * the action is not Run.
 */
#include "app/WizardArguments.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/Utils.h"

namespace {

// The exit status of a command line the program cannot act on, as the headless scanner's.
constexpr int ExitUsage = 2;

}  // namespace

TWizardArguments ParseWizardArguments(const std::vector<std::string>& Args) {
    TWizardArguments Result;
    for (const std::string& Arg : Args) {
        // A "--" ends the search for help and version, so in "-- -h" the "-h" is not a request for
        // help; the second pass takes it as an image name and checks it with stat.
        if (Arg == "--") break;
        if (Arg == "-h" || Arg == "--help") {
            Result.Action = TWizardArguments::TAction::Help;
            return Result;
        }
        if (Arg == "-V" || Arg == "--version") {
            Result.Action = TWizardArguments::TAction::Version;
            return Result;
        }
    }
    // The first problem is the one reported.
    bool OptionsEnded = false;
    for (const std::string& Arg : Args) {
        if (!OptionsEnded && Arg == "--") {
            OptionsEnded = true;
            continue;
        }
        // Once a problem is recorded, later arguments are passed over so Problem keeps the first
        // one; a later "--" is still consumed above, which changes nothing after a failure.
        if (Result.Action == TWizardArguments::TAction::Fail) continue;
        // A lone "-" has size 1, so it is not an option and goes on to stat as an image name.
        if (!OptionsEnded && Arg.size() > 1 && Arg[0] == '-') {
            Result.Action = TWizardArguments::TAction::Fail;
            Result.Problem = "unknown option '" + Arg + "'";
            continue;
        }
        struct stat Info;
        // Only existence is checked, so a directory passes stat. The errno left by the failed call
        // feeds strerror, as in "cannot open disk image 'x.img': No such file or directory".
        if (stat(Arg.c_str(), &Info) != 0) {
            Result.Action = TWizardArguments::TAction::Fail;
            Result.Problem = "cannot open disk image '" + Arg + "': " + std::strerror(errno);
            continue;
        }
        Result.Images.push_back(Arg);
    }
    // The images accepted before the problem are dropped, so a Fail result never carries a partial
    // list.
    if (Result.Action == TWizardArguments::TAction::Fail) Result.Images.clear();
    return Result;
}

std::string WizardUsage() {
    return "Usage: marrowind [IMAGE...]\n"
           "Rescues files from a damaged, formatted or unreadable disk, memory card or disk "
           "image.\n"
           "Each IMAGE, a disk image file, is listed as a drive on the Start page; it is only\n"
           "read, never written.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this text\n"
           "  -V, --version  show the version\n"
           "  --             every argument after it is a disk image\n"
           "\n"
           "Without a window: marrowind-scan SOURCE DEST (see 'marrowind-scan --help').\n";
}

int AnswerWithoutWindow(const TWizardArguments& Arguments, std::FILE* Out, std::FILE* Err) {
    switch (Arguments.Action) {
        case TWizardArguments::TAction::Help:
            std::fputs(WizardUsage().c_str(), Out);
            return 0;
        case TWizardArguments::TAction::Version:
            ReadVersionInfo();
            std::fprintf(Out, "marrowind (%s) %s\n", VersionProductName.c_str(),
                         VersionFileVersion.c_str());
            return 0;
        case TWizardArguments::TAction::Fail:
            std::fprintf(Err, "marrowind: %s\nTry 'marrowind --help' for more information.\n",
                         Arguments.Problem.c_str());
            return ExitUsage;
        case TWizardArguments::TAction::Run:
            break;
    }
    // Run prints nothing and answers 0; main never passes Run here.
    return 0;
}
