// Return and Enter press the focused push button in the wizard's window, its dialogs and the
// help window, and Esc still closes them, with real widgets and real key presses.
#include <QDesktopServices>
#include <QFileInfo>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>

#include "app/Utils.h"
#include "drives/DriveMap.h"
#include "tests/support/ModalDriver.h"
#include "tests/ui/test_main_kit.h"
#include "ui/About.h"
#include "ui/AdvancedParams.h"
#include "ui/FileFormatEdit.h"
#include "ui/HelpViewer.h"
#include "ui/HelpWindow.h"
#include "ui/WizardStartup.h"

using namespace wizardtest;

// Receives the addresses that the desktop would have opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The addresses received, in the order the desktop passed them on.
    QList<QUrl> Urls;
public slots:
    // Named by a string in setUrlHandler, so the slot's name and its QUrl parameter must stay as
    // they are.
    void Open(const QUrl& Url) { Urls << Url; }
};

namespace {

// Brings Window to the front and gives Button the keyboard focus, as a user's Tab would.
bool FocusButton(QWidget& Window, QPushButton* Button) {
    Window.show();
    Window.activateWindow();
    // Returns false instead of failing here, so the caller's QVERIFY reports where the failure
    // happened.
    if (!QTest::qWaitForWindowActive(&Window)) return false;
    Button->setFocus(Qt::TabFocusReason);
    // setFocus can silently fail, for example on a button that takes no focus, so the result is
    // checked rather than assumed.
    return Button->hasFocus();
}

// One press of Return, or of Enter on the keypad.
void Press(QWidget* Target, Qt::Key Key) {
    // The keypad's Enter arrives as Key_Enter with KeypadModifier; Return carries no modifier.
    QTest::keyClick(Target, Key, Key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
}

}  // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
    DriveMap Drives;  // this run's drives, as the program has one
private:
    // Holds the catalogue, the disk image and the "out" recovery folder for the whole run.
    QTemporaryDir Dir;
    // Zero means no drive was attached; initTestCase checks this before any case uses it.
    char ImageLetter = 0;
    UrlCatcher Catcher;

private slots:
    void initTestCase() {
        QVERIFY(Dir.isValid());
        // What main() does before the first window: this installs the key handling.
        PrepareApplication();
        ReadVersionInfo();
        UseTestCatalogue(Dir.filePath("catalogue.ini"));
        RecoveryTargetFolder = Dir.filePath("out").toStdString();
        QVERIFY(QDir().mkpath(Dir.filePath("out")));
        QVERIFY(WriteFile(Dir.filePath("plain.img"), MakeImageBytes(64, {0})));
        ImageLetter = Attach(Drives, Dir.filePath("plain.img"));
        QVERIFY(ImageLetter != 0);
        // Installed for the whole run and removed in cleanupTestCase, so Explore's folder address
        // reaches Catcher instead of a file manager.
        QDesktopServices::setUrlHandler("file", &Catcher, "Open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }

    void returnAndEnterPressTheFocusedButtonOnEveryPage_data() {
        QTest::addColumn<int>("Page");
        QTest::addColumn<QString>("Button");
        // Keys are stored as int and cast back to Qt::Key when pressed.
        QTest::addColumn<int>("Key");
        QTest::addColumn<int>("PageAfter");
        QTest::newRow("start: Next, Return") << 0 << "Next" << int(Qt::Key_Return) << 1;
        QTest::newRow("types: Back, Enter") << 1 << "Back" << int(Qt::Key_Enter) << 0;
        QTest::newRow("types: Next, Return") << 1 << "Next" << int(Qt::Key_Return) << 2;
        QTest::newRow("progress: Back, Enter") << 2 << "Back" << int(Qt::Key_Enter) << 1;
        QTest::newRow("finish: Back, Return") << 3 << "Back" << int(Qt::Key_Return) << 2;
    }
    void returnAndEnterPressTheFocusedButtonOnEveryPage() {
        QFETCH(int, Page);
        QFETCH(QString, Button);
        QFETCH(int, Key);
        QFETCH(int, PageAfter);
        TMainForm Form(Drives);
        Form.show();
        QVERIFY(ClickRow(Form, ImageLetter));
        // True only for the row whose Page is TMainForm::PageFinish; the other rows navigate with
        // the flag false.
        Form.FState.FScanDone = Page == TMainForm::PageFinish;
        GoToPage(Form, Page);
        QCOMPARE(Form.PageControlMain->currentIndex(), Page);
        QPushButton* Target = Button == "Next" ? Form.ButtonNext : Form.ButtonBack;
        QVERIFY(FocusButton(Form, Target));
        Press(Target, Qt::Key(Key));
        QCOMPARE(Form.PageControlMain->currentIndex(), PageAfter);
        Form.FState.FScanDone = false;
    }

    // The finish page's Explore, and a button that opens a dialog.
    void returnOnExploreAndOnAdvancedParameters() {
        TMainForm Form(Drives);
        Form.show();
        QVERIFY(ClickRow(Form, ImageLetter));
        Form.FState.FScanDone = true;
        GoToPage(Form, TMainForm::PageFinish);
        // Clears addresses left by earlier cases, so only this press is compared.
        Catcher.Urls.clear();
        QVERIFY(FocusButton(Form, Form.FinishButtonExplore));
        Press(Form.FinishButtonExplore, Qt::Key_Return);
        // Explore hands the recovery folder to the desktop as a file URL, and Catcher receives it.
        QCOMPARE(Catcher.Urls, QList<QUrl>{QUrl::fromLocalFile(Dir.filePath("out"))});
        Form.FState.FScanDone = false;

        Form.PageControlMain->setCurrentIndex(TMainForm::PageStart);
        Form.CheckState();
        QString Opened;
        // The callback records the class name of whichever modal window opens, so the comparison
        // shows that Return on the button opened the parameters dialog.
        TModalDriver Driver([&](QWidget* Modal) { Opened = Modal->metaObject()->className(); },
                            true);
        QVERIFY(FocusButton(Form, Form.StartButtonAdvParams));
        Press(Form.StartButtonAdvParams, Qt::Key_Return);
        QCOMPARE(Opened, QString("TAdvancedParamsForm"));
    }

    // Enter presses the focused button, not the dialog's default one; Esc cancels as before.
    void dialogsPressTheFocusedButtonAndEscCancels_data() {
        QTest::addColumn<QString>("Dialog");
        QTest::addColumn<QString>("Button");
        QTest::addColumn<int>("Key");
        QTest::addColumn<int>("Result");
        const int Esc = Qt::Key_Escape;
        // In the Result column, 1 and 0 are QDialog::Accepted and QDialog::Rejected. The Esc rows
        // expect 0 whichever button has the focus.
        QTest::newRow("about: OK") << "about"
                                   << "ok" << int(Qt::Key_Return) << 1;
        QTest::newRow("about: Esc") << "about"
                                    << "ok" << Esc << 0;
        QTest::newRow("advanced: Cancel") << "advanced"
                                          << "cancel" << int(Qt::Key_Enter) << 0;
        QTest::newRow("advanced: Esc on OK") << "advanced"
                                             << "ok" << Esc << 0;
        QTest::newRow("format: Cancel") << "format"
                                        << "cancel" << int(Qt::Key_Return) << 0;
        QTest::newRow("format: OK") << "format"
                                    << "ok" << int(Qt::Key_Enter) << 1;
    }
    void dialogsPressTheFocusedButtonAndEscCancels() {
        QFETCH(QString, Dialog);
        QFETCH(QString, Button);
        QFETCH(int, Key);
        QFETCH(int, Result);
        // Created without a parent and owned here. FocusButton shows the dialog without exec(), so
        // the key press is handled with no nested loop.
        std::unique_ptr<QDialog> Window;
        QPushButton* Target = nullptr;
        if (Dialog == "about") {
            auto* About = new TAboutForm;
            Window.reset(About);
            Target = About->ButtonOK;
        } else if (Dialog == "advanced") {
            auto* Advanced = new TAdvancedParamsForm;
            Window.reset(Advanced);
            Target = Button == "ok" ? Advanced->ButtonOk : Advanced->ButtonCancel;
        } else {
            auto* Format = new TFormatPropForm;
            Window.reset(Format);
            Target = Button == "ok" ? Format->OkButton : Format->CancelButton;
        }
        // A result that the key press must overwrite.
        Window->setResult(-1);
        QVERIFY(FocusButton(*Window, Target));
        Press(Target, Qt::Key(Key));
        // The -1 set above is gone only if the key press closed the dialog through accept or
        // reject.
        QCOMPARE(Window->result(), Result);
        QVERIFY(!Window->isVisible());
    }

    void theHelpWindowsButtonsAnswerReturn() {
        // Joins the folder and the file name with no separator, so the folder string must already
        // end in one.
        const QString Contents = QString::fromLocal8Bit(GetExeFolder()) + HelpContentsFileName;
        QVERIFY2(QFileInfo::exists(Contents), qPrintable(Contents));
        // Built directly from the shipped contents path, not through ShowHelpContents.
        THelpWindow Help(Contents);
        // Visiting a second page gives the window history, which is why Back is enabled just
        // after.
        Help.Browser->setSource(
            QUrl::fromLocalFile(QFileInfo(Contents).dir().filePath("start.html")));
        QVERIFY(Help.ButtonBack->isEnabled());
        QVERIFY(FocusButton(Help, Help.ButtonBack));
        Press(Help.ButtonBack, Qt::Key_Return);
        QCOMPARE(Help.Browser->source(), QUrl::fromLocalFile(Contents));
    }

    // Esc on the wizard's window still presses Close, whichever button has the focus.
    void escStillClosesTheWizard() {
        TMainForm Form(Drives);
        Form.show();
        QVERIFY(FocusButton(Form, Form.ButtonNext));
        // Esc goes to Next, a button that has the focus, and the window must still close without
        // leaving the start page.
        QTest::keyClick(Form.ButtonNext, Qt::Key_Escape);
        QVERIFY(!Form.isVisible());
        QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageStart));
    }
};

MARROWIND_WIZARD_TEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
