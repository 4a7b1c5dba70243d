// Prints the names of the structures this build can follow, one a line, so that the card
// test holds to exact sizes just the files whose structure the scan can read.
#include <iostream>

#include "engine/structure/FileStructure.h"

int main() {
    for (const FileStructureKind& Kind : FileStructureKinds()) std::cout << Kind.Name << '\n';
    return 0;
}
