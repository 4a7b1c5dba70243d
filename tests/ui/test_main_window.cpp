// The wizard window without a scan: button states page by page, navigation, the drive list and
// its selection rules, the drive status, the links and the desktop helpers.
#include <QCheckBox>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QProgressBar>
#include <QStackedWidget>
#include <QUrl>

#include "app/Utils.h"
#include "app/WebSite.h"
#include "drives/DriveMap.h"
#include "tests/ui/test_main_kit.h"
#include "ui/ShellUtils.h"
#include "ui/TypesPage.h"

using namespace wizardtest;

// Receives the addresses that the desktop would have opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Open appends each URL here in call order; tests clear the list before acting and then
    // compare by index, so the order of clicks decides which entry is which.
    QList<QUrl> Urls;
public slots:
    // Must stay a slot named Open, because initTestCase and
    // exploreWithoutAFolderOpenerNamesWhatItTried register it with QDesktopServices::setUrlHandler
    // by that name, and Qt looks the method up by name when a URL of a routed scheme is opened.
    void Open(const QUrl& Url) { Urls << Url; }
};

// Drives, Dir and the images attached to them live for the whole run, so later test functions see
// images attached by earlier ones (late.img, added.img); tests therefore rely on ImageLetter,
// VfatLetter or counts taken on the spot, never on a fixed number of rows.
class TestMainWindow : public QObject {
    Q_OBJECT
    DriveMap Drives;  // this run's drives, as the program has one
private:
    QTemporaryDir Dir;
    // Letter that Attach returned for plain.img; 0 means the attach failed, which initTestCase
    // rejects.
    char ImageLetter = 0;
    char VfatLetter = 0;
    UrlCatcher Catcher;

    // Snapshot of the three navigation buttons' enabled state, as read by Row below.
    struct Buttons {
        bool Back, Next, Close;
    };
    // Reads isEnabled only; a hidden but enabled button still counts as true.
    static Buttons Row(TMainForm& Form) {
        return {Form.ButtonBack->isEnabled(), Form.ButtonNext->isEnabled(),
                Form.ButtonClose->isEnabled()};
    }

private slots:
    void initTestCase() {
        QVERIFY(Dir.isValid());
        ReadVersionInfo();
        // Points the catalogue at a file inside Dir before any TMainForm is built by the tests
        // below.
        UseTestCatalogue(Dir.filePath("catalogue.ini"));
        // The Start page shows this folder (checked in
        // startsOnTheStartPageWithTheFirstDriveSelected); linksOpenTheMakersPages sets it back to
        // the same value after other tests change it.
        RecoveryTargetFolder = Dir.filePath("out").toStdString();
        // With advanced mode off the Show advanced checkbox stays hidden;
        // advancedParametersRefreshTheView turns it on and its Restore guard turns it off again.
        RecoveryAdvancedMode = false;
        // The first argument of MakeImageBytes is the sector count: 16 gives
        // FGeometry.TotalSectors 16 in aDriveThatIsNotReadyCannotBeScanned.
        QVERIFY(WriteFile(Dir.filePath("plain.img"), MakeImageBytes(64, {0})));
        ImageLetter = Attach(Drives, Dir.filePath("plain.img"));
        QVERIFY(ImageLetter != 0);
        // A real FAT file system with a label and a serial number of our choosing.
        const QString Vfat = Dir.filePath("vfat.img");
        // 4 * 1024 * 1024 = 4,194,304 zero bytes, the exact size driveRowsShowTheSurvey expects in
        // column 2.
        QVERIFY(WriteFile(Vfat, QByteArray(4 * 1024 * 1024, '\0')));
        // mkfs.vfat must be on PATH; QProcess::execute returns -2 when it cannot start, so the
        // QCOMPARE to 0 fails then. -n sets the label DATA and -i the volume ID, which the row
        // shows as "X (DATA)" and in the S/N column.
        const int Made = QProcess::execute("mkfs.vfat", {"-n", "DATA", "-i", "0A1B2C3D", Vfat});
        QCOMPARE(Made, 0);
        VfatLetter = Attach(Drives, Vfat);
        QVERIFY(VfatLetter != 0);
        // Routes these schemes to Catcher.Open, so opening a URL records it instead of starting a
        // browser, mail program or file manager.
        for (const char* Scheme : {"https", "http", "file", "mailto"})
            QDesktopServices::setUrlHandler(Scheme, &Catcher, "Open");
    }
    // The handlers are registered for the whole process and point at Catcher, so they are removed
    // here before the test object goes away.
    void cleanupTestCase() {
        for (const char* Scheme : {"https", "http", "file", "mailto"})
            QDesktopServices::unsetUrlHandler(Scheme);
    }

    // What the window shows right after it is created and shown.
    void startsOnTheStartPageWithTheFirstDriveSelected() {
        TMainForm Form(Drives);
        Form.show();
        // Minimum equal to maximum means the window has a fixed 584 by 392 size.
        QCOMPARE(Form.size(), QSize(584, 392));
        QCOMPARE(Form.minimumSize(), Form.maximumSize());
        QCOMPARE(Form.windowTitle(), QString("Marrowind v. 1.4"));
        QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageStart));
        QCOMPARE(Form.PageControlMain->count(), 4);
        QCOMPARE(Form.StartEditDestinationFolderView->text(), Dir.filePath("out"));
        QVERIFY(Form.Types->TypesCheckBoxShowAdvanced()->isHidden());
        QVERIFY(Form.StartListViewDrives->topLevelItemCount() >= 2);
        QTreeWidgetItem* First = Form.StartListViewDrives->topLevelItem(0);
        QCOMPARE(Form.StartListViewDrives->currentItem(), First);
        QVERIFY(First->isSelected());
        // The drive letter is the first character of column 0's text.
        QCOMPARE(Form.FState.FDriveLetter, First->text(0).at(0).toLatin1());
        // The number counts from A as 1, so 'C' gives 3.
        QCOMPARE(int(Form.FState.FDriveNumber), Form.FState.FDriveLetter - 'A' + 1);
        const Buttons Now = Row(Form);
        // On the Start page Back is off while Next and Close are on.
        QVERIFY(!Now.Back && Now.Next && Now.Close);
        // The progress page before any scan.
        QCOMPARE(Form.LabelStatus->text(), QString("Idle"));
        // The current-sector label starts at 1, while the counters start at 0.
        QCOMPARE(Form.ProgressLabelCurSector->text(), QString("1"));
        QCOMPARE(Form.ProgressLabelFilesFound->text(), QString("0"));
        QCOMPARE(Form.ProgressLabelReadErrors->text(), QString("0"));
        QCOMPARE(Form.ProgressLabelTotalSectors->text(), QString("0"));
        QVERIFY(Form.ProgressMemoLog->toPlainText().isEmpty());
        QVERIFY(Form.ProgressAnimate->isHidden());
    }

    // CheckState's table, page by page, idle and scanning.
    void buttonsFollowThePageAndTheScan_data() {
        QTest::addColumn<int>("Page");
        QTest::addColumn<bool>("Scanning");
        QTest::addColumn<bool>("ScanDone");
        // One character per button in the order Back, Next, Close, Start, Stop; '-' means
        // CheckState must leave that button as it was. For example "10110" expects Back on, Next
        // off, Close on, Start on and Stop off.
        QTest::addColumn<QString>("Expected");  // Back Next Close Start Stop, 1 = enabled
        QTest::newRow("start") << 0 << false << false << "011--";
        QTest::newRow("types") << 1 << false << false << "111--";
        QTest::newRow("progress before a scan") << 2 << false << false << "10110";
        QTest::newRow("progress after a scan") << 2 << false << true << "11110";
        // While scanning, every button is off except Stop.
        QTest::newRow("progress while scanning") << 2 << true << false << "00001";
        QTest::newRow("finish") << 3 << false << true << "101--";
    }
    void buttonsFollowThePageAndTheScan() {
        QFETCH(int, Page);
        QFETCH(bool, Scanning);
        QFETCH(bool, ScanDone);
        QFETCH(QString, Expected);
        TMainForm Form(Drives);
        Form.show();
        // A drive must be chosen, otherwise Next stays off for reasons other than the page.
        QVERIFY(ClickRow(Form, ImageLetter));
        // Set before GoToPage, because reaching the Finish page needs a finished scan.
        Form.FState.FScanDone = ScanDone;
        GoToPage(Form, Page);
        QCOMPARE(Form.PageControlMain->currentIndex(), Page);
        // Put the opposite of the expectation everywhere, so that every change is seen.
        QPushButton* All[5] = {Form.ButtonBack, Form.ButtonNext, Form.ButtonClose,
                               Form.ProgressButtonStart, Form.ProgressButtonStop};
        // Each judged button gets the opposite of its expected state, so a CheckState that forgets
        // a button fails; '-' buttons are left as they are.
        for (int I = 0; I < 5; ++I)
            if (Expected[I] != '-') All[I]->setEnabled(Expected[I] == '0');
        // Stores the state in a dynamic property so a '-' button can be checked for being left
        // unchanged.
        for (int I = 0; I < 5; ++I) All[I]->setProperty("before", All[I]->isEnabled());
        // Set only after GoToPage, because Next and Back do nothing while scanning (see the next
        // test).
        Form.FState.FScanning = Scanning;
        Form.CheckState();
        for (int I = 0; I < 5; ++I) {
            const bool Enabled = All[I]->isEnabled();
            if (Expected[I] == '-')
                QCOMPARE(Enabled, All[I]->property("before").toBool());
            else
                QCOMPARE(Enabled, Expected[I] == '1');
        }
        // About, Help and the link stay live whatever the state.
        QVERIFY(Form.ButtonAbout->isEnabled() && Form.ButtonHelp->isEnabled());
        QVERIFY(Form.LabelWebSite->isEnabled());
        // Clears the flag before the form goes out of scope.
        Form.FState.FScanning = false;
    }

    void nextAndBackWalkOnePageAtATimeAndNotDuringAScan() {
        TMainForm Form(Drives);
        Form.show();
        QVERIFY(ClickRow(Form, ImageLetter));
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QCOMPARE(Form.PageControlMain->currentIndex(), 1);
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QCOMPARE(Form.PageControlMain->currentIndex(), 2);
        // Before any scan the Finish page cannot be reached.
        QVERIFY(!Form.ButtonNext->isEnabled());
        // While a scan runs, Next and Back do nothing even when called.
        Form.FState.FScanning = true;
        // Marks the scan as done so that, once scanning stops, Next can reach Finish.
        Form.FState.FScanDone = true;
        // Calling the slots directly, bypassing the disabled buttons, shows that the guard lies
        // inside the handlers themselves.
        Form.ButtonNextClick();
        QCOMPARE(Form.PageControlMain->currentIndex(), 2);
        Form.ButtonBackClick();
        QCOMPARE(Form.PageControlMain->currentIndex(), 2);
        QVERIFY(!Form.ButtonBack->isEnabled() && !Form.ButtonNext->isEnabled());
        Form.FState.FScanning = false;
        Form.ButtonNextClick();
        QCOMPARE(Form.PageControlMain->currentIndex(), 3);
        Form.ButtonNextClick();  // no page after the last
        QCOMPARE(Form.PageControlMain->currentIndex(), 3);
        // Three clicks walk from page 3 back to page 0.
        QTest::mouseClick(Form.ButtonBack, Qt::LeftButton);
        QTest::mouseClick(Form.ButtonBack, Qt::LeftButton);
        QTest::mouseClick(Form.ButtonBack, Qt::LeftButton);
        QCOMPARE(Form.PageControlMain->currentIndex(), 0);
        Form.ButtonBackClick();  // no page before the first
        QCOMPARE(Form.PageControlMain->currentIndex(), 0);
        QVERIFY(!Form.ButtonBack->isEnabled() && Form.ButtonNext->isEnabled());
    }

    // Esc is the Close button, and only while that button may be used.
    void escapeClosesUnlessAScanRuns() {
        TMainForm Form(Drives);
        Form.show();
        // Keys go to the active window; without activating it and waiting, Esc might never reach
        // the form.
        QApplication::setActiveWindow(&Form);
        QVERIFY(QTest::qWaitForWindowActive(&Form));
        GoToPage(Form, TMainForm::PageProgress);
        Form.FState.FScanning = true;
        // Esc follows Close's enabled state, so CheckState has to run after every change of the
        // flag.
        Form.CheckState();
        QTest::keyClick(&Form, Qt::Key_Escape);
        QVERIFY(Form.isVisible());
        Form.FState.FScanning = false;
        Form.CheckState();
        QTest::keyClick(&Form, Qt::Key_Escape);
        QVERIFY(!Form.isVisible());
    }

    // The five cells of a row, from a real FAT image with a label and a serial number.
    void driveRowsShowTheSurvey() {
        // A US English locale gives the comma separators in "4,194,304"; the default is set back
        // to the system locale at the end.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        TMainForm Form(Drives);
        // The row exists before show and before the survey has finished.
        QTreeWidgetItem* Vfat = RowOf(Form, VfatLetter);
        QVERIFY(Vfat);
        // The row is there at once; the survey fills it in from another thread.
        QTRY_COMPARE_WITH_TIMEOUT(Form.SurveysRunning(), 0, 10000);
        QTRY_VERIFY(Vfat->text(4) != "Checking...");
        // The label comes in brackets after the letter.
        QCOMPARE(Vfat->text(0), QString("%1 (DATA)").arg(QLatin1Char(VfatLetter)));
        QCOMPARE(Vfat->text(2), QString("4,194,304"));
        // The serial number as it was passed to mkfs.vfat with -i.
        QCOMPARE(Vfat->text(3), QString("0A1B2C3D"));
        QCOMPARE(Vfat->text(4), QString("Ready"));
        QVERIFY(Vfat->textAlignment(2) & Qt::AlignRight);
        QVERIFY(Vfat->toolTip(0).contains(Dir.filePath("vfat.img")));
        QTreeWidgetItem* Plain = RowOf(Form, ImageLetter);
        QVERIFY(Plain);
        QCOMPARE(Plain->text(0), QString(QLatin1Char(ImageLetter)));  // no label, no brackets
        // Rows come in letter order.
        for (int I = 1; I < Form.StartListViewDrives->topLevelItemCount(); ++I)
            QVERIFY(Form.StartListViewDrives->topLevelItem(I - 1)->text(0) <
                    Form.StartListViewDrives->topLevelItem(I)->text(0));
        // The fourth column's header reads S/N.
        QCOMPARE(Form.StartListViewDrives->headerItem()->text(3), QString("S/N"));
        // The size column is 100 wide and its text is right-aligned.
        QCOMPARE(Form.StartListViewDrives->columnWidth(2), 100);
        QLocale::setDefault(QLocale::system());
    }

    void formatSizeUsesTheUsersSeparator_data() {
        QTest::addColumn<QLocale>("Locale");
        QTest::addColumn<qlonglong>("Size");
        QTest::addColumn<QString>("Expected");
        const QLocale English(QLocale::English, QLocale::UnitedStates);
        const QLocale German(QLocale::German, QLocale::Germany);
        // A negative size reads "not available" instead of a number.
        QTest::newRow("negative") << English << -1LL << "not available";
        QTest::newRow("zero") << English << 0LL << "0";
        QTest::newRow("three digits") << English << 999LL << "999";
        QTest::newRow("one megabyte") << English << 1048576LL << "1,048,576";
        QTest::newRow("German") << German << 1048576LL << "1.048.576";
        // 8,000,000,000,000 needs more than 32 bits, so FormatSize keeps the 64-bit value.
        QTest::newRow("beyond 32 bits") << English << 8000000000000LL << "8,000,000,000,000";
    }
    void formatSizeUsesTheUsersSeparator() {
        QFETCH(QLocale, Locale);
        QFETCH(qlonglong, Size);
        QFETCH(QString, Expected);
        // The default is restored before the QCOMPARE, so a failing row cannot leave the German
        // locale behind for the rows and tests that follow.
        QLocale::setDefault(Locale);
        const QString Text = FormatSize(Size);
        QLocale::setDefault(QLocale::system());
        QCOMPARE(Text, Expected);
    }

    // The focused row decides; no focused row means no drive; the keyboard alone changes nothing.
    void theFocusedRowIsTheSelectedDrive() {
        TMainForm Form(Drives);
        Form.show();
        QTreeWidget* List = Form.StartListViewDrives;
        QVERIFY(ClickRow(Form, VfatLetter));
        QCOMPARE(Form.FState.FDriveLetter, VfatLetter);
        QCOMPARE(int(Form.FState.FDriveNumber), VfatLetter - 'A' + 1);
        QVERIFY(Form.ButtonNext->isEnabled());

        // Focus on one row, selection on another: the focused one counts.
        QTreeWidgetItem* Image = RowOf(Form, ImageLetter);
        // NoUpdate moves the current row to the plain image without touching the selection, so the
        // FAT row stays selected.
        List->selectionModel()->setCurrentIndex(List->indexFromItem(Image),
                                                QItemSelectionModel::NoUpdate);
        QVERIFY(RowOf(Form, VfatLetter)->isSelected());
        // Called directly to apply the focused row without a mouse click changing the selection.
        Form.StartListViewDrivesClick();
        QCOMPARE(Form.FState.FDriveLetter, ImageLetter);

        // Moving with the keyboard does not change the drive until the next click.
        const char Before = Form.FState.FDriveLetter;
        List->setFocus();
        // Chooses the key that moves away from the image's row, whichever side the other row lies
        // on.
        QTest::keyClick(List, ImageLetter < VfatLetter ? Qt::Key_Down : Qt::Key_Up);
        QVERIFY(List->currentItem() != Image);
        QCOMPARE(Form.FState.FDriveLetter, Before);

        // No focused row: '?' and 0, and Next goes off.
        List->setCurrentItem(nullptr);
        Form.StartListViewDrivesClick();
        QCOMPARE(Form.FState.FDriveLetter, '?');
        QCOMPARE(int(Form.FState.FDriveNumber), 0);
        QVERIFY(!Form.ButtonNext->isEnabled() && !Form.ButtonBack->isEnabled());
        QVERIFY(Form.ButtonClose->isEnabled());

        // An empty list behaves the same when the page is shown.
        List->clear();
        // Showing the page with an empty list gives the same '?' state as a click with no focused
        // row.
        Form.TabSheetStartShow();
        QCOMPARE(Form.FState.FDriveLetter, '?');
        QVERIFY(!Form.ButtonNext->isEnabled());
    }

    // The chosen drive (clicked, or named before the window was shown) stays chosen across
    // Next and Back, and the Progress page shows it; a drive that went away meanwhile leaves
    // the first drive chosen again.
    void comingBackToTheStartPageKeepsTheChosenDrive() {
        TMainForm Form(Drives);
        // Row 0 is read before show; Other is whichever of the two known drives is not first.
        QTreeWidgetItem* First = Form.StartListViewDrives->topLevelItem(0);
        const char Other =
            First->text(0).at(0).toLatin1() == ImageLetter ? VfatLetter : ImageLetter;
        // SelectDrive before show is how a drive named on the command line becomes the chosen one.
        Form.SelectDrive(Other);
        Form.show();
        QCOMPARE(Form.FState.FDriveLetter, Other);
        QCOMPARE(Form.StartListViewDrives->currentItem(), RowOf(Form, Other));
        GoToPage(Form, TMainForm::PageProgress);
        QCOMPARE(Form.ProgressLabelDestinationFolder->text(), QString("%1:\\ (Ready)").arg(Other));
        QTest::mouseClick(Form.ButtonBack, Qt::LeftButton);
        QTest::mouseClick(Form.ButtonBack, Qt::LeftButton);
        QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageStart));
        QCOMPARE(Form.StartListViewDrives->currentItem(), RowOf(Form, Other));
        QVERIFY(RowOf(Form, Other)->isSelected());
        QCOMPARE(Form.FState.FDriveLetter, Other);
        QVERIFY(Form.ButtonNext->isEnabled() && !Form.ButtonBack->isEnabled());

        // Selects the first row so the later fallback can be told apart from a left-over
        // selection.
        QVERIFY(ClickRow(Form, First->text(0).at(0).toLatin1()));
        QVERIFY(WriteFile(Dir.filePath("going.img"), MakeImageBytes(8, {})));
        const char Going = Attach(Drives, Dir.filePath("going.img"));
        QVERIFY(Going != 0);
        // Rescan is needed for the new drive to get a row at all.
        QTest::mouseClick(Form.StartButtonRescan, Qt::LeftButton);
        QVERIFY(ClickRow(Form, Going));
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QVERIFY(Drives.Detach(Going));
        Form.FillDrivesList();  // the drive went while the next page was shown
        QTest::mouseClick(Form.ButtonBack, Qt::LeftButton);
        // The chosen drive has gone, so the first row becomes current and chosen.
        QCOMPARE(Form.StartListViewDrives->currentItem(),
                 Form.StartListViewDrives->topLevelItem(0));
        QCOMPARE(Form.FState.FDriveLetter,
                 Form.StartListViewDrives->topLevelItem(0)->text(0).at(0).toLatin1());
    }

    // Rescan shows a newly attached image; the selection stays until the next click.
    void rescanAddsNewDrivesAndKeepsTheSelection() {
        TMainForm Form(Drives);
        Form.show();
        QVERIFY(ClickRow(Form, ImageLetter));
        QVERIFY(WriteFile(Dir.filePath("late.img"), MakeImageBytes(8, {})));
        const char Late = Attach(Drives, Dir.filePath("late.img"));
        QVERIFY(Late != 0);
        // Attaching alone does not add a row; only a rescan refills the list.
        QVERIFY(!RowOf(Form, Late));
        QTest::mouseClick(Form.StartButtonRescan, Qt::LeftButton);
        QVERIFY(RowOf(Form, Late));
        // The rescan keeps the drive clicked before it.
        QCOMPARE(Form.FState.FDriveLetter, ImageLetter);
    }

    void addDiskImageAttachesAndRefills() {
        TMainForm Form(Drives);
        QVERIFY(WriteFile(Dir.filePath("added.img"), MakeImageBytes(8, {})));
        const int Before = Form.StartListViewDrives->topLevelItemCount();
        // Returns true, refills the list and makes the new image the current and chosen drive.
        QVERIFY(Form.StartAddDiskImage(Dir.filePath("added.img")));
        QCOMPARE(Form.StartListViewDrives->topLevelItemCount(), Before + 1);
        // The image just added is the drive to scan.
        QVERIFY(Form.FState.FDriveLetter != ImageLetter && Form.FState.FDriveLetter != VfatLetter);
        QTreeWidgetItem* Added = RowOf(Form, Form.FState.FDriveLetter);
        QVERIFY(Added && Added->toolTip(0).contains(Dir.filePath("added.img")));
        QCOMPARE(Form.StartListViewDrives->currentItem(), Added);
        // Catches the error box that a missing file brings up.
        ModalAnswerer Answer;
        QVERIFY(!Form.StartAddDiskImage(Dir.filePath("no-such.img")));
        QCOMPARE(Answer.Count, 1);
        QVERIFY(Answer.Text.contains(Dir.filePath("no-such.img")));
        // A failed add leaves the list as it was.
        QCOMPARE(Form.StartListViewDrives->topLevelItemCount(), Before + 1);
    }

    // The drive label, ready or not; a drive that cannot be read keeps Start off on every visit.
    void aDriveThatIsNotReadyCannotBeScanned() {
        const QString Path = Dir.filePath("vanishing.img");
        QVERIFY(WriteFile(Path, MakeImageBytes(16, {})));
        const char Letter = Attach(Drives, Path);
        QVERIFY(Letter != 0);
        TMainForm Form(Drives);
        Form.show();
        QVERIFY(ClickRow(Form, Letter));
        GoToPage(Form, TMainForm::PageProgress);
        QCOMPARE(Form.ProgressLabelDestinationFolder->text(), QString("%1:\\ (Ready)").arg(Letter));
        QVERIFY(Form.ProgressButtonStart->isEnabled());
        // TotalSectors matches the 16 sectors passed to MakeImageBytes.
        QCOMPARE(Form.FState.FGeometry.TotalSectors, uint64_t(16));

        // The backing file is removed while the drive stays attached, so the drive can no longer
        // be read.
        QVERIFY(QFile::remove(Path));
        QTest::mouseClick(Form.ButtonBack, Qt::LeftButton);
        QVERIFY(ClickRow(Form, Letter));
        GoToPage(Form, TMainForm::PageProgress);
        // The last answer stands until the check off the window's thread has answered anew.
        QTRY_COMPARE(Form.ProgressLabelDestinationFolder->text(),
                     QString("%1:\\ (Not ready)").arg(Letter));
        QVERIFY(!Form.ProgressButtonStart->isEnabled());
        QVERIFY(Form.ButtonBack->isEnabled());
        // A later CheckState does not switch Start back on while the drive is still not ready.
        Form.CheckState();
        QVERIFY(!Form.ProgressButtonStart->isEnabled());

        // Readable again: the next CheckState lets it be scanned once the drive has answered.
        QVERIFY(WriteFile(Path, MakeImageBytes(16, {})));
        // The file is back; CheckState starts a new check, and Start comes on only once it has
        // answered.
        Form.CheckState();
        QTRY_VERIFY(Form.ProgressButtonStart->isEnabled());
        QVERIFY(Form.ProgressLabelDestinationFolder->text().endsWith("(Ready)"));
    }

    void finishPageShowsTheCount() {
        TMainForm Form(Drives);
        // "#" stays until the first CheckState writes the count.
        QCOMPARE(Form.FinishLabel2->text(), QString("#"));
        Form.FState.FFilesFound = 17;
        Form.CheckState();
        QCOMPARE(Form.FinishLabel2->text(), QString("17"));
        Form.FState.FFilesFound = 0;
        Form.CheckState();
        QCOMPARE(Form.FinishLabel2->text(), QString("0"));
    }

    // Closing the dialog either way shows the settings as they now stand.
    void advancedParametersRefreshTheView() {
        TMainForm Form(Drives);
        Form.show();
        // The destructor restores the folder and advanced mode even when a QCOMPARE returns early.
        struct Restore {
            std::string Folder = RecoveryTargetFolder;
            ~Restore() {
                RecoveryTargetFolder = Folder;
                RecoveryAdvancedMode = false;
            }
        } Restored;
        RecoveryTargetFolder = "/somewhere/else";
        RecoveryAdvancedMode = true;
        {
            // Answers the dialog with Cancel; even then the view must show the changed settings.
            ModalAnswerer Answer(QMessageBox::Cancel);
            QTest::mouseClick(Form.StartButtonAdvParams, Qt::LeftButton);
            // Exactly one dialog was shown.
            QCOMPARE(Answer.Count, 1);
        }
        QCOMPARE(Form.StartEditDestinationFolderView->text(), QString("/somewhere/else"));
        QVERIFY(!Form.Types->TypesCheckBoxShowAdvanced()->isHidden());
    }

    void linksOpenTheMakersPages() {
        TMainForm Form(Drives);
        Form.show();
        Catcher.Urls.clear();
        // Other tests change the folder, so it is set again before Explore.
        RecoveryTargetFolder = Dir.filePath("out").toStdString();
        // Counts any box; none is expected from these three clicks.
        ModalAnswerer Unexpected;
        QTest::mouseClick(Form.LabelWebSite, Qt::LeftButton);
        QTest::mouseClick(Form.FinishButtonFeedback, Qt::LeftButton);
        // The folder must exist before Explore, or an error box comes instead of the URL.
        QDir().mkpath(Dir.filePath("out"));
        QTest::mouseClick(Form.FinishButtonExplore, Qt::LeftButton);
        QCOMPARE(Unexpected.Count, 0);
        // Three URLs in click order: web site, feedback page, folder.
        QCOMPARE(Catcher.Urls.size(), 3);
        QCOMPARE(Catcher.Urls[0], QUrl(QString(MakerWebSiteAddress)));
        QCOMPARE(Catcher.Urls[1], QUrl(QString(MakerWebSiteAddress) + MakerFeedbackPath));
        QCOMPARE(Catcher.Urls[2], QUrl::fromLocalFile(Dir.filePath("out")));
        // The link underlines while the mouse is over it.
        QTest::mouseMove(Form.LabelWebSite, QPoint(3, 3));
        // The move event is also sent straight to the label, so the underline check depends on
        // neither the platform nor QTest moving the cursor.
        QMouseEvent Move(QEvent::MouseMove, QPointF(3, 3), QPointF(3, 3), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Form.LabelWebSite, &Move);
        QVERIFY(Form.LabelWebSite->font().underline());
        QEvent Leave(QEvent::Leave);
        QApplication::sendEvent(Form.LabelWebSite, &Leave);
        QVERIFY(!Form.LabelWebSite->font().underline());
        // The link is drawn in blue (the window's face colour must not turn it black).
        const QImage Drawn = Form.LabelWebSite->grab().toImage();
        int BluePixels = 0;
        for (int Y = 0; Y < Drawn.height(); ++Y)
            for (int X = 0; X < Drawn.width(); ++X) {
                const QColor Pixel = Drawn.pixelColor(X, Y);
                // A pixel counts as blue when its blue channel beats both red and green by more
                // than 80: (0, 0, 255) counts, grey (128, 128, 128) does not.
                if (Pixel.blue() > Pixel.red() + 80 && Pixel.blue() > Pixel.green() + 80)
                    ++BluePixels;
            }
        // More than 20 blue pixels are required, so a few anti-aliased pixels are not enough.
        QVERIFY2(BluePixels > 20, qPrintable(QString("blue pixels: %1").arg(BluePixels)));
    }

    void executeFileOpensWhatExistsAndReportsTheRest_data() {
        QTest::addColumn<QString>("File");
        QTest::addColumn<QString>("Parameters");
        // An empty Opened means ExecuteFile must fail and show the box with text Error.
        QTest::addColumn<QString>("Opened");  // empty: the error box
        QTest::addColumn<QString>("Error");   // the box's text
        const QString Folder = QDir::tempPath();
        const QString CannotRun = QStringLiteral("Unable to execute external program \"%1\".");
        // "explorer.exe" with a folder as parameter opens that folder's file URL.
        QTest::newRow("folder in the file manager")
            << "explorer.exe" << Folder << QUrl::fromLocalFile(Folder).toString() << "";
        QTest::newRow("web address") << "https://example.org/a"
                                     << ""
                                     << "https://example.org/a"
                                     << "";
        QTest::newRow("mail address") << "mailto:someone@example.org"
                                      << ""
                                      << "mailto:someone@example.org"
                                      << "";
        const QString Existing = QCoreApplication::applicationFilePath();
        QTest::newRow("existing file")
            << Existing << "" << QUrl::fromLocalFile(Existing).toString() << "";
        QTest::newRow("missing program") << "no-such-program.exe"
                                         << ""
                                         << "" << CannotRun.arg("no-such-program.exe");
        // A missing folder gets its own message instead of the "Unable to execute" one.
        QTest::newRow("file manager on a missing folder")
            << "explorer.exe"
            << "/no/such/folder"
            << ""
            << "The folder \"/no/such/folder\" does not exist.";
        QTest::newRow("empty") << ""
                               << ""
                               << "" << CannotRun.arg("");
    }
    void executeFileOpensWhatExistsAndReportsTheRest() {
        QFETCH(QString, File);
        QFETCH(QString, Parameters);
        QFETCH(QString, Opened);
        QFETCH(QString, Error);
        Catcher.Urls.clear();
        ModalAnswerer Answer;
        const bool Ok = ExecuteFile(File.toStdString(), Parameters.toStdString());
        // Success is expected exactly when the row gives a URL.
        QCOMPARE(Ok, !Opened.isEmpty());
        if (Ok) {
            QCOMPARE(Catcher.Urls.size(), 1);
            QCOMPARE(Catcher.Urls[0].toString(), Opened);
            QCOMPARE(Answer.Count, 0);
        } else {
            QCOMPARE(Catcher.Urls.size(), 0);
            QCOMPARE(Answer.Count, 1);
            QCOMPARE(Answer.Title, QString("Error"));
            QCOMPARE(Answer.Text, Error);
        }
    }

    // No program on this machine opens folders: Explore's box names the folder and the
    // program the desktop would have opened it with.
    void exploreWithoutAFolderOpenerNamesWhatItTried() {
        QTemporaryDir NoPrograms;
        QVERIFY(NoPrograms.isValid());
        // PATH is saved so it can be put back after the form has gone.
        const QByteArray Path = qgetenv("PATH");
        // Without a "file" handler the open falls back to a desktop program looked up on PATH.
        QDesktopServices::unsetUrlHandler("file");
        // PATH now names only an empty folder, so no program to open folders can be found.
        qputenv("PATH", NoPrograms.path().toLocal8Bit());
        const std::string Before = RecoveryTargetFolder;
        // The trailing slash shows up unchanged in the expected message.
        RecoveryTargetFolder = Dir.path().toStdString() + "/";
        ModalAnswerer Answer;
        {
            TMainForm Form(Drives);
            Form.FinishButtonExploreClick();
        }
        // PATH and the handler are restored before the checks, so a failing QCOMPARE cannot leave
        // them broken for later tests.
        qputenv("PATH", Path);
        QDesktopServices::setUrlHandler("file", &Catcher, "Open");
        RecoveryTargetFolder = Before;
        QCOMPARE(Answer.Count, 1);
        QCOMPARE(Answer.Title, QString("Error"));
        QCOMPARE(Answer.Text, QString("Unable to open the folder \"%1/\": the program "
                                      "\"xdg-open\", which opens folders, was not found.")
                                  .arg(Dir.path()));
    }

    void fileTypeIconsAlwaysGiveAnIcon_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<bool>("Small");
        QTest::newRow("jpeg, small") << "*.jpg" << true;
        QTest::newRow("pdf, large") << "*.pdf" << false;
        QTest::newRow("unknown extension") << "*.zz9q" << true;
        // "*." covers a name with no extension.
        QTest::newRow("no extension") << "*." << true;
    }
    void fileTypeIconsAlwaysGiveAnIcon() {
        QFETCH(QString, Name);
        QFETCH(bool, Small);
        const QIcon Icon = GetFileTypeIcon(Name.toStdString(), Small);
        QVERIFY(!Icon.isNull());
        // Small icons are 16 pixels wide and large ones 32.
        const int Side = Small ? 16 : 32;
        QVERIFY(!Icon.pixmap(Side, Side).isNull());
        // The first available size must match exactly, not merely be scalable to it.
        QCOMPARE(Icon.availableSizes().value(0).width(), Side);
    }
};

MARROWIND_WIZARD_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
