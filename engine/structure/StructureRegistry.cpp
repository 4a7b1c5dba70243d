// The list of structures a catalogue can name in FileEnd.
#include "engine/structure/FileStructure.h"
#include "engine/structure/StructureReaders.h"

// Holds the table of every structure reader, pairing a short name and a title with the factory
// that builds it, and turns a name into a fresh reader. FileStructureKinds gives the whole list;
// MakeFileStructureReader searches it by name and calls the matching factory, so a new reader only
// needs its factory declared and one line added here.
const std::vector<FileStructureKind>& FileStructureKinds() {
    // A function-local static: built once on the first call, and every later call returns a
    // reference to the same vector.
    static const std::vector<FileStructureKind> Kinds = {
        // {"name", "Title", &MakeNameReader},  one line per reader, in list order
        {"jpeg", "JPEG markers", &MakeJpegReader},
        {"png", "PNG chunks", &MakePngReader},
        {"gif", "GIF blocks", &MakeGifReader},
        {"bmp", "BMP header size", &MakeBmpReader},
        {"tiff", "TIFF directories (and camera RAW)", &MakeTiffReader},
        {"ico", "Icon directory", &MakeIcoReader},
        {"riff", "RIFF and IFF chunks (WAV, AVI, WebP, AIFF)", &MakeRiffReader},
        {"isobmff", "ISO media boxes (MP4, MOV, HEIC)", &MakeIsoMediaReader},
        {"matroska", "Matroska elements (MKV, WebM)", &MakeMatroskaReader},
        {"elf", "ELF headers and sections", &MakeElfReader},
        {"pe", "Windows program sections", &MakePeReader},
        {"zip", "ZIP central directory", &MakeZipReader},
        {"pdf", "PDF updates to the last %%EOF", &MakePdfReader},
        {"ole", "OLE2 compound file allocation table", &MakeOleReader},
        {"sqlite", "SQLite page count", &MakeSqliteReader},
        {"tar", "tar headers to the end blocks", &MakeTarReader},
        {"7z", "7-Zip header database", &MakeSevenZipReader},
        {"gzip", "gzip members", &MakeGzipReader},
        {"bzip2", "bzip2 streams", &MakeBzip2Reader},
        {"xz", "xz stream footer", &MakeXzReader},
        {"ogg", "Ogg pages to the last stream's end", &MakeOggReader},
        {"mp3", "MPEG audio frames and tags", &MakeMp3Reader},
        {"flac", "FLAC frames to the last sample", &MakeFlacReader},
        {"mpegps", "MPEG program stream packs", &MakeMpegPsReader},
    };
    return Kinds;
}

std::unique_ptr<FileStructureReader> MakeFileStructureReader(std::string_view Name) {
    // A linear search on exact name equality; if two entries shared a name, the first would win.
    for (const FileStructureKind& Kind : FileStructureKinds())
        if (Kind.Name == Name) return Kind.Make();
    // An unknown name yields null, so callers must check before feeding bytes.
    return nullptr;
}
