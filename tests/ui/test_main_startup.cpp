// Start-up and shutdown around the wizard window: the order of the modules' steps, what is
// written at exit, failures to write told to the user, and images named on the command line.
#include <QCheckBox>
#include <QSettings>
#include <QStackedWidget>

#include "app/Startup.h"
#include "app/Utils.h"
#include "drives/DriveMap.h"
#include "tests/ui/test_main_kit.h"
#include "ui/HelpViewer.h"
#include "ui/WizardStartup.h"

using namespace wizardtest;

class TestMainStartup : public QObject {
    Q_OBJECT
    DriveMap Drives;  // this run's drives, as the program has one
private:
    QTemporaryDir Dir;

    static QString StoreText() {
        return QString::fromLocal8Bit(ReadFile(QString::fromStdString(SettingsStoreFileName())));
    }

private slots:
    void initTestCase() { QVERIFY(Dir.isValid()); }

    // The whole life of the program, as main() runs it, with a change to the catalogue.
    void modulesStartBeforeTheWindowAndStopInReverse() {
        const QString Catalogue = Dir.filePath("run.ini");
        TModuleSequence Modules(Catalogue.toStdString());
        Modules.UseDrives(Drives);
        AddWizardModules(Modules);
        Modules.Startup();
        const std::vector<std::string> Started = {"start HelpViewer", "start Utils",
                                                  "start IORoutines", "start settings",
                                                  "start FileTypes"};
        QCOMPARE(Modules.Trace(), Started);
        QVERIFY(DataStorage != nullptr);
        QCOMPARE(QString::fromStdString(VersionProductName), QString("Marrowind"));

        PrepareApplication();
        QCOMPARE(QCoreApplication::applicationName(), QString("Marrowind"));
        {
            TMainForm Form(Drives);
            Form.show();
            // The window made the help file name absolute, beside the executable.
            QCOMPARE(ApplicationHelpFile, GetExeFolder() + HelpContentsFileName);
            QCOMPARE(Form.windowTitle(), QString("Marrowind v. 1.4"));
            QVERIFY(!Form.windowTitle().contains(QChar(0x2014)));
            // The user switches a format on and changes a setting; nothing is written yet.
            auto Format = std::make_unique<TFormat>();
            Format->Title = "Switched on";
            Format->Search = true;
            DataStorage->Formats.Add(std::move(Format));
            DataStorage->Modified = true;
            RecoveryRetryCount = 7;
            QVERIFY(!QFile::exists(Catalogue));
            QTest::mouseClick(Form.ButtonClose, Qt::LeftButton);
            QVERIFY(!Form.isVisible());

            const TShutdownReport Report = Modules.Shutdown();
            QVERIFY(Report.Ok());
            QVERIFY(!ReportShutdownFailures(Report));
        }
        const std::vector<std::string> All = {
            "start HelpViewer", "start Utils",    "start IORoutines", "start settings",
            "start FileTypes",  "exit hooks",     "stop FileTypes",   "stop settings",
            "stop Utils",       "stop HelpViewer"};
        QCOMPARE(Modules.Trace(), All);
        QVERIFY(ReadFile(Catalogue).contains("Switched on"));
        QVERIFY(StoreText().contains("RecoveryRetryCount=7"));
    }

    // No change to the catalogue: its file is left alone, the settings are written anyway.
    void anUnchangedCatalogueIsNotWritten() {
        const QString Catalogue = Dir.filePath("untouched.ini");
        QVERIFY(WriteFile(Catalogue, "[options]\r\nformats_list=\r\n"));
        const QDateTime Before = QFileInfo(Catalogue).lastModified();
        const QByteArray Content = ReadFile(Catalogue);
        QFile::remove(QString::fromStdString(SettingsStoreFileName()));
        TModuleSequence Modules(Catalogue.toStdString());
        AddWizardModules(Modules);
        Modules.Startup();
        RecoverySectorsToRead = 1234;
        {
            TMainForm Form(Drives);
            Form.close();
        }
        QVERIFY(Modules.Shutdown().Ok());
        QCOMPARE(ReadFile(Catalogue), Content);
        QCOMPARE(QFileInfo(Catalogue).lastModified(), Before);
        const QString Store = StoreText();
        QVERIFY(Store.contains("RecoverySectorsToRead=1234"));
        for (const char* Key :
             {"GlobalLastTip", "GlobalFirstStart", "GlobalLanguage", "RecoveryTargetFolder",
              "RecoveryFilenamePrefix", "RecoveryRetryCount", "RecoveryAdvancedMode",
              "RecoveryCutAtEnd", "RecoverySaveImage"})
            QVERIFY2(Store.contains(QString(Key) + "="), Key);
    }

    // A catalogue that cannot be written is named in a box; the settings are still written.
    void aFailedSaveAtExitIsToldToTheUser() {
        const QString Catalogue = Dir.filePath("blocked.ini");
        TModuleSequence Modules(Catalogue.toStdString());
        AddWizardModules(Modules);
        Modules.Startup();
        DataStorage->Formats.Add(std::make_unique<TFormat>());
        DataStorage->Modified = true;
        // A folder where the file should go: the save cannot succeed, not even as root.
        QVERIFY(QDir().mkpath(Catalogue));
        RecoveryRetryCount = 9;
        const TShutdownReport Report = Modules.Shutdown();
        QVERIFY(!Report.Ok());
        ModalAnswerer Answer;
        QVERIFY(ReportShutdownFailures(Report));
        QCOMPARE(Answer.Count, 1);
        QVERIFY2(Answer.Text.contains(Catalogue), qPrintable(Answer.Text));
        QVERIFY(StoreText().contains("RecoveryRetryCount=9"));
    }

    // "marrowind card.img": the image is a drive of the list and the drive chosen, as main()
    // sets the window up; a bad path is named in a box.
    void imagesOnTheCommandLineBecomeDrives() {
        QVERIFY(WriteFile(Dir.filePath("card.img"), MakeImageBytes(32, {})));
        ModalAnswerer Answer;
        char Named = 0;
        const int Attached = AttachCommandLineImages(
            Drives, {Dir.filePath("missing.img"), Dir.filePath("card.img")}, &Named);
        QCOMPARE(Attached, 1);
        QCOMPARE(Answer.Count, 1);
        QVERIFY(Answer.Text.contains(Dir.filePath("missing.img")));
        QVERIFY(!Answer.Text.contains(Dir.filePath("card.img")));
        QVERIFY(Named != 0);
        UseTestCatalogue(Dir.filePath("list.ini"));
        TMainForm Form(Drives);
        Form.SelectDrive(Named);
        Form.show();
        QTreeWidgetItem* Row = RowOf(Form, Named);
        QVERIFY(Row);
        QVERIFY(Row->toolTip(0).contains(Dir.filePath("card.img")));
        QCOMPARE(Form.StartListViewDrives->currentItem(), Row);
        QVERIFY(Row->isSelected());
        QCOMPARE(Form.FState.FDriveLetter, Named);
        char None = 'x';
        QCOMPARE(AttachCommandLineImages(Drives, {}, &None), 0);
        QCOMPARE(int(None), 0);
    }
};

MARROWIND_WIZARD_TEST_MAIN(TestMainStartup)
#include "test_main_startup.moc"
