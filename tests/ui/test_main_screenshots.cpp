// Pictures of the wizard's four pages, and a check that no text on them is cut off.
// The PNGs go to $MARROWIND_SCREENSHOTS when it is set (docs/screenshots/ for the README),
// else to a temporary folder:
//   MARROWIND_SCREENSHOTS=$PWD/docs/screenshots build/bin/ui_test_main_screenshots
#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>

#include "app/Utils.h"
#include "tests/ui/test_main_kit.h"

using namespace wizardtest;

class TestMainScreenshots : public QObject {
    Q_OBJECT
private:
    QTemporaryDir Dir;
    QString OutDir;
    std::unique_ptr<TMainForm> Form;

    // Every label and button of Page fits its text and lies inside the page.
    static void CheckNothingIsClipped(QWidget* Page) {
        const QRect Inside = Page->rect();
        for (QLabel* Label : Page->findChildren<QLabel*>()) {
            if (!Label->isVisibleTo(Page) || Label->text().isEmpty()) continue;
            const QRect Place = Label->geometry();
            QVERIFY2(Inside.contains(Place), qPrintable(Label->text()));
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
            Text.remove(QLatin1Char('&'));
            int Needed = Button->fontMetrics().horizontalAdvance(Text) + 8;
            if (!Button->icon().isNull()) Needed += Button->iconSize().width() + 4;
            QVERIFY2(Needed <= Button->width(), qPrintable(Text));
            QVERIFY2(Inside.contains(Button->geometry()), qPrintable(Text));
        }
    }

    void Shoot(const QString& Name) {
        QApplication::processEvents();
        const QPixmap Picture = Form->grab();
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
        QVERIFY(
            WriteFile(Dir.filePath("card.img"), MakeImageBytes(2048, {0, 100, 700, 701, 1500})));
        QVERIFY(Attach(Dir.filePath("card.img")) != 0);
        Form = std::make_unique<TMainForm>();
        Form->show();
    }
    void cleanupTestCase() { Form.reset(); }

    void startPage() {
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
        QTest::mouseClick(Form->ButtonBack, Qt::LeftButton);
        // The image is the last drive of the list.
        QTreeWidgetItem* Card = List->topLevelItem(List->topLevelItemCount() - 1);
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
        CheckNothingIsClipped(Form->TabSheetFinish);
        Shoot("main_finish.png");
    }
};

MARROWIND_WIZARD_TEST_MAIN(TestMainScreenshots)
#include "test_main_screenshots.moc"
