// The help: our own HTML pages in a non-modal window, opened at the contents page.
#pragma once

#include <string>

// The help's contents page, relative to the program's data folder (app/DataFolders.h: the build
// copies data/help/ beside the executables, an install puts it in share/marrowind/). This is
// the bare name the start-up sequence puts in ApplicationHelpFile before the main window makes
// it absolute.
inline constexpr const char* HelpContentsFileName = "help/index.html";

// The application's help file name; the start-up sequence sets the bare name and the main
// window makes it absolute with the data folder. A relative name is taken relative to the data
// folder; an empty one means HelpContentsFileName.
extern std::string ApplicationHelpFile;

// Start-up step of the help viewer (first of all modules); shutdown closes every help window.
void HelpViewerStart();
void HelpViewerStop();
// Opens the contents page; does nothing when the help's contents file is missing.
void ShowHelpContents();
