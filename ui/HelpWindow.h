// The help window: a non-modal window that shows the HTML help pages, with links between them.
#pragma once

#include <QList>
#include <QWidget>

class QPushButton;
class QTextBrowser;

class THelpWindow : public QWidget {
    Q_OBJECT
public:
    // A window for the help whose contents page is ContentsFile (an absolute path).
    explicit THelpWindow(const QString& ContentsFile);
    ~THelpWindow() override;

    const QString& ContentsFile() const { return FContentsFile; }
    // Shows the contents page and brings the window to the front.
    void ShowContents();

    QTextBrowser* Browser;
    QPushButton* ButtonContents;
    QPushButton* ButtonBack;
    QPushButton* ButtonForward;
    QPushButton* ButtonClose;  // as Esc and Ctrl+W

private:
    QString FContentsFile;
};

// The help windows open now, oldest first.
QList<THelpWindow*> OpenHelpWindows();
// Closes and destroys every open help window.
void CloseAllHelpWindows();
