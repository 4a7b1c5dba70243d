// Placeholder until the help window lands.
#include "ui/HelpViewer.h"

std::string ApplicationHelpFile;
void HelpViewerStart() {}
void HelpViewerStop() {}
void ShowHelpContents() {}
