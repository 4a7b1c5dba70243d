// Scans run from the window: started with the Start button, stopped with Stop from inside the
// scan's event processing, refused on the destination's own drive, the name-taken question,
// and the window closed while a scan runs.
#include <fcntl.h>
#include <unistd.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QStackedWidget>

#include "tests/ui/test_main_kit.h"
#include "ui/BusyAnimation.h"

using namespace wizardtest;

class TestMainScan : public QObject {
    Q_OBJECT
private:
    QTemporaryDir Dir;

    // A window on the Progress page of the drive behind Letter.
    static void OpenProgressPage(TMainForm& Form, char Letter) {
        Form.show();
        QVERIFY(ClickRow(Form, Letter));
        GoToPage(Form, TMainForm::PageProgress);
        QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageProgress));
        QVERIFY(Form.ProgressButtonStart->isEnabled());
    }

    // The bytes that sectors First..Last of an image made by MakeImageBytes hold.
    static QByteArray Sectors(const QByteArray& Image, int First, int Last) {
        return Image.mid(First * SectorSize, (Last - First + 1) * SectorSize);
    }

    char AttachNew(const QString& Name, const QByteArray& Bytes) {
        const QString Path = Dir.filePath(Name);
        if (!WriteFile(Path, Bytes)) return 0;
        return Attach(Path);
    }

private slots:
    void initTestCase() {
        QVERIFY(Dir.isValid());
        UseTestCatalogue(Dir.filePath("catalogue.ini"));
        RecoveryRetryCount = 1;
        RecoverySectorsToRead = 5000;
    }

    // A whole scan: files cut at headers, counters, log, buttons, and the Finish page after it.
    void aScanRecoversEveryFileAndReportsIt() {
        const QByteArray Image = MakeImageBytes(64, {2, 10, 11, 63});
        const char Letter = AttachNew("whole.img", Image);
        QVERIFY(Letter != 0);
        const QString Out = Dir.filePath("whole-out");  // given without the trailing '/'
        RecoveryTargetFolder = Out.toStdString();
        RecoverySectorsToRead = 7;  // chunks that do not divide the drive

        TMainForm Form;
        OpenProgressPage(Form, Letter);
        QVERIFY(!Form.ButtonNext->isEnabled());
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);

        QCOMPARE(RecoveryTargetFolder, Out.toStdString() + "/");
        QCOMPARE(ReadFile(Out + "/mrw1.mrw"), Sectors(Image, 2, 9));
        QCOMPARE(ReadFile(Out + "/mrw2.mrw"), Sectors(Image, 10, 10));
        QCOMPARE(ReadFile(Out + "/mrw3.mrw"), Sectors(Image, 11, 62));
        QCOMPARE(ReadFile(Out + "/mrw4.mrw"), Sectors(Image, 63, 63));
        QCOMPARE(QDir(Out).entryList(QDir::Files).size(), 4);
        QCOMPARE(ReadFile(Dir.filePath("whole.img")), Image);  // the source is untouched

        const QStringList Log = LogLines(Form);
        const QStringList Expected = {QString("Recovery started. Current disk %1:\\").arg(Letter),
                                      "Recovering file: mrw1.mrw...",
                                      "Recovering file: mrw2.mrw...",
                                      "Recovering file: mrw3.mrw...",
                                      "Recovering file: mrw4.mrw...",
                                      "Recovery finished."};
        QCOMPARE(Log, Expected);
        QCOMPARE(Form.ProgressLabelFilesFound->text(), QString("4"));
        QCOMPARE(Form.ProgressLabelReadErrors->text(), QString("0"));
        QCOMPARE(Form.ProgressLabelTotalSectors->text(), QString("64"));
        QCOMPARE(Form.ProgressLabelCurSector->text(), QString("0"));
        QCOMPARE(Form.ProgressBar->value(), 0);
        QCOMPARE(Form.LabelStatus->text(), QString("Idle"));
        QVERIFY(Form.ProgressAnimate->isHidden() && !Form.ProgressAnimate->IsRunning());
        QVERIFY(Form.ProgressButtonStart->isEnabled() && !Form.ProgressButtonStop->isEnabled());
        QVERIFY(Form.ButtonBack->isEnabled() && Form.ButtonNext->isEnabled() &&
                Form.ButtonClose->isEnabled());
        QVERIFY(Form.FState.FScanDone && !Form.FState.FScanning);

        // A second scan appends to the same log and numbers after the files already there.
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        const QStringList Again = LogLines(Form);
        QCOMPARE(Again.size(), 12);
        QCOMPARE(Again.mid(0, 6), Expected);
        QCOMPARE(Again[7], QString("Recovering file: mrw5.mrw..."));
        QCOMPARE(Again.last(), QString("Recovery finished."));

        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageFinish));
        QCOMPARE(Form.FinishLabel2->text(), QString("4"));
        RecoverySectorsToRead = 5000;
    }

    // While the scan runs the page shows it: Busy, the animation, Stop on, the rest off.
    void thePageShowsARunningScan() {
        const char Letter = AttachNew("watched.img", MakeImageBytes(256, {0}));
        QVERIFY(Letter != 0);
        RecoveryTargetFolder = Dir.filePath("watched-out").toStdString();
        RecoverySectorsToRead = 16;
        TMainForm Form;
        OpenProgressPage(Form, Letter);
        Form.SetScanRedrawInterval(0);
        struct Seen {
            bool Busy = false, Animating = false, StopOn = false, StartOff = false;
            bool NavigationOff = false;
            int MaxSector = 0;
        } During;
        QTimer Watch;
        Watch.setInterval(0);
        connect(&Watch, &QTimer::timeout, [&] {
            if (!Form.FState.FScanning) return;
            During.Busy = Form.LabelStatus->text() == "Busy";
            During.Animating =
                Form.ProgressAnimate->isVisible() && Form.ProgressAnimate->IsRunning();
            During.StopOn = Form.ProgressButtonStop->isEnabled();
            During.StartOff = !Form.ProgressButtonStart->isEnabled();
            During.NavigationOff = !Form.ButtonBack->isEnabled() && !Form.ButtonNext->isEnabled() &&
                                   !Form.ButtonClose->isEnabled();
            During.MaxSector =
                std::max(During.MaxSector, Form.ProgressLabelCurSector->text().toInt());
        });
        Watch.start();
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        Watch.stop();
        QVERIFY(During.Busy && During.Animating && During.StopOn && During.StartOff);
        QVERIFY(During.NavigationOff);
        QVERIFY(During.MaxSector >= 200);
        QVERIFY(Form.ScanPumpCount() >= 256);
        RecoverySectorsToRead = 5000;
    }

    // Redraws come on a clock, not for every sector, and the result is the same.
    void redrawsAreThrottledOnALargeDrive() {
        const int Total = 40000;
        const QByteArray Image = MakeImageBytes(Total, {0, Total - 1});
        const char Letter = AttachNew("large.img", Image);
        QVERIFY(Letter != 0);
        const QString Out = Dir.filePath("large-out");
        RecoveryTargetFolder = Out.toStdString();
        TMainForm Form;
        OpenProgressPage(Form, Letter);
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QVERIFY2(Form.ScanPumpCount() < Total / 10,
                 qPrintable(QString::number(Form.ScanPumpCount())));
        QVERIFY(Form.ScanPumpCount() >= 1);
        QCOMPARE(Form.ProgressLabelFilesFound->text(), QString("2"));
        QCOMPARE(Form.ProgressLabelTotalSectors->text(), QString::number(Total));
        QCOMPARE(LogLines(Form).last(), QString("Recovery finished."));
        QCOMPARE(ReadFile(Out + "/mrw1.mrw"), Sectors(Image, 0, Total - 2));
        QCOMPARE(ReadFile(Out + "/mrw2.mrw"), Sectors(Image, Total - 1, Total - 1));
    }

    // Stop takes effect after the chunk it was pressed in.
    void stopEndsTheScanAfterTheCurrentChunk() {
        const QByteArray Image = MakeImageBytes(200, {0, 8, 20, 40});
        const char Letter = AttachNew("stopped.img", Image);
        QVERIFY(Letter != 0);
        const QString Out = Dir.filePath("stopped-out");
        RecoveryTargetFolder = Out.toStdString();
        RecoverySectorsToRead = 16;
        TMainForm Form;
        OpenProgressPage(Form, Letter);
        Form.SetScanRedrawInterval(0);  // events are handled before every sector
        bool Clicked = false;
        QTimer Pusher;
        Pusher.setInterval(0);
        connect(&Pusher, &QTimer::timeout, [&] {
            if (!Clicked && Form.FState.FScanning &&
                Form.ProgressLabelCurSector->text().toInt() >= 5) {
                Clicked = true;
                QTest::mouseClick(Form.ProgressButtonStop, Qt::LeftButton);
            }
        });
        Pusher.start();
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        Pusher.stop();
        QVERIFY(Clicked);
        // Sectors 0..15 were the chunk: the file opened at 8 ends with it.
        QCOMPARE(ReadFile(Out + "/mrw1.mrw"), Sectors(Image, 0, 7));
        QCOMPARE(ReadFile(Out + "/mrw2.mrw"), Sectors(Image, 8, 15));
        QVERIFY(!QFile::exists(Out + "/mrw3.mrw"));
        QCOMPARE(LogLines(Form).last(), QString("Recovery cancelled."));
        QCOMPARE(Form.ProgressLabelFilesFound->text(), QString("2"));
        QCOMPARE(Form.LabelStatus->text(), QString("Idle"));
        QVERIFY(Form.ProgressButtonStart->isEnabled() && !Form.ProgressButtonStop->isEnabled());
        QVERIFY(Form.ButtonNext->isEnabled());
        RecoverySectorsToRead = 5000;
    }

    // With every candidate name taken the user is asked; No leaves the header without a file.
    void theNameTakenQuestionAnsweredNo() {
        const char Letter = AttachNew("taken.img", MakeImageBytes(4, {1}));
        QVERIFY(Letter != 0);
        const QString Out = Dir.filePath("taken-out");
        QVERIFY(QDir().mkpath(Out));
        // mrw1.mrw ... mrw100001.mrw: every name the search may try.
        for (int N = 1; N <= 100001; ++N) {
            const QByteArray Name = QString("%1/mrw%2.mrw").arg(Out).arg(N).toLocal8Bit();
            const int Fd = ::open(Name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(Fd >= 0);
            ::close(Fd);
        }
        RecoveryTargetFolder = Out.toStdString() + "/";
        TMainForm Form;
        OpenProgressPage(Form, Letter);
        ModalAnswerer Answer(QMessageBox::No);
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QCOMPARE(Answer.Count, 1);
        QCOMPARE(Answer.Text,
                 QString("File %1/mrw100001.mrw already exists. Are you shure you want to "
                         "overwrite it?")
                     .arg(Out));
        QCOMPARE(QFileInfo(Out + "/mrw100001.mrw").size(), 0);  // not overwritten
        const QStringList Log = LogLines(Form);
        QCOMPARE(Log.size(), 3);
        QCOMPARE(Log[1], QString("Recovering file: mrw100001.mrw..."));
        QCOMPARE(Log[2], QString("Recovery finished."));
        QCOMPARE(Form.ProgressLabelFilesFound->text(), QString("1"));
    }

    // The destination on the scanned device: a warning, "Recovery cancelled." and nothing else.
    void theDestinationMayNotBeOnTheScannedDrive() {
        if (geteuid() != 0) QSKIP("needs root for a loop device and an ext4 mount");
        const QString Backing = Dir.filePath("ext4.img");
        QVERIFY(WriteFile(Backing, QByteArray(16 * 1024 * 1024, '\0')));
        QCOMPARE(QProcess::execute("mkfs.ext4", {"-q", "-F", Backing}), 0);
        QProcess Losetup;
        Losetup.start("losetup", {"-f", "--show", Backing});
        QVERIFY(Losetup.waitForFinished());
        const QString Loop = QString::fromLocal8Bit(Losetup.readAllStandardOutput()).trimmed();
        QVERIFY2(Loop.startsWith("/dev/loop"), qPrintable(Loop));
        const QString Mount = Dir.filePath("mnt");
        QVERIFY(QDir().mkpath(Mount));
        struct Teardown {
            QString Loop, Mount;
            ~Teardown() {
                QProcess::execute("umount", {Mount});
                QProcess::execute("losetup", {"-d", Loop});
            }
        } Cleanup{Loop, Mount};
        QCOMPARE(QProcess::execute("mount", {Loop, Mount}), 0);

        const char Letter = Attach(Loop);
        QVERIFY(Letter != 0);
        const QString Out = Mount + "/Rescue";
        RecoveryTargetFolder = Out.toStdString();
        TMainForm Form;
        OpenProgressPage(Form, Letter);
        ModalAnswerer Answer(QMessageBox::Ok);
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QCOMPARE(Answer.Count, 1);
        QCOMPARE(Answer.Text, QString(SameDriveWarning));
        const QStringList Expected = {QString("Recovery started. Current disk %1:\\").arg(Letter),
                                      "Recovery cancelled."};
        QCOMPARE(LogLines(Form), Expected);
        QVERIFY(!QFileInfo::exists(Out));
        QCOMPARE(Form.ProgressLabelFilesFound->text(), QString("0"));
    }

    // Closing the window during a scan waits for the scan; then the window closes at once.
    void closingDuringAScanWaitsForItsEnd() {
        const QByteArray Image = MakeImageBytes(128, {0, 100});
        const char Letter = AttachNew("closing.img", Image);
        QVERIFY(Letter != 0);
        const QString Out = Dir.filePath("closing-out");
        RecoveryTargetFolder = Out.toStdString();
        RecoverySectorsToRead = 8;
        TMainForm Form;
        OpenProgressPage(Form, Letter);
        Form.SetScanRedrawInterval(0);
        bool Asked = false;
        bool StillOpen = false;
        QTimer Closer;
        Closer.setInterval(0);
        connect(&Closer, &QTimer::timeout, [&] {
            if (!Asked && Form.FState.FScanning &&
                Form.ProgressLabelCurSector->text().toInt() >= 3) {
                Asked = true;
                Form.close();
                StillOpen = Form.isVisible() && Form.CloseDeferred();
            }
        });
        Closer.start();
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        Closer.stop();
        QVERIFY(Asked);
        QVERIFY(StillOpen);
        // The scan ran to its end, then the window closed without going to the Finish page.
        QCOMPARE(LogLines(Form).last(), QString("Recovery finished."));
        QCOMPARE(ReadFile(Out + "/mrw2.mrw"), Sectors(Image, 100, 127));
        QVERIFY(!Form.isVisible());
        QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageProgress));
        RecoverySectorsToRead = 5000;
    }

    // A drive that reports no sectors: nothing happens at all.
    void anEmptyDriveDoesNothing() {
        const char Letter = AttachNew("empty.img", QByteArray());
        if (Letter == 0) QSKIP("the drive layer does not attach an empty image");
        TMainForm Form;
        Form.show();
        QVERIFY(ClickRow(Form, Letter));
        GoToPage(Form, TMainForm::PageProgress);
        Form.ProgressButtonStart->setEnabled(true);
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QVERIFY(Form.ProgressMemoLog->toPlainText().isEmpty());
        QCOMPARE(Form.ProgressLabelCurSector->text(), QString("1"));
        QVERIFY(!Form.ButtonNext->isEnabled());
    }
};

MARROWIND_WIZARD_TEST_MAIN(TestMainScan)
#include "test_main_scan.moc"
