// The wizard's command line: what each argument means, and the real program answering --help,
// --version and a missing image on a machine without any display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/WizardArguments.h"

namespace {

using TAction = TWizardArguments::TAction;

// The image files exist on disk because a missing one makes the parse fail. Dashed begins with a
// dash to show that "--" ends option reading.
TEST(WizardArguments, EachArgumentIsAnOptionOrADiskImage) {
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    const std::string Card = Folder.filePath("card.img").toStdString();
    const std::string Dashed = Folder.filePath("-dashed.img").toStdString();
    std::ofstream(Card) << "x";
    std::ofstream(Dashed) << "x";
    const std::string Missing = Folder.filePath("missing.img").toStdString();

    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        TAction Action;
        std::vector<std::string> Images;
        std::string Problem;  // what the problem text must contain
    };
    // Help or version anywhere wins, even after an image or over a missing one, and leaves Images
    // empty. A failure also leaves Images empty, and its Problem quotes the argument at fault.
    // After "--" every argument is a file name, so "--help" there is a missing file; a lone "-" is
    // a file name too.
    const TCase Cases[] = {
        {"nothing", {}, TAction::Run, {}, ""},
        {"two images", {Card, Card}, TAction::Run, {Card, Card}, ""},
        {"help", {"--help"}, TAction::Help, {}, ""},
        {"short help after an image", {Card, "-h"}, TAction::Help, {}, ""},
        {"help wins over a missing image", {Missing, "--help"}, TAction::Help, {}, ""},
        {"version", {"--version"}, TAction::Version, {}, ""},
        {"short version", {"-V"}, TAction::Version, {}, ""},
        {"a missing image, by name", {Card, Missing}, TAction::Fail, {}, "'" + Missing + "'"},
        {"an unknown option", {"--frobnicate", Card}, TAction::Fail, {}, "'--frobnicate'"},
        {"a file named like an option after --", {"--", Dashed}, TAction::Run, {Dashed}, ""},
        {"help after -- is a file name", {"--", "--help"}, TAction::Fail, {}, "'--help'"},
        {"a lone dash is a file name", {"-"}, TAction::Fail, {}, "'-'"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TWizardArguments Result = ParseWizardArguments(Case.Args);
        EXPECT_EQ(Result.Action, Case.Action);
        EXPECT_EQ(Result.Images, Case.Images);
        if (Case.Problem.empty())
            EXPECT_TRUE(Result.Problem.empty()) << Result.Problem;
        else
            EXPECT_NE(Result.Problem.find(Case.Problem), std::string::npos) << Result.Problem;
    }
}

// Exit stays -1 when popen cannot start the shell.
struct TRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// Runs the built wizard with no display of any kind: no X, no Wayland, no platform chosen.
TRun RunWizard(const std::string& Args) {
    // The env prefix unsets every display variable, so the program cannot reach a display. popen
    // captures only stdout, so stderr goes to a file in the temporary folder, and stdin comes from
    // /dev/null so the program cannot wait for input.
    QTemporaryDir Folder;
    const std::string ErrFile = Folder.filePath("stderr").toStdString();
    const std::string Command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                std::string(MARROWIND_WIZARD_PATH) + "' " + Args + " 2>'" +
                                ErrFile + "' </dev/null";
    TRun Run;
    FILE* Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr) return Run;
    char Chunk[4096];
    size_t Got;
    while ((Got = std::fread(Chunk, 1, sizeof Chunk, Pipe)) > 0) Run.Out.append(Chunk, Got);
    const int Status = pclose(Pipe);
    // A child killed by a signal is reported as 128 plus the signal number, as shells do, so it
    // stays apart from ordinary exit codes up to 127.
    Run.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    // Folder lives until the return, so the stderr file can still be read here.
    std::ifstream In(ErrFile);
    std::ostringstream Text;
    Text << In.rdbuf();
    Run.Err = Text.str();
    return Run;
}

// Help must print exactly WizardUsage() and version its one line, both with exit 0 and nothing on
// stderr. A missing image must give exit 2, an empty stdout and the two-line message on stderr.
TEST(WizardArguments, TheProgramAnswersWithoutADisplay) {
    const TRun Help = RunWizard("--help");
    EXPECT_EQ(Help.Exit, 0) << Help.Err;
    EXPECT_EQ(Help.Out, WizardUsage());
    EXPECT_EQ(Help.Err, "");

    const TRun Version = RunWizard("--version");
    EXPECT_EQ(Version.Exit, 0) << Version.Err;
    EXPECT_EQ(Version.Out, "marrowind (Marrowind) " MARROWIND_VERSION "\n");
    EXPECT_EQ(Version.Err, "");

    const TRun Missing = RunWizard("/no/such/card.img");
    EXPECT_EQ(Missing.Exit, 2);
    EXPECT_EQ(Missing.Out, "");
    EXPECT_EQ(Missing.Err,
              "marrowind: cannot open disk image '/no/such/card.img': No such file or directory\n"
              "Try 'marrowind --help' for more information.\n");
}

}  // namespace
