// Shell commands for fixtures (mkfs, losetup, mount, ...). Shared by every test kit.
#pragma once

#include <string>

// Runs Command in a shell with its output thrown away; true when it exited with 0. The whole
// command is silenced, also each part of "a && b" or "a | b".
bool RunCommand(const std::string& Command);
// Runs Command in a shell and answers its standard output without the trailing line breaks;
// empty when it did not exit with 0. Standard error is thrown away.
std::string CommandOutput(const std::string& Command);
// Whether the fixtures that need root (loop devices, mounts) can run.
bool RunningAsRoot();
