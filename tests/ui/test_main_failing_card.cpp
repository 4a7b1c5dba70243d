// The window around a scan of a failing card, served through FUSE: a survey that takes seconds
// per read, or a card that takes seconds to open, never blocks the window; Stop is taken while
// a bad chunk is narrowed down, a card pulled mid-scan and unreadable sectors are said as they
// were, and closing the window during a scan asks first.
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <chrono>
#include <memory>

#include "drives/DriveMap.h"
#include "drives/IORoutines.h"
#include "tests/support/FaultyImage.h"
#include "tests/support/ModalDriver.h"
#include "tests/ui/ServedCard.h"
#include "tests/ui/test_main_kit.h"

using namespace wizardtest;
using namespace std::chrono_literals;

namespace {

// The longest gap between the ticks of a 10 ms timer while the window handles its events for
// Duration milliseconds.
qint64 LongestTimerGap(int Duration) {
    QElapsedTimer SinceTick, Total;
    qint64 Longest = 0;
    QTimer Ticker;
    Ticker.setInterval(10);
    QObject::connect(&Ticker, &QTimer::timeout, [&] {
        if (SinceTick.isValid()) Longest = std::max(Longest, SinceTick.elapsed());
        SinceTick.start();
    });
    Ticker.start();
    Total.start();
    while (Total.elapsed() < Duration) QTest::qWait(5);
    return Longest;
}

}  // namespace

class TestMainFailingCard : public QObject {
    Q_OBJECT
    DriveMap Drives;  // this run's drives, as the program has one
private:
    QTemporaryDir Dir;

    // A card of Sectors sectors with headers at Headers, served through FUSE with Faults and
    // attached as a drive (Letter).
    using Card = ServedCard;
    std::unique_ptr<Card> Serve(const QString& Name, int Sectors, const std::set<int>& Headers,
                                const FaultyImage::Options& Faults) {
        auto Served = std::make_unique<Card>();
        if (!ServeCard(*Served, Drives, Dir.filePath(Name), Sectors, Headers, Faults))
            return nullptr;
        return Served;
    }

    static FaultyImage::ByteRange SectorRange(uint64_t First, uint64_t Last) {
        return {First * SectorSize, (Last + 1) * SectorSize - 1};
    }

    static QString StatusOf(TMainForm& Form, char Letter) {
        QTreeWidgetItem* Row = RowOf(Form, Letter);
        return Row ? Row->text(4) : QString("(no row)");
    }

private slots:
    void initTestCase() {
        if (auto Reason = FaultyImage::Unavailable()) QSKIP(Reason->c_str());
        QVERIFY(Dir.isValid());
        UseTestCatalogue(Dir.filePath("catalogue.ini"));
        RecoveryRetryCount = 1;
        RecoverySectorsToRead = 5000;
    }

    // Every read of the card takes 2 s: the window is there and answers at once, the card's
    // row says so, About and Rescan answer at once, and the row fills in once the card answers.
    void aSlowSurveyNeverBlocksTheWindow() {
        FaultyImage::Options Slow;
        Slow.ReadDelay = 2s;
        auto Served = Serve("slow.img", 64, {0}, Slow);
        QVERIFY(Served);
        const char Letter = Served->Letter;

        QElapsedTimer Clock;
        Clock.start();
        TMainForm Form(Drives);
        Form.SelectDrive(Letter);
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        QVERIFY2(Clock.elapsed() < 1000, qPrintable(QString::number(Clock.elapsed())));
        QCOMPARE(RowOf(Form, Letter)->text(0), QString(QLatin1Char(Letter)));
        QCOMPARE(StatusOf(Form, Letter), QString("Checking..."));
        QCOMPARE(Form.FState.FDriveLetter, Letter);
        QCOMPARE(Form.StartListViewDrives->currentItem(), RowOf(Form, Letter));
        const qint64 Gap = LongestTimerGap(800);
        QVERIFY2(Gap < 100, qPrintable(QString::number(Gap)));

        qint64 AboutAfter = -1;
        TModalDriver CloseAbout(
            [&](QWidget* About) {
                AboutAfter = Clock.elapsed();
                static_cast<QDialog*>(About)->reject();
            },
            true);
        Clock.restart();
        QTest::mouseClick(Form.ButtonAbout, Qt::LeftButton);
        QVERIFY(CloseAbout.Seen());
        QVERIFY2(AboutAfter >= 0 && AboutAfter < 500, qPrintable(QString::number(AboutAfter)));

        // Rescan refills at once and keeps the selection; the card is still being asked.
        Clock.restart();
        QTest::mouseClick(Form.StartButtonRescan, Qt::LeftButton);
        QVERIFY2(Clock.elapsed() < 500, qPrintable(QString::number(Clock.elapsed())));
        QCOMPARE(StatusOf(Form, Letter), QString("Checking..."));
        QCOMPARE(Form.FState.FDriveLetter, Letter);
        QCOMPARE(Form.StartListViewDrives->currentItem(), RowOf(Form, Letter));

        // Too slow to be used: "Not ready" until it answers.
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(Form, Letter), QString("Not ready"),
                                  TMainForm::SurveyPatienceMs + 1000);
        QVERIFY(Form.SurveysRunning() > 0);
        QVERIFY(Served->Image->SetDelays(0us, 0us));
        QTRY_COMPARE_WITH_TIMEOUT(StatusOf(Form, Letter), QString("Ready"), 10000);
        QCOMPARE(RowOf(Form, Letter)->text(2), FormatSize(64 * SectorSize));
        QCOMPARE(Form.StartListViewDrives->currentItem(), RowOf(Form, Letter));
        QTRY_COMPARE_WITH_TIMEOUT(Form.SurveysRunning(), 0, 5000);
    }

    // A card that takes 2 s to open: going to the Progress page, and back and there again,
    // never waits for it. The status says so until the card has answered, Start stays off till
    // then, and the window's timers keep their pace meanwhile.
    void aCardThatHangsOnOpenNeverBlocksTheProgressPage() {
        auto Served = Serve("hangs.img", 64, {0}, {});
        QVERIFY(Served);
        const char Letter = Served->Letter;
        TMainForm Form(Drives);
        Form.show();
        QTRY_COMPARE_WITH_TIMEOUT(Form.SurveysRunning(), 0, 10000);
        QVERIFY(ClickRow(Form, Letter));
        QVERIFY(Served->Image->SetOpenDelay(2s));

        QElapsedTimer Clock;
        Clock.start();
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QVERIFY2(Clock.elapsed() < 500, qPrintable(QString::number(Clock.elapsed())));
        QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageProgress));
        QCOMPARE(Form.ProgressLabelDestinationFolder->text(),
                 QString("%1:\\ (Checking...)").arg(Letter));
        QVERIFY(!Form.ProgressButtonStart->isEnabled());
        const qint64 Gap = LongestTimerGap(800);
        QVERIFY2(Gap < 100, qPrintable(QString::number(Gap)));
        Clock.restart();
        QTest::mouseClick(Form.ButtonBack, Qt::LeftButton);
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QVERIFY2(Clock.elapsed() < 500, qPrintable(QString::number(Clock.elapsed())));

        // The opens already waiting end within their 2 s; the next one is quick.
        QVERIFY(Served->Image->SetOpenDelay(0us));
        QTRY_COMPARE_WITH_TIMEOUT(Form.ProgressLabelDestinationFolder->text(),
                                  QString("%1:\\ (Ready)").arg(Letter), 10000);
        QVERIFY(Form.ProgressButtonStart->isEnabled());
        QCOMPARE(Form.FState.FGeometry.TotalSectors, uint64_t(64));
    }

    // Stop while a failed chunk is narrowed down, every read slow: the page says "Stopping..."
    // with Stop off at once, and the scan ends after at most the read under way.
    void stopAnswersWhileABadChunkIsNarrowedDown() {
        FaultyImage::Options Faults;
        Faults.BadRanges = {SectorRange(1000, 1000)};
        auto Served = Serve("narrowed.img", 4096, {0, 3000}, Faults);
        QVERIFY(Served);
        RecoverySectorsToRead = 2048;
        RecoveryTargetFolder = Dir.filePath("narrowed-out").toStdString();
        TMainForm Form(Drives);
        OpenProgressPage(Form, Served->Letter);

        FaultyImage& Image = *Served->Image;
        QVERIFY(Image.SetDelays(100ms, 200ms));  // once the survey is done
        QVERIFY(Image.ResetStats());
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Image.FailedReadCount() >= 1, 10000);
        QCOMPARE(Form.LabelStatus->text(), QString("Busy"));
        const uint64_t ReadsBefore = Image.ReadCount();
        QElapsedTimer Clock;
        Clock.start();
        QTest::mouseClick(Form.ProgressButtonStop, Qt::LeftButton);
        QCOMPARE(Form.LabelStatus->text(), QString("Stopping..."));
        QVERIFY(!Form.ProgressButtonStop->isEnabled());
        QVERIFY(!Form.ProgressButtonStart->isEnabled());
        // What the window redraws until the scan has ended keeps it so.
        bool Undone = false;
        QTimer Watch;
        Watch.setInterval(5);
        connect(&Watch, &QTimer::timeout, [&] {
            if (Form.ScanRunning() &&
                (Form.LabelStatus->text() != "Stopping..." || Form.ProgressButtonStop->isEnabled()))
                Undone = true;
        });
        Watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(!Form.ScanRunning(), 10000);
        Watch.stop();
        QVERIFY(!Undone);
        QVERIFY2(Clock.elapsed() < 1000, qPrintable(QString::number(Clock.elapsed())));
        QVERIFY2(Image.ReadCount() <= ReadsBefore + 1,
                 qPrintable(QString("%1 reads after Stop").arg(Image.ReadCount() - ReadsBefore)));
        QCOMPARE(LogLines(Form).last(), QString("Recovery cancelled."));
        QCOMPARE(Form.LabelStatus->text(), QString("Idle"));
        QVERIFY(Form.ProgressButtonStart->isEnabled() && !Form.ProgressButtonStop->isEnabled());
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageFinish));
        QVERIFY(Form.FinishLabelEnding->isVisible());
        QVERIFY2(Form.FinishLabelEnding->text().startsWith(
                     "The scan was stopped before the end of the drive."),
                 qPrintable(Form.FinishLabelEnding->text()));
        RecoverySectorsToRead = 5000;
    }

    // The card is pulled mid-scan: a box with the reason and the files saved, the drive shown
    // as not ready, and the Finish page says the scan failed.
    void aPulledCardEndsInABoxAndAFailedFinishPage() {
        auto Served = Serve("pulled.img", 2048, {0, 64, 1000}, {});
        QVERIFY(Served);
        RecoverySectorsToRead = 32;
        const QString Out = Dir.filePath("pulled-out");
        RecoveryTargetFolder = Out.toStdString();
        TMainForm Form(Drives);
        OpenProgressPage(Form, Served->Letter);
        FaultyImage& Image = *Served->Image;
        QVERIFY(Image.SetDelays(20ms, 0us));
        QVERIFY(Image.ResetStats());

        ModalAnswerer Answer(QMessageBox::Ok);
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Image.ReadCount() >= 8, 10000);  // past the header at 64
        QVERIFY(Image.Vanish(FaultyImage::VanishMode::NoDevice));
        QTRY_VERIFY_WITH_TIMEOUT(!Form.ScanRunning(), 10000);
        QTRY_COMPARE(Answer.Count, 1);

        const int Saved = QDir(Out).entryList({"*.mrw"}, QDir::Files).size();
        QCOMPARE(Saved, 2);
        QCOMPARE(Answer.Title, QString("Recovery failed"));
        QCOMPARE(Answer.Text, QString("The recovery could not be completed: the drive can no "
                                      "longer be read.\n\nFiles saved: 2, in the folder \"%1/\".")
                                  .arg(Out));
        QCOMPARE(LogLines(Form).last(), QString("Recovery encountered an fatal error."));
        QTRY_COMPARE(Form.ProgressLabelDestinationFolder->text(),
                     QString("%1:\\ (Not ready)").arg(Served->Letter));
        QVERIFY(!Form.ProgressButtonStart->isEnabled());
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QCOMPARE(Form.FinishLabelEnding->text(),
                 QString("The scan failed: the drive can no longer be read."));
        QVERIFY(Form.FinishLabelEnding->isVisible());
        QVERIFY(Image.Reappear());
        RecoverySectorsToRead = 5000;
    }

    // Unreadable sectors are counted on the Finish page with the files that hold them as
    // zeros; a scan that read everything keeps the page's texts as they always were.
    void theFinishPageCountsUnreadableSectors_data() {
        QTest::addColumn<QList<int>>("Bad");
        QTest::addColumn<QString>("Ending");  // empty: the line is hidden
        QTest::newRow("every sector read") << QList<int>{} << "";
        QTest::newRow("one sector in one file")
            << QList<int>{50}
            << "The scan reached the end of the drive. 1 sector could not be read and was "
               "written as zeros into 1 file.";
        QTest::newRow("three sectors, two in files")
            << QList<int>{5, 50, 150}
            << "The scan reached the end of the drive. 3 sectors could not be read and were "
               "written as zeros into 2 files.";
        QTest::newRow("before the first file")
            << QList<int>{3, 4}
            << "The scan reached the end of the drive. 2 sectors could not be read; no "
               "recovered file holds them.";
    }
    void theFinishPageCountsUnreadableSectors() {
        QFETCH(QList<int>, Bad);
        QFETCH(QString, Ending);
        FaultyImage::Options Faults;
        for (int Sector : Bad) Faults.BadRanges.push_back(SectorRange(Sector, Sector));
        auto Served = Serve(QString("bad-%1.img").arg(Bad.size()), 256, {10, 100}, Faults);
        QVERIFY(Served);
        RecoveryTargetFolder = Dir.filePath(QString("bad-%1-out").arg(Bad.size())).toStdString();
        TMainForm Form(Drives);
        OpenProgressPage(Form, Served->Letter);
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Form.ScanRunning(), 20000);
        QCOMPARE(LogLines(Form).last(), QString("Recovery finished."));
        QCOMPARE(Form.ProgressLabelReadErrors->text(), QString::number(Bad.size()));
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageFinish));
        QCOMPARE(Form.FinishLabel1->text(), QString("You have recovered files:"));
        QCOMPARE(Form.FinishLabel2->text(), QString("2"));
        QCOMPARE(Form.FinishLabelEnding->text(), Ending);
        QCOMPARE(Form.FinishLabelEnding->isVisible(), !Ending.isEmpty());
    }

    // Closing the window during a scan asks. Yes: the scan stops after the read under way and
    // the window closes (main() then writes the settings as at every exit). No: the scan goes
    // on to its end as if nothing had happened, and the window stays.
    void closingDuringAScanAsks_data() {
        QTest::addColumn<bool>("Yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void closingDuringAScanAsks() {
        QFETCH(bool, Yes);
        auto Served = Serve(Yes ? "close-yes.img" : "close-no.img", 1024, {0, 900}, {});
        QVERIFY(Served);
        RecoverySectorsToRead = 16;
        const QString Out = Dir.filePath(Yes ? "close-yes-out" : "close-no-out");
        RecoveryTargetFolder = Out.toStdString();
        TMainForm Form(Drives);
        OpenProgressPage(Form, Served->Letter);
        FaultyImage& Image = *Served->Image;
        QVERIFY(Image.SetDelays(30ms, 0us));

        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Image.ReadCount() >= 4, 10000);
        uint64_t ReadsAtAnswer = 0;
        QString Question;
        bool NoIsDefault = false;
        TModalDriver Answer(
            [&](QWidget* Modal) {
                auto* Box = qobject_cast<QMessageBox*>(Modal);
                if (!Box) return;
                Question = Box->text();
                NoIsDefault = Box->defaultButton() == Box->button(QMessageBox::No);
                ReadsAtAnswer = Image.ReadCount();
                Box->button(Yes ? QMessageBox::Yes : QMessageBox::No)->click();
            },
            true);
        Form.close();  // as the title bar's close box and Alt+F4 do
        QVERIFY(Answer.Seen());
        QCOMPARE(Question, QString("A recovery is running. Stop it and close Marrowind?"));
        QVERIFY(NoIsDefault);
        QTRY_VERIFY_WITH_TIMEOUT(!Form.ScanRunning(), 20000);
        if (Yes) {
            QVERIFY2(
                Image.ReadCount() <= ReadsAtAnswer + 1,
                qPrintable(QString("%1 reads after Yes").arg(Image.ReadCount() - ReadsAtAnswer)));
            QCOMPARE(LogLines(Form).last(), QString("Recovery cancelled."));
            QTRY_VERIFY(!Form.isVisible());
        } else {
            QCOMPARE(LogLines(Form).last(), QString("Recovery finished."));
            QCOMPARE(ReadFile(Out + "/mrw2.mrw"), Served->Bytes.mid(900 * SectorSize));
            QVERIFY(Form.isVisible());
            QCOMPARE(Form.LabelStatus->text(), QString("Idle"));
        }
        RecoverySectorsToRead = 5000;
    }
};

MARROWIND_WIZARD_TEST_MAIN(TestMainFailingCard)
#include "test_main_failing_card.moc"
