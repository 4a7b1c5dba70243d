// The wizard's command line, answered before any window or display is needed: --help and
// --version print on standard output, every other argument is a disk image to list as a drive,
// and an image that does not exist stops the program with its name on standard error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct TWizardArguments {
    enum class TAction { Run, Help, Version, Fail };
    TAction Action = TAction::Run;
    std::vector<std::string> Images;  // Run: the disk images, in the order given
    std::string Problem;              // Fail: what is wrong, naming the argument
};

// Reads the arguments after the program's name. "-h"/"--help" and "-V"/"--version" win over
// anything else; "--" makes every later argument an image; any other argument that starts with
// '-' is an unknown option. An image is checked to exist (stat), nothing more: the window
// reports an image it cannot use.
TWizardArguments ParseWizardArguments(const std::vector<std::string>& Args);

// The text of --help.
std::string WizardUsage();

// For an action other than Run: prints what it asks for (the usage or the version on Out, the
// problem on Err) and answers the exit status: 0, or 2 for Fail.
int AnswerWithoutWindow(const TWizardArguments& Arguments, std::FILE* Out, std::FILE* Err);
