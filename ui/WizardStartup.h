// The wizard's part of start-up and shutdown: its modules' rows in the start-up order, the
// application's title and help file, disk images named on the command line, and telling the
// user what could not be saved at exit.
#pragma once

#include <QStringList>

#include "app/Startup.h"

class DriveMap;

// Gives the wizard's modules their steps (the help viewer comes first of all modules).
void AddWizardModules(TModuleSequence& Modules);

// The application object's title, its desktop entry's name, Return and Enter pressing the
// focused button (ui/EnterPressesButtons.h), and the bare help file name (the window makes it
// absolute).
void PrepareApplication();

// Attaches every path as a drive of Drives under a free letter. A path that cannot be attached is
// reported in one warning box that names it and says why. Answers how many were attached;
// FirstLetter, when given, gets the letter of the first one attached (0 when none was).
int AttachCommandLineImages(DriveMap& Drives, const QStringList& Paths,
                            char* FirstLetter = nullptr);

// Shows a warning box naming each file or store that could not be written at exit; shows
// nothing when everything was saved. Answers whether a box was shown.
bool ReportShutdownFailures(const TShutdownReport& Report);
