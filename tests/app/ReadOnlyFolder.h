// Makes a folder read-only for the test process, root included, for as long as the object
// lives: root gets a read-only bind mount in a mount namespace of the test's own (the mode bits
// do not stop root, a read-only mount does); anyone else gets the folder's mode bits cleared.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string Path) : Folder(std::move(Path)) {
        if (geteuid() != 0) {
            Made = chmod(Folder.c_str(), 0555) == 0;
            if (!Made) Why = std::string("chmod: ") + std::strerror(errno);
            return;
        }
        if (!OwnMountNamespace()) return;
        if (mount(Folder.c_str(), Folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            Why = std::string("bind mount: ") + std::strerror(errno);
            return;
        }
        Mounted = true;
        Made =
            mount(nullptr, Folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (!Made) Why = std::string("read-only remount: ") + std::strerror(errno);
    }
    ~ReadOnlyFolder() {
        if (Mounted) umount2(Folder.c_str(), MNT_DETACH);
        if (geteuid() != 0) chmod(Folder.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False, with the reason in Reason(), when the folder could not be made read-only.
    bool Made = false;
    const std::string& Reason() const { return Why; }

private:
    // Once per process: mounts made from here on are seen by this process alone and end with it.
    bool OwnMountNamespace() {
        static bool Done = false;
        if (Done) return true;
        if (unshare(CLONE_NEWNS) != 0) {
            Why = std::string("unshare: ") + std::strerror(errno);
            return false;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            Why = std::string("private mounts: ") + std::strerror(errno);
            return false;
        }
        return Done = true;
    }

    std::string Folder;
    std::string Why;
    bool Mounted = false;
};
