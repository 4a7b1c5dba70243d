// Small files that must be whole after a crash or a power cut: written beside their place
// under a temporary name, flushed to the disk, then renamed over the old one, and the folder
// flushed, so that a reader finds either the old text or the new one, never a mix.
#pragma once

#include <string>

class LateCloser;

// Durable: also waits until the text and the rename are on the disk (fsync). Without it the
// file still never reads half-written after the program is killed, only a power cut may take
// back the latest version. Closer, when given, lets go of the replaced file (see LateCloser.h).
bool WriteFileAtomically(const std::string& Path, const std::string& Text, bool Durable,
                         std::string& Problem, LateCloser* Closer = nullptr);

// The whole file at Path; false with the reason when it cannot be read.
bool ReadWholeFile(const std::string& Path, std::string& Text, std::string& Problem);
