// Room left on the file system that holds a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Bytes an unprivileged writer may still use where Folder lives (statvfs); none when the
// folder cannot be looked at.
std::optional<uint64_t> FreeBytesAt(const std::string& Folder);
// Bytes the file at Path takes on its disk (its holes take none); 0 when it is not there.
uint64_t BytesAllocated(const std::string& Path);
