// The help: the contents page in a non-modal window from every Help button, links between the
// shipped pages, nothing at all when the contents page is missing, and every window closed at exit.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/Utils.h"
#include "app/WebSite.h"
#include "ui/About.h"
#include "ui/AdvancedParams.h"
#include "ui/HelpViewer.h"
#include "ui/HelpWindow.h"

namespace {

// Appends "help" directly to GetExeFolder() with no separator, so the path is right only when that
// folder string already ends in one. initTestCase checks that index.html is really there.
QString ShippedHelpFolder() {
    return QString::fromLocal8Bit(GetExeFolder()) + "help";
}

QUrl PageUrl(const QString& Folder, const QString& Page) {
    return QUrl::fromLocalFile(QDir::cleanPath(Folder + '/' + Page));
}

// Every link of the page on show, as written in the page.
QStringList LinksOf(const QTextDocument& Page) {
    // A fragment is a run of text with one character format, so a link whose text changes format
    // inside may be listed more than once. The reachability walk stores pages in a set, so
    // duplicates do no harm there.
    QStringList Links;
    for (QTextBlock Block = Page.begin(); Block.isValid(); Block = Block.next())
        for (auto Part = Block.begin(); !Part.atEnd(); ++Part)
            if (Part.fragment().charFormat().isAnchor())
                Links << Part.fragment().charFormat().anchorHref();
    return Links;
}

// Where on the browser's viewport the link to Target is drawn.
QPoint LinkPosition(QTextBrowser* Browser, const QString& Target) {
    // Matches the href exactly as the page spells it, not the resolved address, and takes the
    // first match.
    const QTextDocument* Page = Browser->document();
    for (QTextBlock Block = Page->begin(); Block.isValid(); Block = Block.next())
        for (auto Part = Block.begin(); !Part.atEnd(); ++Part) {
            const QTextFragment Fragment = Part.fragment();
            if (!Fragment.charFormat().isAnchor() || Fragment.charFormat().anchorHref() != Target)
                continue;
            // QTextCursor wants a non-const document. The cursor only moves and edits nothing.
            QTextCursor Cursor(const_cast<QTextDocument*>(Page));
            // Aims at the middle of the link text rather than its edge; a fragment at position 120
            // of length 10 puts the cursor at 125.
            Cursor.setPosition(Fragment.position() + Fragment.length() / 2);
            Browser->setTextCursor(Cursor);
            // Moves the browser's own cursor and scrolls the link into view, so cursorRect is in
            // viewport coordinates, the ones a click on viewport() needs.
            Browser->ensureCursorVisible();
            return Browser->cursorRect(Cursor).center();
        }
    // Returned when no link has that href; only LinksLeadToThePagesAndBack checks x() before
    // clicking.
    return {-1, -1};
}

// A mouse click delivered the way the window system delivers it, so that it is dropped when a
// modal dialog blocks the window.
void ClickThroughTheWindowSystem(QWidget* Button) {
    // mapTo gives the button's centre in the top-level widget's coordinates, which is what the
    // window handle's click position takes.
    QWidget* Window = Button->window();
    const QPoint At = Button->mapTo(Window, Button->rect().center());
    QTest::mouseClick(Window->windowHandle(), Qt::LeftButton, {}, At);
}

}  // namespace

// Stands in for the web browser: the desktop hands it the addresses.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The addresses received, in the order the desktop passed them on.
    QList<QUrl> Opened;
public slots:
    // setUrlHandler names this slot by a string, so its name and its QUrl parameter must stay as
    // they are.
    void Open(const QUrl& Address) { Opened << Address; }
};

class TestHelp : public QObject {
    Q_OBJECT

private:
    // Replacing the pointer in init() deletes the previous case's temporary folder along with any
    // pages that case removed.
    std::unique_ptr<QTemporaryDir> FCopy;
    // The help folder inside the copy; each case points ApplicationHelpFile at its index.html.
    QString FFolder;

private slots:
    void initTestCase() {
        // Stops the run early, because every case copies its pages from this folder.
        QVERIFY2(QFileInfo(ShippedHelpFolder() + "/index.html").isFile(),
                 "the build did not put the help pages beside the program");
    }

    // Each case works on its own copy of the shipped pages, so that it can delete some.
    void init() {
        FCopy = std::make_unique<QTemporaryDir>();
        QVERIFY(FCopy->isValid());
        FFolder = FCopy->path() + "/help";
        QVERIFY(QDir().mkpath(FFolder));
        // Only plain files are copied; a page in a subfolder would be missing from the copy.
        for (const QFileInfo& File : QDir(ShippedHelpFolder()).entryInfoList(QDir::Files))
            QVERIFY(QFile::copy(File.filePath(), FFolder + '/' + File.fileName()));
        // Points the program at the copy, so cases that delete index.html never touch the shipped
        // pages.
        ApplicationHelpFile = (FFolder + "/index.html").toStdString();
    }
    void cleanup() {
        // Closes whatever help windows the case left open. The check after it ensures every case
        // starts with none.
        HelpViewerStop();
        QVERIFY(OpenHelpWindows().isEmpty());
    }

    void ContentsPageOpensInAWindowOfItsOwn() {
        ShowHelpContents();
        const QList<THelpWindow*> Windows = OpenHelpWindows();
        QCOMPARE(Windows.size(), 1);
        THelpWindow* Window = Windows[0];
        QVERIFY(Window->isVisible());
        QVERIFY(Window->isWindow());
        // Non-modal is what lets the window take clicks while a modal dialog is open;
        // HelpButtonsOfTheDialogsWorkWhileTheDialogIsOpen tests that with real input.
        QCOMPARE(Window->windowModality(), Qt::NonModal);
        QCOMPARE(Window->Browser->source(), PageUrl(FFolder, "index.html"));
        QCOMPARE(Window->Browser->documentTitle(), QStringLiteral("Contents"));
        QVERIFY(Window->Browser->toPlainText().contains(QStringLiteral("Marrowind Help")));
        QVERIFY(Window->windowTitle().contains(QStringLiteral("Marrowind Help")));
    }

    void HelpAgainShowsTheContentsInTheSameWindow() {
        ShowHelpContents();
        // QPointer becomes null once the window is deleted, which the checks after close() rely
        // on.
        QPointer<THelpWindow> Window = OpenHelpWindows().value(0);
        QVERIFY(Window);
        // Leaves the contents and minimizes the window, so the second Help has to both restore the
        // window and return it to index.html.
        Window->Browser->setSource(PageUrl(FFolder, "finish.html"));
        Window->showMinimized();
        ShowHelpContents();
        QVERIFY(!(Window->windowState() & Qt::WindowMinimized));
        // The same object as before, not a second window.
        QCOMPARE(OpenHelpWindows(), QList<THelpWindow*>{Window.data()});
        QVERIFY(Window->isVisible());
        QCOMPARE(Window->Browser->source(), PageUrl(FFolder, "index.html"));
        // A window the user closed is gone; Help opens a new one.
        Window->close();
        // QTRY because the deletion may happen only once the event loop runs; a plain check right
        // after close() could still see the window.
        QTRY_VERIFY(Window.isNull());
        ShowHelpContents();
        QCOMPARE(OpenHelpWindows().size(), 1);
    }

    // The keyboard closes the help window as it closes other document windows, and so does
    // its Close button; the focus may be anywhere in the window.
    void EscCtrlWAndCloseCloseTheWindow_data() {
        QTest::addColumn<QString>("How");
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("Ctrl+W") << "Ctrl+W";
        QTest::newRow("Close button") << "Close";
    }
    void EscCtrlWAndCloseCloseTheWindow() {
        QFETCH(QString, How);
        ShowHelpContents();
        QPointer<THelpWindow> Window = OpenHelpWindows().value(0);
        QVERIFY(Window);
        // Activates the window so its shortcuts receive the keys. Esc and Ctrl+W go to the
        // browser, not to a button, to show that the focus does not matter.
        QApplication::setActiveWindow(Window);
        QVERIFY(QTest::qWaitForWindowActive(Window));
        Window->Browser->setFocus();
        if (How == "Esc")
            QTest::keyClick(Window->Browser, Qt::Key_Escape);
        else if (How == "Ctrl+W")
            QTest::keyClick(Window->Browser, Qt::Key_W, Qt::ControlModifier);
        else
            QTest::mouseClick(Window->ButtonClose, Qt::LeftButton);
        QTRY_VERIFY(Window.isNull());
        QVERIFY(OpenHelpWindows().isEmpty());
    }

    void LinksLeadToThePagesAndBack() {
        ShowHelpContents();
        THelpWindow* Window = OpenHelpWindows().value(0);
        QVERIFY(Window);
        // Link geometry and cursorRect are only meaningful once the window is shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(Window));
        // A freshly opened contents page has no history to go back to.
        QVERIFY(!Window->ButtonBack->isEnabled());
        const QPoint Link = LinkPosition(Window->Browser, QStringLiteral("signatures.html"));
        // Guards against clicking at (-1, -1) when the contents page lacks the link.
        QVERIFY(Link.x() >= 0);
        QTest::mouseClick(Window->Browser->viewport(), Qt::LeftButton, {}, Link);
        QCOMPARE(Window->Browser->source(), PageUrl(FFolder, "signatures.html"));
        // Checks that the page's text really loaded, not just that the source URL changed.
        QVERIFY(Window->Browser->toPlainText().contains(QStringLiteral("0=#$FF,1=#$D8,2=#$FF")));
        QVERIFY(Window->ButtonBack->isEnabled());
        QTest::mouseClick(Window->ButtonBack, Qt::LeftButton);
        QCOMPARE(Window->Browser->source(), PageUrl(FFolder, "index.html"));
        // Forward returns to the page that Back left.
        QTest::mouseClick(Window->ButtonForward, Qt::LeftButton);
        QCOMPARE(Window->Browser->source(), PageUrl(FFolder, "signatures.html"));
        QTest::mouseClick(Window->ButtonContents, Qt::LeftButton);
        QCOMPARE(Window->Browser->source(), PageUrl(FFolder, "index.html"));
    }

    // A web address in a page goes to the web browser; the help stays where it was.
    void WebLinksOpenInTheBrowser() {
        UrlCatcher Catcher;
        // Catcher takes https links in place of the system browser. The handler is removed before
        // the checks, because a failing QCOMPARE returns at once and would otherwise leave it
        // installed.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &Catcher, "Open");
        ShowHelpContents();
        THelpWindow* Window = OpenHelpWindows().value(0);
        QVERIFY(Window);
        QVERIFY(QTest::qWaitForWindowExposed(Window));
        const QString Site = QString::fromUtf8(MakerWebSiteAddress);
        // If the link is missing, the click lands at (-1, -1), nothing is opened, and the
        // comparison with Catcher.Opened fails.
        const QPoint Link = LinkPosition(Window->Browser, Site);
        QTest::mouseClick(Window->Browser->viewport(), Qt::LeftButton, {}, Link);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(Catcher.Opened, QList<QUrl>{QUrl(Site)});
        QCOMPARE(Window->Browser->source(), PageUrl(FFolder, "index.html"));
    }

    // Every page is reachable from the contents, has a title, and every link of it leads to a
    // page that is there (web and mail addresses aside).
    void EveryPageIsReachableAndEveryLinkArrives() {
        // A browser that is never shown, used only to load and parse each page; the search path
        // lets it resolve relative names.
        QTextBrowser Reader;
        Reader.setSearchPaths({FFolder});
        // Breadth-first walk from the contents. Reached marks each page once, so pages that link
        // to each other do not loop.
        QSet<QString> Reached{QStringLiteral("index.html")};
        QStringList Queue{QStringLiteral("index.html")};
        while (!Queue.isEmpty()) {
            const QString Page = Queue.takeFirst();
            Reader.setSource(PageUrl(FFolder, Page));
            QVERIFY2(!Reader.documentTitle().isEmpty(), qPrintable(Page + " has no title"));
            QVERIFY2(!Reader.toPlainText().trimmed().isEmpty(), qPrintable(Page + " is empty"));
            for (const QString& Link : LinksOf(*Reader.document())) {
                const QUrl Target(Link);
                // Addresses with a scheme, such as https or mailto, are not relative and are
                // skipped; only links to local pages are checked as files.
                if (!Target.isRelative()) continue;
                // path() drops any "#part", so "finish.html#top" is checked as finish.html.
                const QString File = Target.path();
                QVERIFY2(QFileInfo(FFolder + '/' + File).isFile(),
                         qPrintable(Page + " links to a missing page: " + Link));
                if (!Reached.contains(File)) {
                    Reached.insert(File);
                    Queue << File;
                }
            }
        }
        // Only .html files must be reachable; pictures and style sheets are not counted.
        const QStringList Pages = QDir(FFolder).entryList({QStringLiteral("*.html")});
        // A floor on the page count, so a nearly empty copy cannot pass just by having little to
        // reach.
        QVERIFY(Pages.size() >= 8);
        for (const QString& Page : Pages)
            QVERIFY2(Reached.contains(Page),
                     qPrintable(Page + " cannot be reached from the contents"));
    }

    void HelpButtonsOfTheDialogsWorkWhileTheDialogIsOpen_data() {
        QTest::addColumn<QString>("Dialog");
        QTest::newRow("Advanced Parameters") << "advparams";
        QTest::newRow("About") << "about";
    }
    // The dialogs are modal, the help window is not: it takes clicks while the dialog is open.
    void HelpButtonsOfTheDialogsWorkWhileTheDialogIsOpen() {
        QFETCH(QString, Dialog);
        // Owner is shown so that the modal dialog has a parent window to block.
        QWidget Owner;
        Owner.show();
        // Locals are destroyed in reverse order, so the unique_ptr deletes Form before Owner. The
        // dialog then leaves Owner's children first and is not deleted twice.
        std::unique_ptr<QDialog> Form;
        QPushButton* Help = nullptr;
        if (Dialog == u"advparams") {
            auto* Params = new TAdvancedParamsForm(&Owner);
            Help = Params->ButtonHelp;
            Form.reset(Params);
        } else {
            auto* About = new TAboutForm(&Owner);
            Help = About->ButtonHelp;
            Form.reset(About);
        }
        // Stays set if the timer never fires, that is, if exec() returned without running the
        // lambda.
        QString Problem = QStringLiteral("the dialog did not run");
        // A zero timer fires inside exec()'s own event loop, so the lambda runs while the dialog
        // is modal. Capturing by reference is valid because exec() blocks until the lambda has
        // finished.
        QTimer::singleShot(0, this, [&] {
            Problem.clear();
            QTest::mouseClick(Help, Qt::LeftButton);
            THelpWindow* Window = OpenHelpWindows().value(0);
            if (!Window) {
                Problem = QStringLiteral("Help opened no window");
            } else if (Window->Browser->source() != PageUrl(FFolder, "index.html")) {
                Problem = QStringLiteral("Help did not show the contents");
            } else {
                Window->Browser->setSource(PageUrl(FFolder, "advanced.html"));
                // Goes through the window system, so a window blocked by the dialog would drop the
                // click and stay on advanced.html.
                ClickThroughTheWindowSystem(Window->ButtonContents);
                if (Window->Browser->source() != PageUrl(FFolder, "index.html"))
                    Problem = QStringLiteral("the help window was blocked by the dialog");
            }
            // Every branch ends the dialog, so exec() returns even when a check failed.
            Form->reject();
        });
        Form->exec();
        QVERIFY2(Problem.isEmpty(), qPrintable(Problem));
        // The help window outlives the dialog.
        QCOMPARE(OpenHelpWindows().size(), 1);
    }

    void MissingContentsPageDoesNothing_data() {
        QTest::addColumn<bool>("OpenBefore");
        QTest::newRow("never there") << false;
        QTest::newRow("deleted while the program runs") << true;
    }
    void MissingContentsPageDoesNothing() {
        QFETCH(bool, OpenBefore);
        QPointer<THelpWindow> Window;
        if (OpenBefore) {
            ShowHelpContents();
            Window = OpenHelpWindows().value(0);
            QVERIFY(Window);
            // Moves the open window off the contents, so any later switch back to index.html would
            // show in the check below.
            Window->Browser->setSource(PageUrl(FFolder, "finish.html"));
        }
        QVERIFY(QFile::remove(FFolder + "/index.html"));
        ShowHelpContents();
        // With a window already open, Help leaves it and its page alone; with none open, Help
        // opens nothing.
        QCOMPARE(OpenHelpWindows().size(), OpenBefore ? 1 : 0);
        if (OpenBefore) QCOMPARE(Window->Browser->source(), PageUrl(FFolder, "finish.html"));
        // Pressing a dialog's Help button is the same.
        TAboutForm About;
        QTest::mouseClick(About.ButtonHelp, Qt::LeftButton);
        QCOMPARE(OpenHelpWindows().size(), OpenBefore ? 1 : 0);
    }

    // The start-up sequence sets the bare name; the program's folder is put in front of it.
    void BareNameIsFoundBesideTheProgram_data() {
        QTest::addColumn<QString>("Name");
        // An empty name and an absolute path sit beside the bare name; all three rows expect to
        // end up at the shipped index.html. The third row joins the strings with no separator, as
        // ShippedHelpFolder does.
        QTest::newRow("bare name") << QString::fromUtf8(HelpContentsFileName);
        QTest::newRow("no name") << QString();
        QTest::newRow("made absolute by the window")
            << QString::fromLocal8Bit(GetExeFolder()) + QString::fromUtf8(HelpContentsFileName);
    }
    void BareNameIsFoundBesideTheProgram() {
        QFETCH(QString, Name);
        ApplicationHelpFile = Name.toStdString();
        ShowHelpContents();
        THelpWindow* Window = OpenHelpWindows().value(0);
        QVERIFY(Window);
        // The shipped folder, not the case's copy, because the name given was not the copy's.
        QCOMPARE(Window->Browser->source(), PageUrl(ShippedHelpFolder(), "index.html"));
    }

    void StopClosesEveryHelpWindow() {
        HelpViewerStart();
        ShowHelpContents();
        QPointer<THelpWindow> First = OpenHelpWindows().value(0);
        // A second help, for instance after the program's folder moved.
        QTemporaryDir Other;
        QVERIFY(QFile::copy(FFolder + "/index.html", Other.path() + "/index.html"));
        ApplicationHelpFile = (Other.path() + "/index.html").toStdString();
        ShowHelpContents();
        QCOMPARE(OpenHelpWindows().size(), 2);
        QPointer<THelpWindow> Second = OpenHelpWindows().value(1);
        HelpViewerStop();
        // Plain QVERIFY right after Stop: the windows must be gone at once, not after the event
        // loop runs.
        QVERIFY(First.isNull());
        QVERIFY(Second.isNull());
        QVERIFY(OpenHelpWindows().isEmpty());
    }

    // The program ends when its main window closes, whatever help windows are open.
    void HelpWindowDoesNotKeepTheProgramRunning() {
        QWidget MainWindow;
        MainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&MainWindow));
        ShowHelpContents();
        QCOMPARE(OpenHelpWindows().size(), 1);
        QVERIFY(OpenHelpWindows()[0]->isVisible());
        // Only the 5-second fallback sets this to false. A loop that ends by itself when
        // MainWindow closes leaves it true, which can happen only if the visible help window does
        // not keep the application alive.
        bool Ended = true;
        QTimer::singleShot(0, &MainWindow, &QWidget::close);
        // Quits after 5 s so that a failing case cannot hang the run.
        QTimer::singleShot(5000, qApp, [&] {
            Ended = false;
            QApplication::quit();
        });
        QApplication::exec();
        QVERIFY2(Ended, "the event loop went on after the main window closed");
    }

    // Writes help.png into $MARROWIND_SCREENSHOTS when that is set.
    void Screenshot() {
        ShowHelpContents();
        THelpWindow* Window = OpenHelpWindows().value(0);
        QVERIFY(Window);
        Window->resize(760, 560);
        QVERIFY(QTest::qWaitForWindowExposed(Window));
        // Checks the grab at the new size; without a folder in the variable, nothing is saved.
        QTest::qWait(50);  // let the page settle into the new size
        const QPixmap Picture = Window->grab();
        QCOMPARE(Picture.size(), QSize(760, 560));
        const QString Folder = qEnvironmentVariable("MARROWIND_SCREENSHOTS");
        if (!Folder.isEmpty()) QVERIFY(Picture.save(Folder + "/help.png"));
    }
};

int main(int argc, char** argv) {
    QTemporaryDir ConfigHome;
    // Set before QApplication exists and kept for the whole run, so settings read or written
    // during the tests go to an empty temporary folder rather than the user's configuration.
    qputenv("XDG_CONFIG_HOME", ConfigHome.path().toLocal8Bit());
    QApplication App(argc, argv);
    TestHelp Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "test_help.moc"
