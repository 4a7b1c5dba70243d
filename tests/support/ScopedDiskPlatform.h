// Installs a disk platform (a test's fake or wrapper) for the length of a scope and puts the
// previous one back.
#pragma once

#include "drives/DiskPlatform.h"

class ScopedDiskPlatform {
public:
    explicit ScopedDiskPlatform(DiskPlatform& Platform) : Previous(SetDiskPlatform(&Platform)) {}
    ~ScopedDiskPlatform() { SetDiskPlatform(Previous); }
    ScopedDiskPlatform(const ScopedDiskPlatform&) = delete;
    ScopedDiskPlatform& operator=(const ScopedDiskPlatform&) = delete;

private:
    DiskPlatform* Previous;
};
