// The wizard: answer the command line, start the modules in their order, run the window, stop
// them in reverse.
#include "ui/Main.h"

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Startup.h"
#include "app/WizardArguments.h"
#include "drives/DriveMap.h"
#include "ui/WizardStartup.h"

int main(int argc, char** argv) {
    // --help, --version and a missing image are answered before Qt needs a display.
    const TWizardArguments Arguments =
        ParseWizardArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (Arguments.Action != TWizardArguments::TAction::Run)
        return AnswerWithoutWindow(Arguments, stdout, stderr);

    // Every argument was ours, so Qt gets none of them to take for its own options.
    int QtArgumentCount = 1;
    QApplication App(QtArgumentCount, argv);

    // The program's drives: letters stay with their drives for as long as it runs.
    DriveMap Drives;
    TModuleSequence Modules;
    Modules.UseDrives(Drives);
    AddWizardModules(Modules);
    Modules.Startup();

    PrepareApplication();
    // "marrowind card.img" scans the image like a drive.
    QStringList Images;
    for (const std::string& Image : Arguments.Images) Images << QString::fromLocal8Bit(Image);
    char Named = 0;
    AttachCommandLineImages(Drives, Images, &Named);

    int Result = 0;
    {
        TMainForm MainForm(Drives);
        // The image the user named is the drive to scan.
        if (Named != 0) MainForm.SelectDrive(Named);
        MainForm.show();
        Result = App.exec();
        // Modules stop while the window object still exists, as they started before it.
        ReportShutdownFailures(Modules.Shutdown());
    }
    return Result;
}
