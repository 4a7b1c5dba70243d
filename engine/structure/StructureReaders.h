// The factories of every structure reader, one per format family.
#pragma once

#include <memory>

#include "engine/structure/FileStructure.h"

// std::unique_ptr<FileStructureReader> MakeJpegReader();  one line per reader
