// A fake drive for the scan fuzzer: the scan reads the card from memory instead of a disk
// image, so that thousands of scans a second fit in a fuzzing run. Every drive number reads
// the one card; the drive operations the scan calls besides reading (opening a drive's source,
// the same-drive check) are stood in for here.
#pragma once

#include <cstdint>
#include <vector>

class Source;

// The card the next scans read; its size is a whole number of 512-byte sectors.
void SetMemoryCard(std::vector<uint8_t> Card);
// The card as a source, for ScanJob::From.
Source& MemoryCardSource();
