// The Advanced Parameters dialog opened from the wizard window: what the window shows once the
// dialog has closed.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/settings.h"
#include "catalogue/FileTypes.h"
#include "drives/DriveMap.h"
#include "ui/AdvancedParams.h"
#include "ui/Main.h"
#include "ui/TypesPage.h"

// Each test slot builds its own main window on Drives and drives the modal Advanced Parameters
// dialog through RunDialog. The settings it checks are the globals RecoveryAdvancedMode and
// RecoveryTargetFolder, which init resets before every row.
class TestAdvancedParamsFromTheWindow : public QObject {
    Q_OBJECT
    DriveMap Drives;  // this run's drives, as the program has one

private:
    // Holds the catalogue's ini file and the recovery target folder for the whole run, and is
    // deleted with the test object.
    QTemporaryDir FFolder;

    // Clicks the window's "Advanced Parameters..." button and lets Use work the dialog while it
    // is open; answers whether the dialog was met.
    bool RunDialog(TMainForm& Form, const std::function<void(TAdvancedParamsForm&)>& Use) {
        // Met is read as soon as the click returns, so it can only be true if the dialog ran its
        // own event loop inside the click, where this timer keeps firing. Met also keeps Use from
        // running twice on later ticks.
        bool Met = false;
        QTimer Poll;
        connect(&Poll, &QTimer::timeout, [&] {
            auto* Dialog = qobject_cast<TAdvancedParamsForm*>(QApplication::activeModalWidget());
            if (!Dialog || Met) return;
            Met = true;
            Use(*Dialog);
            // Use may leave the dialog open; rejecting it ends the dialog's loop so the click can
            // return.
            if (Dialog->isVisible()) Dialog->reject();
        });
        Poll.start(10);
        QTest::mouseClick(Form.StartButtonAdvParams, Qt::LeftButton);
        return Met;
    }

private slots:
    void initTestCase() {
        QVERIFY(FFolder.isValid());
        // Started once for the run with the ini inside the temporary folder, and stopped in
        // cleanupTestCase.
        FileTypesStart(FFolder.filePath("marrowind.ini").toStdString());
    }
    void cleanupTestCase() { FileTypesStop(); }
    // Runs before every data row, so a row that changed the globals cannot leak into the next one.
    void init() {
        RecoveryTargetFolder = FFolder.filePath("Recovered Files").toStdString();
        RecoveryAdvancedMode = false;
    }

    // Shown is the mode after the dialog. OK flips the mode and Cancel keeps it: "switched off,
    // OK" starts at true, OK turns it to false, and the box is hidden.
    void AdvancedModeShowsItsCheckBoxAtOnce_data() {
        QTest::addColumn<bool>("ModeBefore");
        QTest::addColumn<bool>("Confirm");
        QTest::addColumn<bool>("Shown");
        QTest::newRow("switched on, OK") << false << true << true;
        QTest::newRow("switched on, Cancel") << false << false << false;
        QTest::newRow("switched off, OK") << true << true << false;
        QTest::newRow("switched off, Cancel") << true << false << true;
    }
    void AdvancedModeShowsItsCheckBoxAtOnce() {
        QFETCH(bool, ModeBefore);
        QFETCH(bool, Confirm);
        QFETCH(bool, Shown);
        RecoveryAdvancedMode = ModeBefore;
        TMainForm Form(Drives);
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        // Taken before the dialog opens, so the same widget is checked afterwards without the
        // window being rebuilt.
        QCheckBox* ShowAdvanced = Form.Types->TypesCheckBoxShowAdvanced();
        // The check box lies on a page not shown yet: its own flag tells whether it is shown.
        QCOMPARE(!ShowAdvanced->isHidden(), ModeBefore);
        const bool Met = RunDialog(Form, [&](TAdvancedParamsForm& Dialog) {
            // Switches to the dialog's second tab first, so the check box is visible and can take
            // the click.
            Dialog.PageControl->setCurrentIndex(1);
            // On the box itself: the rest of the control's width is not part of it.
            QTest::mouseClick(Dialog.CheckBoxAdvancedMode, Qt::LeftButton, {}, QPoint(7, 8));
            QTest::mouseClick(Confirm ? Dialog.ButtonOk : Dialog.ButtonCancel, Qt::LeftButton);
        });
        QVERIFY(Met);
        QCOMPARE(RecoveryAdvancedMode, Confirm ? !ModeBefore : ModeBefore);
        QCOMPARE(!ShowAdvanced->isHidden(), Shown);
    }

    void ChosenFolderIsShownOnTheStartPage_data() {
        QTest::addColumn<bool>("Confirm");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void ChosenFolderIsShownOnTheStartPage() {
        QFETCH(bool, Confirm);
        const QString Before = QString::fromStdString(RecoveryTargetFolder);
        // The stub returns the path without a slash, and the field is expected to show it with
        // one, e.g. "/tmp/x" becomes "/tmp/x/".
        const QString Chosen = FFolder.path() + '/';
        // Swapping in the stub keeps a real folder dialog from opening.
        const TFolderPicker Saved = AdvancedParamsFolderPicker();
        AdvancedParamsFolderPicker() = [&](QWidget*, const QString&, const QString&) {
            return FFolder.path();
        };
        TMainForm Form(Drives);
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        const bool Met = RunDialog(Form, [&](TAdvancedParamsForm& Dialog) {
            QTest::mouseClick(Dialog.ButtonBrowse, Qt::LeftButton);
            QTest::mouseClick(Confirm ? Dialog.ButtonOk : Dialog.ButtonCancel, Qt::LeftButton);
        });
        // Put back before any QVERIFY, since a failing QVERIFY returns from the slot and would
        // leave the stub in place.
        AdvancedParamsFolderPicker() = Saved;
        QVERIFY(Met);
        QCOMPARE(Form.StartEditDestinationFolderView->text(), Confirm ? Chosen : Before);
    }
};

int main(int argc, char** argv) {
    // Set before QApplication exists, so that on XDG platforms the configuration Qt reads or
    // writes during the run lands in a throwaway folder.
    QTemporaryDir ConfigHome;
    qputenv("XDG_CONFIG_HOME", ConfigHome.path().toLocal8Bit());
    QApplication App(argc, argv);
    TestAdvancedParamsFromTheWindow Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "test_advparams_main.moc"
