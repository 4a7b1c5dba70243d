// The help: our own HTML pages in a non-modal window, opened at the contents page.
#pragma once

#include <string>

// The application's help file name; the start-up sequence sets the bare name and the main
// window makes it absolute with the executable's folder.
extern std::string ApplicationHelpFile;

// Start-up step of the help viewer (first of all modules); shutdown closes every help window.
void HelpViewerStart();
void HelpViewerStop();
// Opens the contents page; does nothing when the help's contents file is missing.
void ShowHelpContents();
