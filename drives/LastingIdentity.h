// A source named so that the same card, plugged in again after a crash or a pulled cable, is
// known again, and a changed one is not: what an interrupted scan checks before it goes on.
#pragma once

#include <cstdint>
#include <string>

// A block device: "block MAJOR:MINOR serial SERIAL size BYTES" (its serial from sysfs, of the
// whole disk for a partition; empty where the device has none). A file: "file PATH size BYTES
// mtime SECONDS.NANOSECONDS" with PATH made absolute. Empty when Path cannot be looked at.
std::string LastingSourceIdentity(const std::string& Path);
