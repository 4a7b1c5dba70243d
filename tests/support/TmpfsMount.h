// A size-limited tmpfs mounted for a test (root only), undone when it goes; and the room left
// on the file system that holds a folder, for tests that fill it to a chosen amount.
#pragma once

#include <cstdint>
#include <string>

class TmpfsMount {
public:
    // Mounts a tmpfs of Size (as mount takes it: "6m") on MountPoint, created if needed.
    TmpfsMount(const std::string& MountPoint, const std::string& Size);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool Ready() const { return Mounted; }

private:
    std::string MountPoint;
    bool Mounted = false;
};

// The bytes an unprivileged writer may still use where Folder lives; 0 when it cannot be told.
uint64_t FreeBytes(const std::string& Folder);
