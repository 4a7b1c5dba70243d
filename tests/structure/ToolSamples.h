// Sample files made by real tools at test time, for the structure readers: the catalogue's
// samples (tests/catalogue/samples/make_samples.sh, which also runs make_media_samples.sh beside
// this file) and the extra ones the readers need (make_archive_samples.sh,
// make_picture_samples.sh). Under ctest they are made once for the whole run (make_all_samples.sh,
// named by MARROWIND_STRUCTURE_SAMPLES); a test program run by hand makes them into a temporary
// folder of its own that is removed when the program ends.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "engine/structure/FileStructure.h"

// The folder of samples; empty when the scripts could not run.
const std::filesystem::path& ToolSamplesFolder();

// The samples whose extension (without the dot) is one of Extensions, sorted by name.
std::vector<std::filesystem::path> ToolSamples(std::initializer_list<std::string_view> Extensions);

// Checks a whole file against a reader: followed by 4096 zero bytes, 0xFF bytes or random
// bytes, the reader must end exactly at the file's size, in every split. Fed alone, it must
// end there too, or, when it LooksAhead (it needs to see what follows the last trailer),
// may still be waiting.
void ExpectEndsAtOwnSize(std::string_view Structure, const std::filesystem::path& Sample,
                         bool LooksAhead);
