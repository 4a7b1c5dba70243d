// The command line of marrowind-scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ScanOptions {
    std::string Source;                     // disk image file or block device
    std::string Destination;                // folder for the recovered files
    std::string Catalogue;                  // empty: the wizard's marrowind.ini
    std::optional<int32_t> SectorsPerRead;  // unset: the saved setting
    std::optional<int32_t> Retries;         // unset: the saved setting
    uint32_t SectorSize = 512;
    std::string BadSectorsFile;  // empty: no report of unreadable sectors
    // Every file runs in whole sectors to the next header, even where its format's structure
    // tells where it ends. Off: files are cut at their end.
    bool WholeSectors = false;
    std::string Image;    // empty: no rescue image
    bool Resume = false;  // continue the unfinished scan in DEST
    bool Help = false;
    bool Version = false;
};

// Parses Args (without the program name). False with a reason in Error on bad usage.
bool ParseScanOptions(const std::vector<std::string>& Args, ScanOptions& Options,
                      std::string& Error);

// The text that --help prints.
std::string ScanUsage();
