// A fake drive for the scan fuzzer: the scan reads the card from memory instead of a disk
// image, so that thousands of scans a second fit in a fuzzing run. It stands in for the three
// drive operations the scan calls (GetDriveGeometry, ReadSectorsChecked, FolderIsOnDrive);
// every drive number reads the one card.
#pragma once

#include <cstdint>
#include <vector>

// The card the next scans read; its size is a whole number of 512-byte sectors.
void SetMemoryCard(std::vector<uint8_t> Card);
