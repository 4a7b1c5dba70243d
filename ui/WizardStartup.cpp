#include "ui/WizardStartup.h"

#include <QApplication>
#include <QMessageBox>
#include <string>

#include "drives/DriveMap.h"
#include "ui/EnterPressesButtons.h"
#include "ui/HelpViewer.h"

void AddWizardModules(TModuleSequence& Modules) {
    Modules.SetSteps(TModule::HelpViewer, &HelpViewerStart, [](std::string&) {
        HelpViewerStop();
        return true;
    });
}

void PrepareApplication() {
    ApplicationHelpFile = HelpContentsFileName;
    // The name, not the display name: a display name would be appended to every window title.
    QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    // The desktop matches the window to its menu entry (and so its icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(MARROWIND_DESKTOP_ID));
    if (auto* App = qobject_cast<QApplication*>(QCoreApplication::instance()))
        InstallEnterPressesButtons(*App);
}

int AttachCommandLineImages(DriveMap& Drives, const QStringList& Paths, char* FirstLetter) {
    if (FirstLetter) *FirstLetter = 0;
    if (Paths.isEmpty()) return 0;
    // The machine's own drives take their letters first; images follow them.
    Drives.Refresh();
    int Attached = 0;
    QStringList Problems;
    for (const QString& Path : Paths) {
        std::string Error;
        if (const char Letter = Drives.Attach(Path.toLocal8Bit().toStdString(), 512, Error)) {
            if (FirstLetter && Attached == 0) *FirstLetter = Letter;
            ++Attached;
        } else
            Problems << QStringLiteral("\"%1\": %2").arg(Path, QString::fromLocal8Bit(Error));
    }
    if (!Problems.isEmpty())
        QMessageBox::warning(nullptr, QString::fromLatin1(ApplicationTitle),
                             QStringLiteral("These disk images could not be added:\n") +
                                 Problems.join(QLatin1Char('\n')));
    return Attached;
}

bool ReportShutdownFailures(const TShutdownReport& Report) {
    if (Report.Ok()) return false;
    QMessageBox::warning(nullptr, QString::fromLatin1(ApplicationTitle),
                         QString::fromLocal8Bit(DescribeShutdownFailures(Report)));
    return true;
}
