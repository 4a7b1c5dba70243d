// The wizard's scan keeps what one pass over a card gives: report.xml of every file (read back
// with an XML parser), with "Save an image of the drive in the destination folder" a rescue
// image equal to the card, and a scan stopped and started again that asks whether to continue
// it: Continue gives the files of one uninterrupted scan, Start over keeps what was there, and a
// scan that cannot be continued says why. An image needs room, also when it is continued.
#include <unistd.h>

#include <QCryptographicHash>
#include <QLabel>
#include <QMap>
#include <QStackedWidget>
#include <QXmlStreamReader>
#include <chrono>
#include <memory>

#include "drives/DriveMap.h"
#include "drives/IORoutines.h"
#include "engine/keep/ResumeState.h"
#include "tests/support/FaultyImage.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/TmpfsMount.h"
#include "tests/ui/ServedCard.h"
#include "tests/ui/test_main_kit.h"

using namespace wizardtest;
using namespace std::chrono_literals;

namespace {

// One line per fileobject of the report, "name size sha1", then "end ENDING"; "malformed: why"
// when the report is not well-formed XML.
QStringList ReportLines(const QString& Path) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) return {"missing"};
    QXmlStreamReader Xml(&File);
    QStringList Lines;
    QString Name, Size, Hash;
    while (!Xml.atEnd()) {
        Xml.readNext();
        if (Xml.isStartElement()) {
            const QStringView Tag = Xml.name();
            if (Tag == u"fileobject") Name = Size = Hash = QString();
            if (Tag == u"filename") Name = Xml.readElementText();
            if (Tag == u"filesize") Size = Xml.readElementText();
            if (Tag == u"hashdigest") Hash = Xml.readElementText();
            if (Tag == u"scan_end") Lines << "end " + Xml.attributes().value("ending").toString();
        } else if (Xml.isEndElement() && Xml.name() == u"fileobject") {
            Lines << QString("%1 %2 %3").arg(Name, Size, Hash);
        }
    }
    if (Xml.hasError()) return {"malformed: " + Xml.errorString()};
    return Lines;
}

// The recovered files of Folder, by name, with their bytes.
QMap<QString, QByteArray> RecoveredFiles(const QString& Folder) {
    QMap<QString, QByteArray> Files;
    for (const QString& Name : QDir(Folder).entryList({"*.mrw"}, QDir::Files))
        Files[Name] = ReadFile(Folder + "/" + Name);
    return Files;
}

}  // namespace

class TestMainOnePass : public QObject {
    Q_OBJECT
    DriveMap Drives;  // this run's drives, as the program has one
private:
    QTemporaryDir Dir;

    // A card whose every read waits Delay; ImageName is the name the wizard gives its image.
    struct Card : ServedCard {
        QString ImageName;
    };
    std::unique_ptr<Card> Serve(const QString& Name, int Sectors, const std::set<int>& Headers,
                                std::chrono::microseconds Delay) {
        auto Served = std::make_unique<Card>();
        FaultyImage::Options Options;
        Options.ReadDelay = Delay;
        if (!ServeCard(*Served, Drives, Dir.filePath(Name), Sectors, Headers, Options))
            return nullptr;
        Served->ImageName =
            QFileInfo(QString::fromStdString(Served->Image->Path())).completeBaseName() +
            "-image.img";
        return Served;
    }

    // Start, then the scan's end.
    static void RunScan(TMainForm& Form) {
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Form.ScanRunning(), 60000);
    }

    // Start, then Stop once the card has had Reads reads; the scan ends cancelled.
    static void ScanAndStop(TMainForm& Form, FaultyImage& Image, uint64_t Reads) {
        QVERIFY(Image.ResetStats());
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Image.ReadCount() >= Reads, 20000);
        QTest::mouseClick(Form.ProgressButtonStop, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Form.ScanRunning(), 20000);
        QCOMPARE(LogLines(Form).last(), QString("Recovery cancelled."));
    }

    // Start, and the box that comes before the scan (the question about an unfinished scan, or
    // a refusal) is answered with Button; its title and text are kept in Seen.
    struct Asked {
        QString Title, Text;
    };
    static void StartAndAnswer(TMainForm& Form, QMessageBox::StandardButton Button, Asked& Seen,
                               const QString& Picture = QString()) {
        TModalDriver Answer(
            [&](QWidget* Modal) {
                auto* Box = qobject_cast<QMessageBox*>(Modal);
                if (!Box) return;
                Seen = {Box->windowTitle(), Box->text()};
                if (!Picture.isEmpty()) Box->grab().save(Picture);
                if (QAbstractButton* Pressed = Box->button(Button)) Pressed->click();
            },
            true);
        QTest::mouseClick(Form.ProgressButtonStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Answer.Seen(), 20000);
        // One box only: any other is closed (a test waiting on it would hang) and counted.
        ModalAnswerer Others(QMessageBox::Cancel, 5);
        QTRY_VERIFY_WITH_TIMEOUT(!Form.ScanRunning(), 60000);
        QCOMPARE(Others.Count, 0);
    }

private slots:
    void initTestCase() {
        if (auto Reason = FaultyImage::Unavailable()) QSKIP(Reason->c_str());
        QVERIFY(Dir.isValid());
        UseTestCatalogue(Dir.filePath("catalogue.ini"));
        RecoveryRetryCount = 1;
        RecoverySectorsToRead = 16;
        RecoveryCutAtEnd = true;
    }
    void init() { RecoverySaveImage = false; }

    // Every scan writes report.xml, one entry per file with its size and digest; with the box
    // checked the image (named after the drive) equals the card and its map says every byte
    // was read. A finished scan leaves no state to continue.
    void aScanWritesItsReportAndWithTheBoxAnImageOfTheCard_data() {
        QTest::addColumn<bool>("SaveImage");
        QTest::newRow("without image") << false;
        QTest::newRow("with image") << true;
    }
    void aScanWritesItsReportAndWithTheBoxAnImageOfTheCard() {
        QFETCH(bool, SaveImage);
        auto Served = Serve(SaveImage ? "with.img" : "without.img", 512, {3, 100, 101, 400}, 0us);
        QVERIFY(Served);
        const QString Folder = Dir.filePath(SaveImage ? "with-out" : "without-out");
        RecoveryTargetFolder = Folder.toStdString();
        RecoverySaveImage = SaveImage;
        TMainForm Form(Drives);
        OpenProgressPage(Form, Served->Letter);
        RunScan(Form);
        QCOMPARE(LogLines(Form).last(), QString("Recovery finished."));

        const QMap<QString, QByteArray> Files = RecoveredFiles(Folder);
        QCOMPARE(Files.size(), 4);
        QStringList Expected;
        for (int N = 1; N <= 4; ++N) {
            const QString Name = QString("mrw%1.mrw").arg(N);
            const QByteArray Sha1 = QCryptographicHash::hash(Files[Name], QCryptographicHash::Sha1);
            Expected << QString("%1 %2 %3")
                            .arg(Name)
                            .arg(Files[Name].size())
                            .arg(QString::fromLatin1(Sha1.toHex()));
        }
        Expected << "end finished";
        QCOMPARE(ReportLines(Folder + "/report.xml"), Expected);
        QVERIFY(!QFile::exists(Folder + "/" + ResumeStateName));
        // The Finish page keeps its texts.
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QCOMPARE(Form.FinishLabel2->text(), QString("4"));
        QVERIFY(Form.FinishLabelEnding->isHidden());

        const QStringList Images = QDir(Folder).entryList({"*.img"}, QDir::Files);
        if (!SaveImage) {
            QVERIFY(Images.isEmpty());
            return;
        }
        QCOMPARE(Images, QStringList{Served->ImageName});
        QCOMPARE(ReadFile(Folder + "/" + Served->ImageName), Served->Bytes);
        const QString Map =
            QString::fromLatin1(ReadFile(Folder + "/" + Served->ImageName + ".map"));
        const QString Size = QString::number(Served->Bytes.size(), 16).toUpper();
        QVERIFY2(Map.contains(QString("\n0x00000000  0x%1  +\n").arg(Size, 8, QLatin1Char('0'))),
                 qPrintable(Map));
    }

    // Stopped, then Start again: the question, and Continue ends with the files, the report
    // and the image of one uninterrupted scan; the log has no line beyond the scan's own.
    void continueGivesTheFilesOfOneUninterruptedScan() {
        auto Served = Serve("continued.img", 2048, {0, 300, 301, 900, 1500, 2040}, 2ms);
        QVERIFY(Served);
        RecoverySaveImage = true;
        const QString Whole = Dir.filePath("uninterrupted");
        const QString Folder = Dir.filePath("continued");
        {
            RecoveryTargetFolder = Whole.toStdString();
            TMainForm Form(Drives);
            OpenProgressPage(Form, Served->Letter);
            RunScan(Form);
        }
        RecoveryTargetFolder = Folder.toStdString();
        TMainForm Form(Drives);
        OpenProgressPage(Form, Served->Letter);
        ScanAndStop(Form, *Served->Image, 40);
        QVERIFY(QFile::exists(Folder + "/" + ResumeStateName));
        QVERIFY(RecoveredFiles(Folder).size() < RecoveredFiles(Whole).size());
        const int LinesBefore = LogLines(Form).size();

        const QString Picture =
            qEnvironmentVariable("MARROWIND_SCREENSHOTS", Dir.path()) + "/main_unfinished_scan.png";
        Asked Question;
        StartAndAnswer(Form, QMessageBox::Yes, Question, Picture);
        QCOMPARE(Question.Title, QString("Unfinished scan"));
        QCOMPARE(Question.Text,
                 QString("The folder \"%1/\" holds an unfinished scan of this drive.\n\nContinue "
                         "it from where it stopped, or start over from the first sector? "
                         "Starting over keeps the files already recovered and numbers the new "
                         "ones after them.")
                     .arg(Folder));
        QCOMPARE(LogLines(Form).last(), QString("Recovery finished."));
        QCOMPARE(LogLines(Form)[LinesBefore],
                 QString("Recovery started. Current disk %1:\\").arg(Served->Letter));

        QCOMPARE(RecoveredFiles(Folder), RecoveredFiles(Whole));
        QCOMPARE(ReportLines(Folder + "/report.xml"), ReportLines(Whole + "/report.xml"));
        QCOMPARE(ReadFile(Folder + "/" + Served->ImageName), Served->Bytes);
        QVERIFY(!QFile::exists(Folder + "/" + ResumeStateName));
        QTest::mouseClick(Form.ButtonNext, Qt::LeftButton);
        QCOMPARE(Form.FinishLabel2->text(), QString("6"));
    }

    // Start over: a new scan from the first sector that loses nothing. The files already there
    // stay and the new ones are numbered after them, the earlier report becomes report-1.xml,
    // and the earlier image stays beside the new one. Cancel starts nothing.
    void startOverKeepsWhatTheEarlierScanLeft() {
        auto Served = Serve("over.img", 2048, {0, 700, 1400}, 2ms);
        QVERIFY(Served);
        RecoverySaveImage = true;
        const QString Folder = Dir.filePath("over");
        RecoveryTargetFolder = Folder.toStdString();
        TMainForm Form(Drives);
        OpenProgressPage(Form, Served->Letter);
        ScanAndStop(Form, *Served->Image, 40);
        const QMap<QString, QByteArray> Before = RecoveredFiles(Folder);
        QVERIFY(!Before.isEmpty());
        const QStringList EarlierReport = ReportLines(Folder + "/report.xml");
        const QByteArray EarlierImage = ReadFile(Folder + "/" + Served->ImageName);

        const int Lines = LogLines(Form).size();
        Asked Cancelled;
        StartAndAnswer(Form, QMessageBox::Cancel, Cancelled);
        QCOMPARE(LogLines(Form).size(), Lines);
        QVERIFY(QFile::exists(Folder + "/" + ResumeStateName));

        RecoverySectorsToRead = 5000;  // the card in one chunk
        QVERIFY(Served->Image->SetDelays(0us, 0us));
        Asked Over;
        StartAndAnswer(Form, QMessageBox::No, Over);
        RecoverySectorsToRead = 16;
        QCOMPARE(LogLines(Form).last(), QString("Recovery finished."));
        const QMap<QString, QByteArray> After = RecoveredFiles(Folder);
        for (auto File = Before.begin(); File != Before.end(); ++File)
            QCOMPARE(After.value(File.key()), File.value());
        QCOMPARE(After.size(), Before.size() + 3);
        const int First = Before.size() + 1;
        QCOMPARE(After.value(QString("mrw%1.mrw").arg(First)), Served->Bytes.first(700 * 512));
        QCOMPARE(ReportLines(Folder + "/report-1.xml"), EarlierReport);
        const QStringList Report = ReportLines(Folder + "/report.xml");
        QCOMPARE(Report.size(), 4);
        QVERIFY2(Report[0].startsWith(QString("mrw%1.mrw ").arg(First)), qPrintable(Report[0]));
        QCOMPARE(ReadFile(Folder + "/" + Served->ImageName), EarlierImage);
        const QString NewImage = QString(Served->ImageName).replace(".img", "-2.img");
        QCOMPARE(ReadFile(Folder + "/" + NewImage), Served->Bytes);
        QVERIFY(!QFile::exists(Folder + "/" + ResumeStateName));
    }

    // What the unfinished scan did not use refuses to continue it, and says so; No starts
    // nothing, Yes a new scan.
    void aScanThatCannotBeContinuedSaysWhy_data() {
        QTest::addColumn<QString>("Change");
        QTest::addColumn<QString>("Reason");
        QTest::newRow("catalogue") << "catalogue"
                                   << "the format catalogue changed since the scan began";
        QTest::newRow("cutting") << "cutting"
                                 << "the settings differ from those the scan used";
        QTest::newRow("image box")
            << "image"
            << "it saves no image of the drive, and saving one is now chosen";
        QTest::newRow("another drive")
            << "drive"
            << "the source is not the one the scan read (or it changed since)";
    }
    void aScanThatCannotBeContinuedSaysWhy() {
        QFETCH(QString, Change);
        QFETCH(QString, Reason);
        auto Served = Serve("refused-" + Change + ".img", 2048, {0, 1000}, 2ms);
        QVERIFY(Served);
        const QString Folder = Dir.filePath("refused-" + Change);
        RecoveryTargetFolder = Folder.toStdString();
        std::unique_ptr<Card> Other;
        {
            TMainForm Form(Drives);
            OpenProgressPage(Form, Served->Letter);
            ScanAndStop(Form, *Served->Image, 30);
        }
        if (Change == "catalogue") {
            DataStorage->Formats[0]->FileEnd = "jpeg";  // as the format dialog edits it
            DataStorage->Modified = true;
        }
        if (Change == "cutting") RecoveryCutAtEnd = false;
        if (Change == "image") RecoverySaveImage = true;
        if (Change == "drive") {
            Other = Serve("refused-other.img", 2048, {0, 1000}, 0us);
            QVERIFY(Other);
        }
        const char Letter = Other ? Other->Letter : Served->Letter;
        const QByteArray StateBefore = ReadFile(Folder + "/" + ResumeStateName);
        for (bool Yes : {false, true}) {
            TMainForm Form(Drives);
            OpenProgressPage(Form, Letter);
            Asked Question;
            StartAndAnswer(Form, Yes ? QMessageBox::Yes : QMessageBox::No, Question);
            QCOMPARE(Question.Title, QString("Unfinished scan"));
            QCOMPARE(Question.Text,
                     QString("The unfinished scan in the folder \"%1/\" cannot be continued: "
                             "%2.\n\nStart a new scan from the first sector? The files already "
                             "recovered are kept, and the new ones are numbered after them.")
                         .arg(Folder, Reason));
            if (!Yes) {
                QVERIFY(LogLines(Form).isEmpty());
                QCOMPARE(ReadFile(Folder + "/" + ResumeStateName), StateBefore);
            } else {
                QCOMPARE(LogLines(Form).last(), QString("Recovery finished."));
                QVERIFY(QFile::exists(Folder + "/report-1.xml"));
                QCOMPARE(ReportLines(Folder + "/report.xml").last(), QString("end finished"));
            }
        }
        DataStorage->Formats[0]->FileEnd.clear();
        RecoveryCutAtEnd = true;
    }

    // The image needs room, checked before the scan starts: a new scan needs the card's size,
    // a continued one the part of the card not read yet. Too little is refused with a plain
    // message, and nothing is started.
    void anImageWithoutRoomIsRefusedBeforeTheScan() {
        if (geteuid() != 0) QSKIP("mounting a small tmpfs needs root");
        auto Served = Serve("roomy.img", 4096, {0, 1000, 2000, 3000}, 2ms);
        QVERIFY(Served);
        const QString Small = Dir.filePath("small");
        const TmpfsMount Mounted(Small.toStdString(), "6m");
        QVERIFY(Mounted.Ready());
        const QString Folder = Small + "/out";
        QVERIFY(QDir().mkpath(Folder));
        RecoveryTargetFolder = Folder.toStdString();
        RecoverySaveImage = true;
        const QString Filler = Small + "/filler";
        const auto FillLeaving = [&](qint64 Left) {
            return WriteFile(
                Filler,
                QByteArray(static_cast<qint64>(FreeBytes(Small.toStdString())) - Left, 'f'));
        };
        TMainForm Form(Drives);
        OpenProgressPage(Form, Served->Letter);

        // A new scan: 2 MiB of card, 1 MiB of room.
        QVERIFY(FillLeaving(1 << 20));
        Asked NoRoom;
        StartAndAnswer(Form, QMessageBox::Ok, NoRoom);
        QCOMPARE(NoRoom.Title, QString("Cannot start the recovery"));
        const QString Image = Folder + "/" + Served->ImageName;
        QVERIFY2(NoRoom.Text.startsWith("The recovery cannot start: not enough free space for "
                                        "the image '" +
                                        Image + "': it needs up to 3 MB (the size of the drive)"),
                 qPrintable(NoRoom.Text));
        QVERIFY(LogLines(Form).isEmpty());
        QVERIFY(QDir(Folder).entryList(QDir::Files).isEmpty());

        // Room for it: stopped after about a quarter of the card.
        QVERIFY(QFile::remove(Filler));
        ScanAndStop(Form, *Served->Image, 16);
        QVERIFY(QFile::exists(Folder + "/" + ResumeStateName));

        // What is left to read does not fit: continuing is refused with the reason.
        QVERIFY(FillLeaving(256 << 10));
        const int Lines = LogLines(Form).size();
        Asked Refused;
        StartAndAnswer(Form, QMessageBox::No, Refused);
        QVERIFY2(Refused.Text.contains("cannot be continued: not enough free space for the "
                                       "image '" +
                                       Image + "': it needs up to "),
                 qPrintable(Refused.Text));
        QVERIFY2(Refused.Text.contains("(the part of the drive not read yet)"),
                 qPrintable(Refused.Text));
        QCOMPARE(LogLines(Form).size(), Lines);

        // With the room back, the scan goes on to an image equal to the card.
        QVERIFY(QFile::remove(Filler));
        Asked Continued;
        StartAndAnswer(Form, QMessageBox::Yes, Continued);
        QCOMPARE(LogLines(Form).last(), QString("Recovery finished."));
        QCOMPARE(ReadFile(Image), Served->Bytes);
    }
};

MARROWIND_WIZARD_TEST_MAIN(TestMainOnePass)
#include "test_main_one_pass.moc"
