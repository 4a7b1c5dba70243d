// The executable's version information: a block of named values built into the program at
// build time, and the three calls that find it, copy it and look values up in it by sub-block
// name ("\StringFileInfo\040904E4\ProductName", "\VarFileInfo\Translation").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One named value of a version block. String values carry their terminating NUL, so a looked-up
// value can be used as a C string; binary values (the translation entry) are taken as they are.
struct TVersionEntry {
    std::string SubBlock;
    std::vector<uint8_t> Value;
};

// Serialized block: "MWVI", a little-endian uint16 entry count, then for each entry a uint16
// length and the sub-block name, a uint16 length and the value. Names and values are at most
// 65535 bytes; BuildVersionBlock leaves out an entry that does not fit.
std::vector<uint8_t> BuildVersionBlock(const std::vector<TVersionEntry>& Entries);
// A string value with its terminating NUL.
std::vector<uint8_t> VersionStringValue(const std::string& Text);

// The block built into this executable from the build's version values.
const std::vector<uint8_t>& BuiltInVersionBlock();

// Where the version calls find the block of a file. The default gives the built-in block for
// any file; tests hand in other blocks. Null restores the default.
using TVersionBlockSource = std::vector<uint8_t> (*)(const std::string& FileName);
void SetVersionBlockSource(TVersionBlockSource Source);

// Size in bytes of FileName's version information; 0 when the file has none.
uint32_t GetFileVersionInfoSize(const std::string& FileName);
// Copies FileName's version information into Data, which holds Size bytes. False when the file
// has none or Size is too small for it.
bool GetFileVersionInfo(const std::string& FileName, uint32_t Size, void* Data);
// Finds SubBlock (any letter case) in the Size bytes of Block. On success Value points into Block
// at the value and Length is its length in bytes. False when the block is malformed or the
// sub-block is not there; Value and Length are then left alone.
bool VerQueryValue(const void* Block, uint32_t Size, const std::string& SubBlock,
                   const void** Value, uint32_t* Length);
