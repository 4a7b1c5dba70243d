/*
 * Runs shell commands for test fixtures, each wrapped in a subshell so one redirection covers the
 * whole command line.
 */
#include "tests/support/RunCommand.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

bool RunCommand(const std::string& Command) {
    return std::system(("(" + Command + ") >/dev/null 2>&1").c_str()) == 0;
}

std::string CommandOutput(const std::string& Command) {
    std::string Output;
    FILE* Pipe = ::popen(("(" + Command + ") 2>/dev/null").c_str(), "r");
    if (Pipe == nullptr) return Output;
    std::array<char, 256> Chunk;
    while (const size_t Got = std::fread(Chunk.data(), 1, Chunk.size(), Pipe))
        Output.append(Chunk.data(), Got);
    // A nonzero exit status discards whatever was read, so a caller never gets partial output.
    if (::pclose(Pipe) != 0) return {};
    while (!Output.empty() && (Output.back() == '\n' || Output.back() == '\r')) Output.pop_back();
    return Output;
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}
