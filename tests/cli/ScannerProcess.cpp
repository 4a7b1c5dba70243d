/*
 * Runs the scanner as a child process for the tests and collects what it says. The constructor
 * forks and execs the command, with standard output on a close-on-exec pipe. ReadLine splits the
 * pipe's bytes into lines and keeps each one in Output. Finish drains the remaining output, waits
 * for the child and caches its status, so later calls and the destructor do not wait again.
 * Helpers list folder entries and read files, and RunScanner runs one scan to its end.
 */
#include "tests/cli/ScannerProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// A missing or unreadable file gives an empty vector.
std::vector<unsigned char> FileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(In),
                                      std::istreambuf_iterator<char>());
}

// The error_code form makes a missing folder give an empty list instead of throwing.
std::vector<std::string> Entries(const std::string& Folder) {
    std::vector<std::string> Names;
    std::error_code Problem;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Problem)) {
        Names.push_back(Entry.path().filename().string());
    }
    std::sort(Names.begin(), Names.end());
    return Names;
}

std::vector<std::string> RecoveredFiles(const std::string& Folder) {
    std::vector<std::string> Names = Entries(Folder);
    std::erase_if(Names, [](const std::string& Name) {
        // The scanner's report and resume state are in the folder but are not recovered files.
        return Name == "report.xml" || Name == "marrowind-resume.state";
    });
    return Names;
}

std::string ScannerPath() {
    return MARROWIND_SCAN_PATH;
}
std::string DefaultCatalogue() {
    // Literal concatenation, so the macro must expand to a string literal.
    return MARROWIND_BIN_FOLDER "/marrowind.ini";
}

ScannerProcess::ScannerProcess(const std::vector<std::string>& Args, const std::string& ErrorFile,
                               const std::vector<std::string>& Prefix)
    : ErrorPath(ErrorFile) {
    std::vector<std::string> Command = Prefix;
    Command.push_back(ScannerPath());
    Command.insert(Command.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    // Argv points into Command's strings, which stay alive in this scope until execvp.
    for (std::string& Part : Command) Argv.push_back(Part.data());
    Argv.push_back(nullptr);

    int Pipe[2];
    // If pipe2 fails, Child stays -1, so Started() is false and ReadLine sees the end at once.
    if (pipe2(Pipe, O_CLOEXEC) != 0) return;
    Child = fork();
    // Close-on-exec drops the original pipe ends at exec, while the dup2 copies stay open. SIGINT
    // and SIGTERM are reset to their defaults so signals sent by a test act on the scanner even if
    // they are ignored here.
    if (Child == 0) {
        const int Null = open("/dev/null", O_RDONLY);
        const int Err = open(ErrorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(Null, STDIN_FILENO);
        dup2(Pipe[1], STDOUT_FILENO);
        dup2(Err, STDERR_FILENO);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execvp(Argv[0], Argv.data());
        // 127 marks a failed exec. _exit skips the parent's exit handlers and stream flushes in
        // the forked copy.
        _exit(127);
    }
    // The parent closes the write end, so read returns end-of-file once the child exits.
    close(Pipe[1]);
    OutFd = Pipe[0];
}

ScannerProcess::~ScannerProcess() {
    // A negative Status means Finish never ran. The child is killed and then reaped.
    if (Status < 0 && Child > 0) {
        kill(Child, SIGKILL);
        Finish();
    }
    if (OutFd >= 0) close(OutFd);
}

// Returns complete lines from Pending first. At end-of-file or a read error, an unterminated
// remainder comes back as a last line, then false.
bool ScannerProcess::ReadLine(std::string& Line) {
    for (;;) {
        const size_t Break = Pending.find('\n');
        if (Break != std::string::npos) {
            Line = Pending.substr(0, Break);
            Pending.erase(0, Break + 1);
            Output.push_back(Line);
            return true;
        }
        char Chunk[4096];
        const ssize_t Got = OutFd >= 0 ? read(OutFd, Chunk, sizeof Chunk) : 0;
        if (Got < 0 && errno == EINTR) continue;
        if (Got <= 0) {
            if (Pending.empty()) return false;
            Line = Pending;
            Pending.clear();
            Output.push_back(Line);
            return true;
        }
        Pending.append(Chunk, static_cast<size_t>(Got));
    }
}

void ScannerProcess::Signal(int Number) {
    if (Child > 0) kill(Child, Number);
}

int ScannerProcess::Finish() {
    if (Status >= 0) return Status;
    std::string Line;
    while (ReadLine(Line)) {
    }
    int Raw = 0;
    // Example: a child killed by SIGKILL gives 128 + 9 = 137. A failed fork or wait gives 255.
    if (Child <= 0 || waitpid(Child, &Raw, 0) != Child) return Status = 255;
    Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128 + WTERMSIG(Raw);
    return Status;
}

std::string ScannerProcess::ErrorText() const {
    std::ifstream In(ErrorPath);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

ScanResult RunScanner(const std::vector<std::string>& Args, const std::string& WorkFolder,
                      const std::vector<std::string>& Prefix) {
    // Standard error goes to stderr.txt in WorkFolder.
    ScannerProcess Scanner(Args, WorkFolder + "/stderr.txt", Prefix);
    ScanResult Result;
    Result.Exit = Scanner.Finish();
    Result.Lines = Scanner.Lines();
    Result.Errors = Scanner.ErrorText();
    return Result;
}
