// The list of structures a catalogue can name in FileEnd.
#include "engine/structure/FileStructure.h"
#include "engine/structure/StructureReaders.h"

const std::vector<FileStructureKind>& FileStructureKinds() {
    static const std::vector<FileStructureKind> Kinds = {
        // {"name", "Title", &MakeNameReader},  one line per reader, in list order
    };
    return Kinds;
}

std::unique_ptr<FileStructureReader> MakeFileStructureReader(std::string_view Name) {
    for (const FileStructureKind& Kind : FileStructureKinds())
        if (Kind.Name == Name) return Kind.Make();
    return nullptr;
}
