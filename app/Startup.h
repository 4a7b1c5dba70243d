// The order in which the program's modules start and stop around the main window's event loop.
//
// TModuleSequence holds one row per module in the order of their start-up steps. The rows of
// the modules below the wizard (Utils, settings, FileTypes) come filled in, and UseDrives fills
// the drive layer's (IORoutines) for the application's drive map; the wizard fills the rows of
// its own modules (the help viewer, the dialogs, the main window) before it calls Startup().
// Shutdown() runs the drive layer's exit hooks, then the shutdown steps in reverse order, and
// reports what could not be saved.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/DataFolders.h"

class DriveMap;

// The program's modules, numbered in the order of their start-up steps.
enum class TModule {
    HelpViewer = 1,
    Utils,
    IORoutines,
    FileUtils,
    Settings,
    About,
    FolderBrowse,
    AdvancedParams,
    FileTypes,
    FileDetection,
    CheckTree,
    FileFormatEdit,
    Main,
    Theme,
};
inline constexpr int ModuleCount = 14;

// The application's title, set by the main sequence (the help file name is the help viewer's).
inline constexpr const char* ApplicationTitle = "Marrowind";

// A module's shutdown step. False when it failed to write its file; Unwritten then names it.
using TStopStep = std::function<bool(std::string& Unwritten)>;

// One thing that could not be saved at exit.
struct TShutdownFailure {
    TModule Module;
    std::string FileName;  // the catalogue file, or the file that holds the settings
};

struct TShutdownReport {
    std::vector<TShutdownFailure> Failures;  // in the order the steps ran
    bool Ok() const { return Failures.empty(); }
};

// A message for the user naming every file that could not be saved; empty when all went well.
std::string DescribeShutdownFailures(const TShutdownReport& Report);

// The shipped catalogue file: the data folder (see app/DataFolders.h), the executable's base
// name and ".ini".
std::string DefaultCatalogueFile();

class TModuleSequence {
public:
    // Rows filled for Utils, settings and FileTypes, the catalogue read from and
    // saved to the shipped file, or the user's copy when the shipped one cannot be written.
    TModuleSequence();
    // The same with the catalogue read from and saved to CatalogueFile.
    explicit TModuleSequence(std::string CatalogueFile);
    explicit TModuleSequence(TCatalogueFiles Catalogue);

    // Gives Module its steps; either may be empty (no step). Replaces what the row held.
    void SetSteps(TModule Module, std::function<void()> Start, TStopStep Stop);
    // Replaces the exit hooks run first at shutdown (UseDrives sets the drive layer's).
    void SetExitHooks(std::function<void()> Hooks);
    // The drive layer's steps for the application's drive map: IORoutines reads the machine's
    // drives into it, and the exit hooks give back the descriptors UDisks2 handed over. Drives
    // must outlive the sequence's Startup and Shutdown.
    void UseDrives(DriveMap& Drives);

    // Runs the start-up steps of rows 1 to 14, each at most once over the sequence's life.
    void Startup();
    // Runs the exit hooks, then the shutdown steps of rows 14 down to 1, each only for a module
    // whose start-up ran and only once. Every step runs even when an earlier one failed.
    TShutdownReport Shutdown();

    bool Started(TModule Module) const;
    // The steps in the order they ran: "start <module>", "exit hooks", "stop <module>".
    const std::vector<std::string>& Trace() const { return StepTrace; }

    static const char* ModuleName(TModule Module);

private:
    struct TRow {
        std::function<void()> Start;
        TStopStep Stop;
        bool StartRan = false;  // the start-up step ran (or the module had none and its turn came)
        bool Stopped = false;
    };
    TRow& Row(TModule Module);
    const TRow& Row(TModule Module) const;

    std::array<TRow, ModuleCount> Rows;
    std::function<void()> ExitHooks;
    bool ExitHooksRan = false;
    std::vector<std::string> StepTrace;
};
