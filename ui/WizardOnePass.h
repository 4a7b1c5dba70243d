// The wizard's scan keeps what the scanner keeps: the report of every file and the state that
// lets an interrupted scan go on, in the destination folder, and, with the setting, a rescue
// image of the drive with its map beside them. An unfinished scan found in the folder is
// continued or started over as the user answers.
//
// Starting over (or any new scan in a folder that holds an earlier one) loses nothing: the
// files already recovered stay and the new ones are numbered after them, the earlier report is
// kept as report-1.xml (the first free number), and the earlier image and its map stay where
// they are, the new image taking a name of its own.
#pragma once

#include <string>

#include "engine/RecoveryScan.h"

class TDataStorage;
class WizardScanDisplay;

// What the window hands the scan's thread about one scan, taken when Start is pressed.
struct WizardPass {
    std::string SourcePath;     // what the drive map reads for the drive
    std::string CatalogueFile;  // where the catalogue was read from
    std::string CatalogueSha1;  // of the catalogue as the scan uses it
    std::string CommandLine;    // the program's, for the report
    bool SaveImage = false;
};

// The catalogue's identity for the resume state: the SHA-1 of its file while it is as it was
// read (the scanner's too, so either can continue the other's scan), otherwise of the formats
// as they stand in memory.
std::string CatalogueDigest(const TDataStorage& Catalogue);

// The rescue image's name for a drive read from SourcePath: its file name without its
// extension and "-image.img" ("sdb-image.img", "card-image.img"), with "-2", "-3"... before
// ".img" when an image or map of that name is already in Folder.
std::string FreeImageName(const std::string& Folder, const std::string& SourcePath);

// On the scan's thread: runs Job as StartRecovery does, with the report, the state and the
// image kept through a ScanKeeper. Questions and refusals before the scan go through Display,
// which also gets the scan's events and, last, its end (NotStarted when the user cancelled or
// the scan was refused).
ScanOutcome RunWizardPass(ScanJob Job, const WizardPass& Pass, WizardScanDisplay& Display,
                          const StopRequest& Stop);
