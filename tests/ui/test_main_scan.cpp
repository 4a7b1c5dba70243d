// Scans run from the window on a worker thread: started with the Start button, stopped with
// Stop, refused on the destination's own drive, the name-taken question, a read that blocks for
// seconds while the window stays alive, and the setting that cuts files at their end. (Closing
// the window during a scan: test_main_failing_card.cpp.)
#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QStackedWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "drives/DriveMap.h"
#include "engine/structure/FileStructure.h"
#include "tests/support/FaultyImage.h"
#include "tests/ui/test_main_kit.h"
#include "ui/BusyAnimation.h"

using namespace wizardtest;

class TestMainScan : public QObject {
    Q_OBJECT
    DriveMap Drives;  // this run's drives, as the program has one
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

    // Clicks Start and lets the window handle its events until the scan has ended.
    static void RunScan(TMainForm& Form) {
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Form.ScanRunning(), 60000);
    }

    char AttachNew(const QString& Name, const QByteArray& Bytes) {
        const QString Path = Dir.filePath(Name);
        if (!WriteFile(Path, Bytes)) return 0;
        return Attach(Drives, Path);
    }

    // Bytes as an image file served through FUSE, where every read waits Delay: a slow disk.
    // Null when FUSE cannot be used here (the test then skips).
    std::unique_ptr<FaultyImage> Serve(const QString& Name, const QByteArray& Bytes,
                                       std::chrono::microseconds Delay) {
        const QString Path = Dir.filePath(Name);
        if (FaultyImage::Unavailable() || !WriteFile(Path, Bytes)) return nullptr;
        FaultyImage::Options Options;
        Options.ReadDelay = Delay;
        auto Served = std::make_unique<FaultyImage>(Path.toStdString(), Options);
        if (!Served->Mounted()) return nullptr;
        return Served;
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

        TMainForm Form(Drives);
        OpenProgressPage(Form, Letter);
        QVERIFY(!Form.ButtonNext->isEnabled());
        RunScan(Form);

        QCOMPARE(RecoveryTargetFolder, Out.toStdString() + "/");
        QCOMPARE(ReadFile(Out + "/mrw1.mrw"), Sectors(Image, 2, 9));
        QCOMPARE(ReadFile(Out + "/mrw2.mrw"), Sectors(Image, 10, 10));
        QCOMPARE(ReadFile(Out + "/mrw3.mrw"), Sectors(Image, 11, 62));
        QCOMPARE(ReadFile(Out + "/mrw4.mrw"), Sectors(Image, 63, 63));
        // Beside the files, the report of the scan.
        QCOMPARE(QDir(Out).entryList(QDir::Files, QDir::Name),
                 QStringList({"mrw1.mrw", "mrw2.mrw", "mrw3.mrw", "mrw4.mrw", "report.xml"}));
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
        RunScan(Form);
        const QStringList Again = LogLines(Form);
        QCOMPARE(Again.size(), 12);
        QCOMPARE(Again.mid(0, 6), Expected);
        QCOMPARE(Again[7], QString("Recovering file: mrw5.mrw..."));
        QCOMPARE(Again.last(), QString("Recovery finished."));
        // The first scan's report is kept beside the second's.
        QVERIFY(QFile::exists(Out + "/report-1.xml"));
        QVERIFY(QFile::exists(Out + "/report.xml"));

        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QCOMPARE(Form.PageControlMain->currentIndex(), int(TMainForm::PageFinish));
        QCOMPARE(Form.FinishLabel2->text(), QString("4"));
        RecoverySectorsToRead = 5000;
    }

    // While the scan runs the page shows it: Busy, the animation, Stop on, the rest off.
    void thePageShowsARunningScan() {
        auto Served = Serve("watched.img", MakeImageBytes(256, {0}), std::chrono::milliseconds(20));
        if (!Served) QSKIP("no FUSE here for a slow disk");
        const char Letter = Attach(Drives, QString::fromStdString(Served->Path()));
        QVERIFY(Letter != 0);
        RecoveryTargetFolder = Dir.filePath("watched-out").toStdString();
        RecoverySectorsToRead = 16;
        TMainForm Form(Drives);
        OpenProgressPage(Form, Letter);
        struct Seen {
            bool Busy = false, Animating = false, StopOn = false, StartOff = false;
            bool NavigationOff = false;
            int MaxSector = 0;
        } During;
        QTimer Watch;
        Watch.setInterval(5);
        connect(&Watch, &QTimer::timeout, [&] {
            if (Form.LabelStatus->text() != "Busy") return;
            During.Busy = true;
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
        RunScan(Form);
        Watch.stop();
        QVERIFY(During.Busy && During.Animating && During.StopOn && During.StartOff);
        QVERIFY(During.NavigationOff);
        QVERIFY(During.MaxSector >= 128);
        QCOMPARE(Form.LabelStatus->text(), QString("Idle"));
        RecoverySectorsToRead = 5000;
    }

    // Redraws are coalesced: far fewer than chunks on a large drive, and the result is the same.
    void redrawsAreCoalescedOnALargeDrive() {
        const int Total = 5000;
        const QByteArray Image = MakeImageBytes(Total, {0, Total - 1});
        const char Letter = AttachNew("large.img", Image);
        QVERIFY(Letter != 0);
        const QString Out = Dir.filePath("large-out");
        RecoveryTargetFolder = Out.toStdString();
        RecoverySectorsToRead = 1;  // 5000 chunks, each with its progress event
        TMainForm Form(Drives);
        OpenProgressPage(Form, Letter);
        const int Before = Form.ScanRedrawCount();
        QElapsedTimer Clock;
        Clock.start();
        RunScan(Form);
        const int Redraws = Form.ScanRedrawCount() - Before;
        // About 25 a second, and a few for the start and the end.
        QVERIFY2(Redraws <= 10 + Clock.elapsed() / 30, qPrintable(QString::number(Redraws)));
        QCOMPARE(Form.ProgressLabelFilesFound->text(), QString("2"));
        QCOMPARE(Form.ProgressLabelTotalSectors->text(), QString::number(Total));
        QCOMPARE(LogLines(Form).last(), QString("Recovery finished."));
        QCOMPARE(ReadFile(Out + "/mrw1.mrw"), Sectors(Image, 0, Total - 2));
        QCOMPARE(ReadFile(Out + "/mrw2.mrw"), Sectors(Image, Total - 1, Total - 1));
        RecoverySectorsToRead = 5000;
    }

    // A read that blocks for seconds, as on a failing disk: the window goes on handling its
    // events, Stop is taken while the read blocks, and the scan ends once that chunk is done.
    void aBlockingReadNeitherFreezesTheWindowNorLosesStop() {
        const QByteArray Image = MakeImageBytes(200, {0, 8, 20, 40});
        auto Served = Serve("blocking.img", Image, std::chrono::microseconds(0));
        if (!Served) QSKIP("no FUSE here for a blocking disk");
        const char Letter = Attach(Drives, QString::fromStdString(Served->Path()));
        QVERIFY(Letter != 0);
        const QString Out = Dir.filePath("blocking-out");
        RecoveryTargetFolder = Out.toStdString();
        RecoverySectorsToRead = 16;
        TMainForm Form(Drives);
        OpenProgressPage(Form, Letter);
        // From here every read takes 5 s. The scan's first read is blocking while it has
        // reached the disk and not been answered yet.
        QVERIFY(Served->SetDelays(std::chrono::seconds(5), std::chrono::microseconds(0)));
        QVERIFY(Served->ResetStats());
        const auto Blocking = [&] {
            return Served->ReadCount() == 1 && Served->BytesRead() == 0 &&
                   Served->FailedReadCount() == 0;
        };

        QElapsedTimer SinceTick;
        qint64 LongestGap = 0;
        bool Stopped = false;
        QTimer Ticker;
        Ticker.setInterval(10);
        connect(&Ticker, &QTimer::timeout, [&] {
            if (SinceTick.isValid() && Blocking())
                LongestGap = std::max(LongestGap, SinceTick.elapsed());
            SinceTick.start();
            if (!Stopped && Blocking()) {
                Stopped = true;
                QTest::mouseClick(Form.ProgressButtonStop, Qt::LeftButton);
            }
        });
        Ticker.start();
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Blocking(), 5000);
        QTest::qWait(1000);  // the window goes on while the read blocks
        QVERIFY(Form.ScanRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!Form.ScanRunning(), 20000);
        Ticker.stop();
        QVERIFY(Stopped);
        QVERIFY2(LongestGap < 100, qPrintable(QString::number(LongestGap)));
        // Sectors 0..15 were the chunk being read: the file opened at 8 ends with it.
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
        // mrw1.mrw ... mrw21.mrw: every name a search limited to 20 skips may try.
        for (int N = 1; N <= 21; ++N) {
            const QByteArray Name = QString("%1/mrw%2.mrw").arg(Out).arg(N).toLocal8Bit();
            const int Fd = ::open(Name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(Fd >= 0);
            ::close(Fd);
        }
        RecoveryTargetFolder = Out.toStdString() + "/";
        TMainForm Form(Drives);
        Form.SetNameSearchLimit(20);
        OpenProgressPage(Form, Letter);
        ModalAnswerer Answer(QMessageBox::No);
        RunScan(Form);
        QCOMPARE(Answer.Count, 1);
        QCOMPARE(Answer.Text, QString("File %1/mrw21.mrw already exists. Are you shure you want to "
                                      "overwrite it?")
                                  .arg(Out));
        QCOMPARE(QFileInfo(Out + "/mrw21.mrw").size(), 0);  // not overwritten
        const QStringList Log = LogLines(Form);
        QCOMPARE(Log.size(), 3);
        QCOMPARE(Log[1], QString("Recovering file: mrw21.mrw..."));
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

        const char Letter = Attach(Drives, Loop);
        QVERIFY(Letter != 0);
        const QString Out = Mount + "/Rescue";
        RecoveryTargetFolder = Out.toStdString();
        TMainForm Form(Drives);
        OpenProgressPage(Form, Letter);
        ModalAnswerer Answer(QMessageBox::Ok);
        RunScan(Form);
        QCOMPARE(Answer.Count, 1);
        QCOMPARE(Answer.Text, QString(SameDriveWarning));
        const QStringList Expected = {QString("Recovery started. Current disk %1:\\").arg(Letter),
                                      "Recovery cancelled."};
        QCOMPARE(LogLines(Form), Expected);
        QVERIFY(!QFileInfo::exists(Out));
        QCOMPARE(Form.ProgressLabelFilesFound->text(), QString("0"));
    }

    // A drive that reports no sectors: nothing happens at all.
    // The setting from Advanced Parameters reaches the scan: a real JPEG picture followed by
    // other data comes back exact when cutting is on, in whole sectors when it is off.
    void theCutSettingReachesTheScan_data() {
        QTest::addColumn<bool>("Cut");
        QTest::newRow("cut at the end") << true;
        QTest::newRow("whole sectors") << false;
    }
    void theCutSettingReachesTheScan() {
        QFETCH(bool, Cut);
        if (!MakeFileStructureReader("jpeg")) QSKIP("this build has no reader of JPEG files");
        const QString PicturePath = Dir.filePath("cut-sample.jpg");
        QProcess Convert;
        Convert.start("convert",
                      {"-size", "64x48", "gradient:red-blue", "-quality", "85", PicturePath});
        if (!Convert.waitForFinished(60000) || Convert.exitStatus() != QProcess::NormalExit ||
            Convert.exitCode() != 0)
            QSKIP("ImageMagick's convert is needed to draw the sample picture");
        const QByteArray Picture = ReadFile(PicturePath);
        QVERIFY(!Picture.isEmpty());
        // Sector 0 and the sectors after the picture hold other data, no header of any format.
        const int PictureSectors = static_cast<int>((Picture.size() + SectorSize - 1) / SectorSize);
        QByteArray Image = MakeImageBytes(1 + PictureSectors + 3, {});
        Image.replace(SectorSize, Picture.size(), Picture);
        const char Letter = AttachNew(Cut ? "cut.img" : "whole-sectors.img", Image);
        QVERIFY(Letter != 0);

        auto Jpeg = std::make_unique<TFormat>();
        Jpeg->Title = "JPEG test";
        Jpeg->FileExtension = "jpg";
        Jpeg->FilePrefix = "jpg";
        Jpeg->Search = true;
        Jpeg->ScanBytes = "0=#$FF,1=#$D8,2=#$FF";
        Jpeg->FileEnd = "jpeg";
        TFormat* const Added = DataStorage->Formats.Add(std::move(Jpeg));
        // The other tests scan with the catalogue and the setting as they were.
        struct Restore {
            TFormat* Added;
            ~Restore() {
                DataStorage->Formats.Extract(Added);
                RecoveryCutAtEnd = true;
            }
        } Restored{Added};
        RecoveryCutAtEnd = Cut;
        const QString Out = Dir.filePath(Cut ? "cut-out" : "whole-sectors-out");
        RecoveryTargetFolder = Out.toStdString();

        TMainForm Form(Drives);
        OpenProgressPage(Form, Letter);
        RunScan(Form);
        QCOMPARE(ReadFile(Out + "/jpg1.jpg"), Cut ? Picture : Image.mid(SectorSize));
    }

    void anEmptyDriveDoesNothing() {
        const char Letter = AttachNew("empty.img", QByteArray());
        if (Letter == 0) QSKIP("the drive layer does not attach an empty image");
        TMainForm Form(Drives);
        Form.show();
        QVERIFY(ClickRow(Form, Letter));
        GoToPage(Form, TMainForm::PageProgress);
        Form.ProgressButtonStart->setEnabled(true);
        RunScan(Form);
        QVERIFY(Form.ProgressMemoLog->toPlainText().isEmpty());
        QCOMPARE(Form.ProgressLabelCurSector->text(), QString("1"));
        QVERIFY(!Form.ButtonNext->isEnabled());
    }
};

MARROWIND_WIZARD_TEST_MAIN(TestMainScan)
#include "test_main_scan.moc"
