// The list of structures a catalogue can name in FileEnd.
#include "engine/structure/FileStructure.h"
#include "engine/structure/StructureReaders.h"

const std::vector<FileStructureKind>& FileStructureKinds() {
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
    };
    return Kinds;
}

std::unique_ptr<FileStructureReader> MakeFileStructureReader(std::string_view Name) {
    for (const FileStructureKind& Kind : FileStructureKinds())
        if (Kind.Name == Name) return Kind.Make();
    return nullptr;
}
