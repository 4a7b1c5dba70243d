// The factories of every structure reader, one per format family.
#pragma once

#include <memory>

#include "engine/structure/FileStructure.h"

// std::unique_ptr<FileStructureReader> MakeJpegReader();  one line per reader

// Pictures, media containers and programs.
std::unique_ptr<FileStructureReader> MakeJpegReader();
std::unique_ptr<FileStructureReader> MakePngReader();
std::unique_ptr<FileStructureReader> MakeGifReader();
std::unique_ptr<FileStructureReader> MakeBmpReader();
std::unique_ptr<FileStructureReader> MakeTiffReader();
std::unique_ptr<FileStructureReader> MakeIcoReader();
std::unique_ptr<FileStructureReader> MakeRiffReader();
std::unique_ptr<FileStructureReader> MakeIsoMediaReader();
std::unique_ptr<FileStructureReader> MakeMatroskaReader();
std::unique_ptr<FileStructureReader> MakeElfReader();
std::unique_ptr<FileStructureReader> MakePeReader();
// Archives, documents, databases and streams whose end their own structure tells.
std::unique_ptr<FileStructureReader> MakeZipReader();
std::unique_ptr<FileStructureReader> MakePdfReader();
std::unique_ptr<FileStructureReader> MakeOleReader();
std::unique_ptr<FileStructureReader> MakeSqliteReader();
std::unique_ptr<FileStructureReader> MakeTarReader();
std::unique_ptr<FileStructureReader> MakeSevenZipReader();
std::unique_ptr<FileStructureReader> MakeGzipReader();
std::unique_ptr<FileStructureReader> MakeBzip2Reader();
std::unique_ptr<FileStructureReader> MakeXzReader();
std::unique_ptr<FileStructureReader> MakeOggReader();
std::unique_ptr<FileStructureReader> MakeMp3Reader();
std::unique_ptr<FileStructureReader> MakeFlacReader();
std::unique_ptr<FileStructureReader> MakeMpegPsReader();
