#include "tests/engine/RootFixtures.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

bool RunCommand(const std::string& Command) {
    return std::system((Command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string CommandOutput(const std::string& Command) {
    std::string Output;
    FILE* Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr) return Output;
    std::array<char, 256> Chunk;
    while (std::fgets(Chunk.data(), Chunk.size(), Pipe) != nullptr) Output += Chunk.data();
    if (pclose(Pipe) != 0) return {};
    while (!Output.empty() && Output.back() == '\n') Output.pop_back();
    return Output;
}

bool RunningAsRoot() {
    return geteuid() == 0;
}

LoopMount::LoopMount(const std::string& ImagePath, const std::string& MountPoint, int SizeMiB)
    : MountPoint(MountPoint) {
    std::filesystem::create_directories(MountPoint);
    if (!RunCommand("truncate -s " + std::to_string(SizeMiB) + "M '" + ImagePath + "'")) return;
    if (!RunCommand("mkfs.ext4 -q -F '" + ImagePath + "'")) return;
    LoopDevice = CommandOutput("losetup -f --show '" + ImagePath + "'");
    if (LoopDevice.empty()) return;
    Mounted = RunCommand("mount '" + LoopDevice + "' '" + MountPoint + "'");
}

LoopMount::~LoopMount() {
    if (Mounted) RunCommand("umount '" + MountPoint + "'");
    if (!LoopDevice.empty()) RunCommand("losetup -d '" + LoopDevice + "'");
}

TmpfsMount::TmpfsMount(const std::string& MountPoint, const std::string& Size)
    : MountPoint(MountPoint) {
    std::filesystem::create_directories(MountPoint);
    Mounted = RunCommand("mount -t tmpfs -o size=" + Size + " tmpfs '" + MountPoint + "'");
}

TmpfsMount::~TmpfsMount() {
    if (Mounted) RunCommand("umount '" + MountPoint + "'");
}
