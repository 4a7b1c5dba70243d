// Pictures of the wizard's four pages, the Start page while a slow drive is surveyed and the
// Finish page after each way a scan can end, and a check that no text on them is cut off.
// The PNGs go to $MARROWIND_SCREENSHOTS when it is set (docs/screenshots/ for the README),
// else to a temporary folder:
//   MARROWIND_SCREENSHOTS=$PWD/docs/screenshots build/bin/ui_test_main_screenshots
#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <chrono>

#include "app/Utils.h"
#include "drives/DriveMap.h"
#include "drives/IORoutines.h"
#include "tests/support/FaultyImage.h"
#include "tests/ui/test_main_kit.h"

using namespace wizardtest;

// The slots run in the order written: initTestCase builds one shared Form, and startPage,
// typesPage, progressPageAfterAScan and finishPage walk that window forward page by page, each
// starting where the previous one left it. The last two slots build their own windows over
// FUSE-served copies of card.img.
class TestMainScreenshots : public QObject {
    Q_OBJECT
    DriveMap Drives;  // this run's drives, as the program has one
private:
    // Holds the copied catalogue, card.img and the Recovered folders; it is also where the
    // pictures go when MARROWIND_SCREENSHOTS is unset.
    QTemporaryDir Dir;
    QString OutDir;
    std::unique_ptr<TMainForm> Form;
    // Letter of card.img as attached in initTestCase; 0 until then.
    char PlainCard = 0;

    // Every label and button of Page fits its text and lies inside the page.
    static void CheckNothingIsClipped(QWidget* Page) {
        const QRect Inside = Page->rect();
        for (QLabel* Label : Page->findChildren<QLabel*>()) {
            // isVisibleTo(Page) judges visibility within Page alone, so a page can be checked
            // whether or not it is the current one.
            if (!Label->isVisibleTo(Page) || Label->text().isEmpty()) continue;
            const QRect Place = Label->geometry();
            QVERIFY2(Inside.contains(Place), qPrintable(Label->text()));
            // A wrapping label must be tall enough for its text at its width; any other label must
            // be wide enough for its text on one line.
            if (Label->wordWrap()) {
                const int Needed = Label->heightForWidth(Place.width());
                QVERIFY2(Needed <= Place.height(), qPrintable(Label->text()));
            } else {
                const int Needed = Label->fontMetrics().horizontalAdvance(Label->text());
                QVERIFY2(Needed <= Place.width(), qPrintable(Label->text()));
            }
        }
        for (QAbstractButton* Button : Page->findChildren<QAbstractButton*>()) {
            if (!Button->isVisibleTo(Page) || Button->text().isEmpty()) continue;
            QString Text = Button->text();
            // The '&' only marks the shortcut and is not drawn, so "&Next" is measured as "Next".
            Text.remove(QLatin1Char('&'));
            // There are 8 pixels of margin, plus the icon and 4 pixels of gap when there is an
            // icon: text 40 px wide with a 16 px icon needs 40 + 8 + 16 + 4 = 68.
            int Needed = Button->fontMetrics().horizontalAdvance(Text) + 8;
            if (!Button->icon().isNull()) Needed += Button->iconSize().width() + 4;
            QVERIFY2(Needed <= Button->width(), qPrintable(Text));
            QVERIFY2(Inside.contains(Button->geometry()), qPrintable(Text));
        }
    }

    void Shoot(const QString& Name) { Shoot(*Form, Name); }
    void Shoot(TMainForm& Window, const QString& Name) {
        // Pending layouts and repaints are handled first, so the picture shows the state just set
        // up.
        QApplication::processEvents();
        const QPixmap Picture = Window.grab();
        // A window of any other size fails here instead of producing pictures of another size.
        QCOMPARE(Picture.size(), QSize(584, 392));
        QVERIFY(Picture.save(OutDir + "/" + Name));
    }

private slots:
    void initTestCase() {
        QVERIFY(Dir.isValid());
        OutDir = qEnvironmentVariable("MARROWIND_SCREENSHOTS", Dir.path());
        QVERIFY(QDir().mkpath(OutDir));
        // The catalogue that ships with the program, plus the test format for the scan.
        const QString Shipped = QString::fromStdString(GetExeFolder()) + "marrowind.ini";
        QVERIFY(QFile::copy(Shipped, Dir.filePath("marrowind.ini")));
        UseTestCatalogue(Dir.filePath("marrowind.ini"));
        QVERIFY(DataStorage->Formats.Count() > 1);
        RecoveryTargetFolder = Dir.filePath("Recovered").toStdString();
        RecoveryRetryCount = 1;
        RecoverySectorsToRead = 5000;
        // The 2048-sector card has headers at sectors 0, 100, 700, 701 and 1500, which gives the
        // five files finishPage expects.
        QVERIFY(
            WriteFile(Dir.filePath("card.img"), MakeImageBytes(2048, {0, 100, 700, 701, 1500})));
        PlainCard = Attach(Drives, Dir.filePath("card.img"));
        QVERIFY(PlainCard != 0);
        // The window is built after the card is attached, so the card's row is in the list from
        // the start.
        Form = std::make_unique<TMainForm>(Drives);
        Form->show();
    }
    void cleanupTestCase() { Form.reset(); }

    void startPage() {
        // The surveys must have ended so that every row's status is final before it is measured
        // and shot.
        QTRY_COMPARE_WITH_TIMEOUT(Form->SurveysRunning(), 0, 10000);
        CheckNothingIsClipped(Form->TabSheetStart);
        CheckNothingIsClipped(Form->PanelBottom);
        Shoot("main_start.png");
    }

    void typesPage() {
        QTest::mouseClick(Form->ButtonNext, Qt::LeftButton);
        QCOMPARE(Form->PageControlMain->currentIndex(), int(TMainForm::PageTypes));
        CheckNothingIsClipped(Form->TabSheetTypes);
        Shoot("main_types.png");
    }

    void progressPageAfterAScan() {
        QTreeWidget* List = Form->StartListViewDrives;
        // Back goes from Types, where typesPage left the window, to the Start page.
        QTest::mouseClick(Form->ButtonBack, Qt::LeftButton);
        // The image is the last drive of the list.
        QTreeWidgetItem* Card = List->topLevelItem(List->topLevelItemCount() - 1);
        // The first character of column 0 is the drive's letter.
        QVERIFY(ClickRow(*Form, Card->text(0).at(0).toLatin1()));
        GoToPage(*Form, TMainForm::PageProgress);
        QTest::mouseClick(Form->ProgressButtonStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Form->ScanRunning(), 60000);
        QCOMPARE(LogLines(*Form).last(), QString("Recovery finished."));
        CheckNothingIsClipped(Form->TabSheetProgress);
        Shoot("main_progress.png");
    }

    void finishPage() {
        QTest::mouseClick(Form->ButtonNext, Qt::LeftButton);
        QCOMPARE(Form->PageControlMain->currentIndex(), int(TMainForm::PageFinish));
        QCOMPARE(Form->FinishLabel2->text(), QString("5"));
        QVERIFY(Form->FinishLabelEnding->isHidden());
        CheckNothingIsClipped(Form->TabSheetFinish);
        Shoot("main_finish.png");
    }

    // A card whose every read takes 2 s: its row while its survey runs.
    void startPageWhileADriveIsSurveyed() {
        if (auto Reason = FaultyImage::Unavailable()) QSKIP(Reason->c_str());
        FaultyImage::Options Slow;
        Slow.ReadDelay = std::chrono::seconds(2);
        FaultyImage Card(Dir.filePath("card.img").toStdString(), Slow);
        QVERIFY2(Card.Mounted(), Card.Error().c_str());
        const char Letter = Attach(Drives, QString::fromStdString(Card.Path()));
        QVERIFY(Letter != 0);
        {
            TMainForm Window(Drives);
            // The drive is selected before the window is shown; with every read taking 2 s, its
            // survey still shows "Checking..." when the row is read.
            Window.SelectDrive(Letter);
            Window.show();
            QCOMPARE(RowOf(Window, Letter)->text(4), QString("Checking..."));
            CheckNothingIsClipped(Window.TabSheetStart);
            // The statuses of a drive being surveyed fit the Status column.
            QTreeWidget* List = Window.StartListViewDrives;
            for (const char* Status : {"Checking...", "Not ready"})
                QVERIFY2(List->fontMetrics().horizontalAdvance(Status) + 8 <= List->columnWidth(4),
                         Status);
            Shoot(Window, "main_start_checking.png");
            // The delays are removed so that the survey ends before Window is destroyed at the end
            // of the block.
            QVERIFY(Card.SetDelays(std::chrono::microseconds(0), std::chrono::microseconds(0)));
            QTRY_COMPARE_WITH_TIMEOUT(Window.SurveysRunning(), 0, 10000);
        }
        // The card is detached so that it does not stay in the drive map for the slots that
        // follow.
        QVERIFY(Drives.Detach(Letter));
    }

    // The Finish page after a scan that was stopped, one that failed when the card went away,
    // and one that met unreadable sectors.
    void finishPageAfterEachEnding_data() {
        QTest::addColumn<QString>("Ending");
        QTest::newRow("stopped") << "stopped";
        QTest::newRow("failed") << "failed";
        QTest::newRow("unreadable") << "unreadable";
    }
    void finishPageAfterEachEnding() {
        QFETCH(QString, Ending);
        if (auto Reason = FaultyImage::Unavailable()) QSKIP(Reason->c_str());
        FaultyImage::Options Faults;
        // For "stopped" and "failed", a 20 ms delay on each read keeps the scan running long
        // enough to be stopped or lose its card partway; "unreadable" runs at full speed.
        Faults.ReadDelay = std::chrono::milliseconds(Ending == "unreadable" ? 0 : 20);
        if (Ending == "unreadable")
            for (uint64_t Sector : {50, 120, 121, 710, 1600})
                Faults.BadRanges.push_back({Sector * SectorSize, (Sector + 1) * SectorSize - 1});
        FaultyImage Card(Dir.filePath("card.img").toStdString(), Faults);
        QVERIFY2(Card.Mounted(), Card.Error().c_str());
        const char Letter = Attach(Drives, QString::fromStdString(Card.Path()));
        QVERIFY(Letter != 0);
        // With 64-sector chunks, 12 reads cover 768 of the 2048 sectors, so the scan is still well
        // short of the end when Stop is clicked or the card vanishes.
        RecoverySectorsToRead = 64;
        RecoveryTargetFolder = Dir.filePath("Recovered-" + Ending).toStdString();
        {
            TMainForm Window(Drives);
            Window.show();
            QTRY_COMPARE_WITH_TIMEOUT(Window.SurveysRunning(), 0, 10000);
            QVERIFY(ClickRow(Window, Letter));
            GoToPage(Window, TMainForm::PageProgress);
            // The counts are reset here so that the survey's reads do not count toward the 12.
            QVERIFY(Card.ResetStats());
            ModalAnswerer Answer(QMessageBox::Ok);
            QTest::mouseClick(Window.ProgressButtonStart, Qt::LeftButton);
            if (Ending != "unreadable") {
                QTRY_VERIFY_WITH_TIMEOUT(Card.ReadCount() >= 12, 10000);
                if (Ending == "stopped")
                    QTest::mouseClick(Window.ProgressButtonStop, Qt::LeftButton);
                else
                    QVERIFY(Card.Vanish(FaultyImage::VanishMode::NoDevice));
            }
            QTRY_VERIFY_WITH_TIMEOUT(!Window.ScanRunning(), 60000);
            // Only the scan that lost its card raises a message, which is answered with Ok; the
            // other two endings raise none.
            QTRY_COMPARE(Answer.Count, Ending == "failed" ? 1 : 0);
            QTest::mouseClick(Window.ButtonNext, Qt::LeftButton);
            QCOMPARE(Window.PageControlMain->currentIndex(), int(TMainForm::PageFinish));
            QVERIFY(Window.FinishLabelEnding->isVisible());
            CheckNothingIsClipped(Window.TabSheetFinish);
            Shoot(Window, "main_finish_" + Ending + ".png");
        }
        // The vanished card is brought back before it is detached, and only after Window has been
        // destroyed.
        if (Ending == "failed") QVERIFY(Card.Reappear());
        QVERIFY(Drives.Detach(Letter));
        // Later slots scan in 5000-sector chunks as initTestCase set them.
        RecoverySectorsToRead = 5000;
    }
};

MARROWIND_WIZARD_TEST_MAIN(TestMainScreenshots)
#include "test_main_screenshots.moc"
