// The SHA-1 compression function over whole 64-byte blocks, in two forms: plain C++, and the
// processor's SHA instructions where it has them (several times faster; the report hashes
// every recovered file, and on a drive in the page cache that was most of the scan's time).
#pragma once

#include <cstddef>
#include <cstdint>

// Runs Count blocks from Data through State (five words).
void Sha1BlocksPortable(uint32_t State[5], const uint8_t* Data, size_t Count);

// Whether this processor has the SHA extensions (and the SSSE3 and SSE4.1 they need).
bool Sha1InstructionsAvailable();
// Only where Sha1InstructionsAvailable(); on other machines it does nothing.
void Sha1BlocksWithInstructions(uint32_t State[5], const uint8_t* Data, size_t Count);
