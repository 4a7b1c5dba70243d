// Where the program finds its own files (the catalogue and the help pages), and where a user's
// copy of the catalogue lives when the shipped one cannot be written.
//
// Run from the build tree (or from any folder that holds the executables and their files), the
// files sit beside the executables. Installed, they sit in <prefix>/share/marrowind, found
// relative to the executable's folder, so an installed prefix can be moved as a whole.
#pragma once

#include <string>

// The folder of the program's shipped files, ending in '/': <exe folder>/../share/marrowind/
// when that folder exists, otherwise the executable's folder.
std::string GetDataFolder();

// The user's copy of the catalogue named Name: $XDG_DATA_HOME/marrowind/Name, where an unset,
// empty or relative XDG_DATA_HOME means ~/.local/share. Empty when no home folder is known.
std::string UserCatalogueFile(const std::string& Name);

// The catalogue file read at start-up and the file changes are saved to.
struct TCatalogueFiles {
    std::string ReadFrom;
    std::string SaveTo;
};

// Shipped can be replaced (its folder and the file are writable): both are Shipped, as always.
// Otherwise changes go to UserCopy, which is read when it exists; until then Shipped is read,
// and the first save makes UserCopy from it. An empty UserCopy leaves Shipped in both places.
TCatalogueFiles LocateCatalogue(const std::string& Shipped, const std::string& UserCopy);

// LocateCatalogue for the catalogue Name in GetDataFolder() and its user copy.
TCatalogueFiles DefaultCatalogueFiles(const std::string& Name);
