// Runs the real marrowind-scan as a child process: standard output through a pipe (read line
// by line while it runs), standard error into a file, standard input from /dev/null.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/FileText.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

class ScannerProcess {
public:
    // Starts Program with Args; Prefix (e.g. {"prlimit", "--fsize=65536"}) runs in front of it.
    ScannerProcess(const std::vector<std::string>& Args, const std::string& ErrorFile,
                   const std::vector<std::string>& Prefix = {});
    ~ScannerProcess();
    ScannerProcess(const ScannerProcess&) = delete;
    ScannerProcess& operator=(const ScannerProcess&) = delete;

    bool Started() const { return Child > 0; }
    // The next line of standard output without its line break; false at the end.
    bool ReadLine(std::string& Line);
    void Signal(int Number);
    // Reads the rest of standard output, waits, and answers the exit status (128 + signal when
    // killed by one).
    int Finish();
    const std::vector<std::string>& Lines() const { return Output; }
    std::string ErrorText() const;

private:
    pid_t Child = -1;
    int OutFd = -1;
    std::string ErrorPath;
    std::string Pending;
    std::vector<std::string> Output;
    int Status = -1;
};

// The shared temporary folder and command runner, under the names these tests use.
using WorkFolder = TempFolder;
inline bool Shell(const std::string& Command) {
    return RunCommand(Command);
}
std::vector<unsigned char> FileBytes(const std::string& Path);

// A catalogue of one format: sectors that begin with "AAA" become al<n>.alp.
inline constexpr const char* OneFormatCatalogue =
    "[options]\r\nformats_list=Alpha\r\n\r\n[Alpha]\r\nCategory=Test\r\nOrder=1\r\n"
    "FileExtension=alp\r\nFilePrefix=al\r\nSearch=1\r\nScanBytes=0=#$41,1=#$41,2=#$41\r\n";
// Names in Folder, sorted.
std::vector<std::string> Entries(const std::string& Folder);
// Entries without the scan's report and resume state: the files the scan recovered.
std::vector<std::string> RecoveredFiles(const std::string& Folder);

// The scanner built beside the tests, and the default catalogue beside it.
std::string ScannerPath();
std::string DefaultCatalogue();

// Runs the scanner to its end: exit status, standard output lines, standard error text.
struct ScanResult {
    int Exit = -1;
    std::vector<std::string> Lines;
    std::string Errors;
};
ScanResult RunScanner(const std::vector<std::string>& Args, const std::string& WorkFolder,
                      const std::vector<std::string>& Prefix = {});
