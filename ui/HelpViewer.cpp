// The help viewer: every Help button shows the contents page of our HTML help in a help window
// beside the program. The pages are shown by the program itself, so there is no engine to load
// and nothing can be missing at start-up except the pages, which Help checks each time.
#include "ui/HelpViewer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "app/DataFolders.h"
#include "ui/HelpWindow.h"

std::string ApplicationHelpFile;

namespace {

// The contents page that ApplicationHelpFile names, as an absolute path.
QString ContentsFilePath() {
    QString Name = QString::fromLocal8Bit(ApplicationHelpFile);
    if (Name.isEmpty()) Name = QString::fromUtf8(HelpContentsFileName);
    if (QDir::isRelativePath(Name)) Name = QString::fromLocal8Bit(GetDataFolder()) + Name;
    return QDir::cleanPath(Name);
}

}  // namespace

void HelpViewerStart() {}

void HelpViewerStop() {
    CloseAllHelpWindows();
}

void ShowHelpContents() {
    if (QApplication::instance() == nullptr) return;
    const QString Contents = ContentsFilePath();
    if (!QFileInfo(Contents).isFile()) return;
    for (THelpWindow* Window : OpenHelpWindows()) {
        if (Window->ContentsFile() == Contents) {
            Window->ShowContents();
            return;
        }
    }
    auto* Window = new THelpWindow(Contents);
    Window->ShowContents();
}
