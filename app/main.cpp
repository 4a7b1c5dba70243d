// The wizard: start the modules in their order, run the window, stop them in reverse.
#include "ui/Main.h"

#include <QApplication>

#include "app/Startup.h"
#include "ui/WizardStartup.h"

int main(int argc, char** argv) {
    QApplication App(argc, argv);

    TModuleSequence Modules;
    AddWizardModules(Modules);
    Modules.Startup();

    PrepareApplication();
    // "marrowind card.img" scans the image like a drive.
    AttachCommandLineImages(QApplication::arguments().mid(1));

    int Result = 0;
    {
        TMainForm MainForm;
        MainForm.show();
        Result = App.exec();
        // Modules stop while the window object still exists, as they started before it.
        ReportShutdownFailures(Modules.Shutdown());
    }
    return Result;
}
