/*
 * Implements the module sequence as a fixed table of rows indexed by module number, each with
 * optional start and stop steps plus run flags. The constructors fill the Utils, Settings and
 * FileTypes rows; UseDrives and SetSteps fill the others. Startup walks the rows upward, once per
 * row. Shutdown runs the exit hooks once if any module started, then stops the rows downward,
 * collecting failed saves into a report that DescribeShutdownFailures turns into text. Trace
 * records each step as it runs.
 */
#include "app/Startup.h"

#include <utility>

#include "app/Utils.h"
#include "app/settings.h"
#include "catalogue/FileTypes.h"
#include "drives/DriveMap.h"

std::string DefaultCatalogueFile() {
    // For example, /usr/bin/marrowind with an existing share folder gives
    // /usr/share/marrowind/marrowind.ini.
    return GetDataFolder() + GetExeBaseName() + ".ini";
}

std::string DescribeShutdownFailures(const TShutdownReport& Report) {
    std::string Message;
    for (const TShutdownFailure& Failure : Report.Failures) {
        // One line per failure, in the order the stop steps ran.
        if (!Message.empty()) Message += "\n";
        if (Failure.Module == TModule::FileTypes)
            Message += "The file types could not be saved to \"" + Failure.FileName + "\".";
        else if (Failure.Module == TModule::Settings)
            Message += "The settings could not be saved to \"" + Failure.FileName + "\".";
        else
            Message += std::string(TModuleSequence::ModuleName(Failure.Module)) +
                       " could not save \"" + Failure.FileName + "\".";
    }
    return Message;
}

TModuleSequence::TModuleSequence()
    : TModuleSequence(
          LocateCatalogue(DefaultCatalogueFile(), UserCatalogueFile(GetExeBaseName() + ".ini"))) {}

TModuleSequence::TModuleSequence(std::string CatalogueFile)
    : TModuleSequence(TCatalogueFiles{CatalogueFile, CatalogueFile}) {}

TModuleSequence::TModuleSequence(TCatalogueFiles Catalogue) {
    SetSteps(TModule::Utils, &ReadVersionInfo, [](std::string&) {
        ClearVersionInfo();
        return true;
    });
    SetSteps(TModule::Settings, &LoadSettings, [](std::string& Unwritten) {
        if (SaveSettings()) return true;
        Unwritten = SettingsStoreFileName();
        return false;
    });
    SetSteps(
        TModule::FileTypes,
        [Files = std::move(Catalogue)] { FileTypesStart(Files.ReadFrom, Files.SaveTo); },
        [](std::string& Unwritten) {
            // The name is taken first: the stop destroys the catalogue that holds it.
            const std::string File = DataStorage ? DataStorage->SaveTarget() : std::string();
            if (FileTypesStop()) return true;
            Unwritten = File;
            return false;
        });
}

void TModuleSequence::UseDrives(DriveMap& Drives) {
    // The drive layer starts by reading the machine's drives, and stops through the exit hook
    // (the descriptors UDisks2 handed over are given back), which runs before every shutdown
    // step.
    SetSteps(
        TModule::IORoutines, [&Drives] { Drives.Refresh(); }, nullptr);
    // The hook holds what Grants() returned, not the map itself. Any hooks set earlier are
    // replaced.
    ExitHooks = [Grants = Drives.Grants()] { Grants->Release(); };
}

void TModuleSequence::SetSteps(TModule Module, std::function<void()> Start, TStopStep Stop) {
    TRow& Entry = Row(Module);
    Entry.Start = std::move(Start);
    Entry.Stop = std::move(Stop);
}

void TModuleSequence::SetExitHooks(std::function<void()> Hooks) {
    ExitHooks = std::move(Hooks);
}

void TModuleSequence::Startup() {
    for (int Number = 1; Number <= ModuleCount; ++Number) {
        const auto Module = static_cast<TModule>(Number);
        TRow& Entry = Row(Module);
        if (Entry.StartRan) continue;
        // The flag is set before Start runs, and also for rows without a start step, so those
        // modules' stop steps still run at shutdown.
        Entry.StartRan = true;
        if (Entry.Start) {
            StepTrace.push_back(std::string("start ") + ModuleName(Module));
            Entry.Start();
        }
    }
}

TShutdownReport TModuleSequence::Shutdown() {
    TShutdownReport Report;
    bool AnyStarted = false;
    for (const TRow& Entry : Rows) AnyStarted = AnyStarted || Entry.StartRan;
    // The hooks are skipped when nothing started, and run at most once across repeated Shutdown
    // calls.
    if (AnyStarted && !ExitHooksRan) {
        ExitHooksRan = true;
        if (ExitHooks) {
            StepTrace.push_back("exit hooks");
            ExitHooks();
        }
    }
    for (int Number = ModuleCount; Number >= 1; --Number) {
        const auto Module = static_cast<TModule>(Number);
        TRow& Entry = Row(Module);
        if (!Entry.StartRan || Entry.Stopped) continue;
        // Marked stopped even without a stop step, so a later Shutdown passes over the row.
        Entry.Stopped = true;
        if (!Entry.Stop) continue;
        StepTrace.push_back(std::string("stop ") + ModuleName(Module));
        std::string Unwritten;
        // A failed step is recorded and the loop goes on to lower rows.
        if (!Entry.Stop(Unwritten)) Report.Failures.push_back({Module, Unwritten});
    }
    return Report;
}

bool TModuleSequence::Started(TModule Module) const {
    return Row(Module).StartRan;
}

const char* TModuleSequence::ModuleName(TModule Module) {
    switch (Module) {
        case TModule::HelpViewer:
            return "HelpViewer";
        case TModule::Utils:
            return "Utils";
        case TModule::IORoutines:
            return "IORoutines";
        case TModule::FileUtils:
            return "FileUtils";
        case TModule::Settings:
            return "settings";
        case TModule::About:
            return "About";
        case TModule::FolderBrowse:
            return "FolderBrowse";
        case TModule::AdvancedParams:
            return "AdvancedParams";
        case TModule::FileTypes:
            return "FileTypes";
        case TModule::FileDetection:
            return "FileDetection";
        case TModule::CheckTree:
            return "CheckTree";
        case TModule::FileFormatEdit:
            return "FileFormatEdit";
        case TModule::Main:
            return "Main";
        case TModule::Theme:
            return "Theme";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

TModuleSequence::TRow& TModuleSequence::Row(TModule Module) {
    // Module numbers start at 1, so FileTypes (9) maps to Rows[8].
    return Rows[static_cast<size_t>(static_cast<int>(Module) - 1)];
}

const TModuleSequence::TRow& TModuleSequence::Row(TModule Module) const {
    return Rows[static_cast<size_t>(static_cast<int>(Module) - 1)];
}
