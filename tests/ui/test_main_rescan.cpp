// The selected drive across a Rescan of the drive list: kept while its letter still names the
// same drive, whatever appeared meanwhile; given up when the drive went away. Disk images
// stand in for drives everywhere; loop devices (root only) for drives that appear before the
// selected one in the machine's order.
#include <unistd.h>

#include <QProcess>
#include <QStackedWidget>
#include <memory>

#include "app/Utils.h"
#include "drives/BlockDevices.h"
#include "drives/DriveMap.h"
#include "tests/ui/test_main_kit.h"

using namespace wizardtest;

namespace {

// A loop device over a file, detached when it goes. Device names the loop device to use, or
// is empty for the first free one.
class Loop {
public:
    Loop(const QString& File, const QString& Device = QString()) {
        for (int Try = 0; Try < 20 && Path.isEmpty(); ++Try) {
            QProcess::execute("udevadm", {"settle"});
            QProcess Losetup;
            Losetup.start("losetup", Device.isEmpty() ? QStringList{"-f", "--show", File}
                                                      : QStringList{Device, File});
            Losetup.waitForFinished();
            if (Losetup.exitStatus() == QProcess::NormalExit && Losetup.exitCode() == 0)
                Path = Device.isEmpty()
                           ? QString::fromLocal8Bit(Losetup.readAllStandardOutput()).trimmed()
                           : Device;
            else
                QTest::qWait(100);  // a device given up a moment ago may still be held by udev
        }
        QProcess::execute("udevadm", {"settle"});
    }
    ~Loop() {
        if (!Path.isEmpty()) QProcess::execute("losetup", {"-d", Path});
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    QString Path;
    QString KernelName() const { return Path.mid(5); }
};

char LetterOfKernelName(DriveMap& Drives, const QString& Name) {
    for (const MappedDrive& Drive : Drives.Drives())
        if (QString::fromStdString(Drive.KernelName) == Name) return Drive.Letter;
    return 0;
}

}  // namespace

class TestMainRescan : public QObject {
    Q_OBJECT
    DriveMap Drives;  // this run's drives, as the program has one
private:
    QTemporaryDir Dir;

    static void Rescan(TMainForm& Form) {
        QTest::mouseClick(Form.StartButtonRescan, Qt::LeftButton);
    }
    // The selection and the wizard buttons tell the same story as the list.
    static void ExpectSelected(TMainForm& Form, char Letter) {
        QCOMPARE(Form.FState.FDriveLetter, Letter);
        QCOMPARE(int(Form.FState.FDriveNumber), Letter - 'A' + 1);
        QVERIFY(Form.StartListViewDrives->currentItem() != nullptr);
        QCOMPARE(Form.StartListViewDrives->currentItem(), RowOf(Form, Letter));
        QVERIFY(RowOf(Form, Letter)->isSelected());
        QVERIFY(Form.ButtonNext->isEnabled() && !Form.ButtonBack->isEnabled());
    }
    static void ExpectNothingSelected(TMainForm& Form) {
        QCOMPARE(Form.FState.FDriveLetter, '?');
        QCOMPARE(int(Form.FState.FDriveNumber), 0);
        QCOMPARE(Form.StartListViewDrives->currentItem(), nullptr);
        QVERIFY(!Form.ButtonNext->isEnabled() && !Form.ButtonBack->isEnabled());
        QVERIFY(Form.ButtonClose->isEnabled());
    }
    QString MakeImage(const QString& Name, int Sectors) {
        const QString Path = Dir.filePath(Name);
        return WriteFile(Path, MakeImageBytes(Sectors, {0})) ? Path : QString();
    }

private slots:
    void initTestCase() {
        QVERIFY(Dir.isValid());
        ReadVersionInfo();
        UseTestCatalogue(Dir.filePath("catalogue.ini"));
        RecoveryTargetFolder = Dir.filePath("out").toStdString();
    }

    void theSelectionStaysWhileItsDriveIsThereAndGoesWithIt() {
        const char Selected = Attach(Drives, MakeImage("selected.img", 32));
        QVERIFY(Selected != 0);
        TMainForm Form(Drives);
        Form.show();
        QVERIFY(ClickRow(Form, Selected));

        const char Later = Attach(Drives, MakeImage("later.img", 8));
        QVERIFY(Later != 0);
        Rescan(Form);
        QVERIFY(RowOf(Form, Later));
        ExpectSelected(Form, Selected);

        QVERIFY(Drives.Detach(Selected));
        Rescan(Form);
        QVERIFY(!RowOf(Form, Selected));
        ExpectNothingSelected(Form);

        // A drive that appears now does not take the letter that went away.
        const char Newcomer = Attach(Drives, MakeImage("newcomer.img", 8));
        QVERIFY(Newcomer != 0 && Newcomer != Selected);
        Rescan(Form);
        QVERIFY(!RowOf(Form, Selected));
        ExpectNothingSelected(Form);
        QVERIFY(Drives.Detach(Later) && Drives.Detach(Newcomer));
    }

    // A device that sorts before the selected one once took its letter and moved every letter
    // after it; now it takes a free letter and the selection still reads the same device.
    void aDeviceAppearingBeforeTheSelectedOneMovesNothing() {
        if (geteuid() != 0) QSKIP("loop devices need root; run the wizard tests as root");
        auto Placeholder = std::make_unique<Loop>(MakeImage("placeholder.img", 64));
        auto Known = std::make_unique<Loop>(MakeImage("known.img", 64));
        QVERIFY(!Placeholder->Path.isEmpty() && !Known->Path.isEmpty());
        const QString Before = Placeholder->Path;
        Placeholder.reset();

        TMainForm Form(Drives);
        Form.show();
        const char Letter = LetterOfKernelName(Drives, Known->KernelName());
        QVERIFY(Letter != 0);
        QVERIFY(ClickRow(Form, Letter));

        Loop Newcomer(MakeImage("newcomer.img", 64), Before);
        QVERIFY2(!Newcomer.Path.isEmpty(), qPrintable(Before + " was taken meanwhile"));
        QVERIFY(
            NaturalLess(Newcomer.KernelName().toStdString(), Known->KernelName().toStdString()));
        Rescan(Form);
        const char NewLetter = LetterOfKernelName(Drives, Newcomer.KernelName());
        QVERIFY(NewLetter != 0 && NewLetter != Letter);
        QVERIFY(RowOf(Form, NewLetter));
        ExpectSelected(Form, Letter);
        QCOMPARE(LetterOfKernelName(Drives, Known->KernelName()), Letter);

        // The selected device gone and another file in its place under the same name: the
        // letter is not handed to it, and nothing stays selected.
        const QString Device = Known->Path;
        Known.reset();
        Loop Replacement(MakeImage("replacement.img", 64), Device);
        QVERIFY2(!Replacement.Path.isEmpty(), qPrintable(Device + " was taken meanwhile"));
        Rescan(Form);
        QVERIFY(LetterOfKernelName(Drives, Replacement.KernelName()) != Letter);
        QVERIFY(!RowOf(Form, Letter));
        ExpectNothingSelected(Form);
    }
};

MARROWIND_WIZARD_TEST_MAIN(TestMainRescan)
#include "test_main_rescan.moc"
