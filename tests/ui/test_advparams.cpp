// The Advanced Parameters dialog: what it shows, what OK, Cancel and Browse hand back to the
// settings, and the limits of its two number fields.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/settings.h"
#include "ui/AdvancedParams.h"

namespace {

// One recorded call of the folder picker: the widget passed as owner, the caption and the folder
// it was asked to open at.
struct PickerCall {
    QWidget* Owner = nullptr;
    QString Caption;
    QString StartFolder;
};

// Replaces the folder picker for one test: records each call and gives the queued answers
// (an empty answer is a cancelled picker).
class ScriptedPicker {
public:
    // Saves the current picker and installs a lambda in its place; the lambda captures this, so
    // the object must not be moved or copied and has to outlive every Browse click made while it
    // is installed.
    explicit ScriptedPicker(QStringList Answers) : FAnswers(std::move(Answers)) {
        FSaved = AdvancedParamsFolderPicker();
        AdvancedParamsFolderPicker() = [this](QWidget* Owner, const QString& Caption,
                                              const QString& Start) {
            Calls.append({Owner, Caption, Start});
            // Answers are used front to back; once they run out every call returns an empty
            // string, which counts as a cancelled picker.
            return FAnswers.isEmpty() ? QString() : FAnswers.takeFirst();
        };
    }
    // Restores the picker that was saved. When two pickers are alive at once, as in
    // BrowseOnAnEmptyEditRemembersOnlyAConfirmedChoice, they are destroyed in reverse order, so
    // the first picker's saved function is the one left in place.
    ~ScriptedPicker() { AdvancedParamsFolderPicker() = FSaved; }
    QList<PickerCall> Calls;

private:
    QStringList FAnswers;
    TFolderPicker FSaved;
};

// A spin box shows its text in an inner QLineEdit; the first child line edit found is that editor.
QLineEdit* EditorOf(QAbstractSpinBox* Box) {
    return Box->findChild<QLineEdit*>();
}

// Replaces the field's text by typing, as a user does.
void TypeInto(QWidget* Field, const QString& Text) {
    // Focus comes first so the keys go where a user's keys would. The text is selected and
    // deleted, then typed; an empty Text leaves the field blank, which is how the "cleared" rows
    // are made.
    Field->setFocus();
    if (auto* Box = qobject_cast<QAbstractSpinBox*>(Field))
        Box->selectAll();
    else
        qobject_cast<QLineEdit*>(Field)->selectAll();
    QTest::keyClick(Field, Qt::Key_Delete);
    if (!Text.isEmpty()) QTest::keyClicks(Field, Text);
}

// Shows and activates the window and waits until it is active, so focus and key events behave as
// they would for a user.
void ShowAndActivate(QWidget& Window) {
    Window.show();
    QApplication::setActiveWindow(&Window);
    QVERIFY(QTest::qWaitForWindowActive(&Window));
}

// A snapshot of the seven recovery settings; the defaulted == compares them member by member, so a
// single comparison shows that nothing was written.
struct StoredSettings {
    std::string Folder, Prefix;
    int32_t Retries, Sectors;
    bool Advanced, CutAtEnd, SaveImage;
    // The values in the brace list must follow the order the members are declared in: Folder,
    // Prefix, Retries, Sectors, then the three flags.
    static StoredSettings Now() {
        return {RecoveryTargetFolder,  RecoveryFilenamePrefix, RecoveryRetryCount,
                RecoverySectorsToRead, RecoveryAdvancedMode,   RecoveryCutAtEnd,
                RecoverySaveImage};
    }
    bool operator==(const StoredSettings&) const = default;
};

}  // namespace

class TestAdvancedParams : public QObject {
    Q_OBJECT

private:
    // A temporary folder that exists for the whole run; it serves as a real destination folder and
    // as an answer for the picker.
    QTemporaryDir FFolders;

private slots:
    // Puts every setting back to a known value before each test, so a setting stored by one test's
    // OK can't reach the next test.
    void init() {
        QVERIFY(FFolders.isValid());
        RecoveryTargetFolder = (FFolders.path() + "/Recovered Files").toStdString();
        RecoveryFilenamePrefix = "file";
        RecoveryRetryCount = 1;
        RecoverySectorsToRead = 5000;
        RecoveryAdvancedMode = false;
        RecoveryCutAtEnd = true;
        RecoverySaveImage = false;
    }

    void ShowsTheSettingsOnBothPages() {
        RecoveryTargetFolder = "/srv/rescue/";
        RecoveryFilenamePrefix = "pic";
        // A negative retry count is shown unchanged (see the check of -5 below), so zero is not
        // the lower limit of that field.
        RecoveryRetryCount = -5;
        RecoverySectorsToRead = 64;
        RecoveryAdvancedMode = true;
        RecoveryCutAtEnd = false;
        RecoverySaveImage = true;
        TAdvancedParamsForm Form;
        QCOMPARE(Form.windowTitle(), QStringLiteral("Advanced Parameters"));
        QCOMPARE(Form.size(), QSize(492, 349));
        QCOMPARE(Form.PageControl->currentIndex(), 0);
        QCOMPARE(Form.PageControl->tabText(0), QStringLiteral("Folders and Naming"));
        QCOMPARE(Form.PageControl->tabText(1), QStringLiteral("Drive Access"));
        QCOMPARE(Form.EditDestinationFolder->text(), QStringLiteral("/srv/rescue/"));
        QCOMPARE(Form.EditFilenamePrefix->text(), QStringLiteral("pic"));
        QCOMPARE(Form.EditRetryCount->value(), -5);
        QCOMPARE(Form.EditSectorsToRead->value(), 64);
        QVERIFY(Form.CheckBoxAdvancedMode->isChecked());
        QVERIFY(!Form.CheckBoxCutAtEnd->isChecked());
        QVERIFY(Form.CheckBoxSaveImage->isChecked());

        QStringList Texts;
        for (QLabel* Label : Form.findChildren<QLabel*>()) Texts << Label->text();
        // Labels are matched by their exact text, trailing spaces and spelling included; each
        // string is also the failure message when it isn't found.
        for (const char* Expected :
             {"Specify a target folder where the recovered files will be saved:",
              "File name prefix for recovered files:", "Drive access settings:",
              "Number of retry aptempts:", "Increase if your medium is physically damaged. ",
              "Number of sectors to read at once:", "Increase this number for better performance.",
              "Allow editing of internal recovery script. Use this option if you know binary file "
              "format you wish to rescue. "})
            QVERIFY2(Texts.contains(QString::fromUtf8(Expected)), Expected);
        QCOMPARE(Form.ButtonOk->text(), QStringLiteral("&OK"));
        QCOMPARE(Form.ButtonCancel->text(), QStringLiteral("&Cancel"));
        QCOMPARE(Form.ButtonHelp->text(), QStringLiteral("&Help"));
        QCOMPARE(Form.ButtonBrowse->text(), QStringLiteral("Browse..."));
        QCOMPARE(Form.CheckBoxAdvancedMode->text(), QStringLiteral("Advanced mode"));
        QCOMPARE(Form.CheckBoxCutAtEnd->text(),
                 QStringLiteral("Cut files at their end where the format is known"));
        QCOMPARE(Form.CheckBoxSaveImage->text(),
                 QStringLiteral("Save an image of the drive in the destination folder"));
        // Because OK is the default button, Enter in a field accepts the dialog, which the Enter
        // rows of OkStoresTheTypedValues rely on.
        QVERIFY(Form.ButtonOk->isDefault());
        // Nothing may be cut off: every label fits inside its page.
        for (QLabel* Label : Form.findChildren<QLabel*>()) {
            // The label's parent is taken to be its page, so a label placed inside some other
            // container would be checked against that container instead.
            const QWidget* Page = Label->parentWidget();
            QVERIFY2(Page->rect().contains(Label->geometry()), qPrintable(Label->text()));
            // A label passes when it is wide enough for its text on one line, or when it wraps.
            QVERIFY2(Label->sizeHint().width() <= Label->width() || Label->wordWrap(),
                     qPrintable(Label->text()));
        }
        // The check boxes too, and the last one lies clear of the text above it.
        for (QCheckBox* Box : {Form.CheckBoxAdvancedMode, Form.CheckBoxCutAtEnd}) {
            QVERIFY2(Form.TabSheet2->rect().contains(Box->geometry()), qPrintable(Box->text()));
            QVERIFY2(Box->sizeHint().width() <= Box->width(), qPrintable(Box->text()));
        }
        for (QLabel* Label : Form.TabSheet2->findChildren<QLabel*>())
            QVERIFY2(!Label->geometry().intersects(Form.CheckBoxCutAtEnd->geometry()),
                     qPrintable(Label->text()));
        // The image box sits on the first page, clear of every other control there.
        QCheckBox* Image = Form.CheckBoxSaveImage;
        QCOMPARE(Image->parentWidget(), Form.TabSheet1);
        QVERIFY(Form.TabSheet1->rect().contains(Image->geometry()));
        QVERIFY2(Image->sizeHint().width() <= Image->width(), qPrintable(Image->text()));
        // Only direct children are compared, so the image box's own inner widgets are left out;
        // every other control on the first page must not overlap it.
        for (QWidget* Other : Form.TabSheet1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(Other == Image || !Other->geometry().intersects(Image->geometry()),
                     Other->metaObject()->className());
    }

    void TabOrderFollowsTheButtonRowThenThePages() {
        TAdvancedParamsForm Form;
        ShowAndActivate(Form);
        // The page control takes the focus on its row of tabs.
        QWidget* Tabs = Form.PageControl->focusProxy();
        QVERIFY(Tabs != nullptr);
        // Starts at OK each time and records the focus before each Tab and once after the last, so
        // 8 presses give 9 entries; the last one being OK again shows the cycle has exactly 8
        // stops.
        const auto FocusOrder = [&](int Presses) {
            QList<QWidget*> Seen;
            Form.ButtonOk->setFocus();
            for (int I = 0; I < Presses; ++I) {
                Seen << QApplication::focusWidget();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            Seen << QApplication::focusWidget();
            return Seen;
        };
        QCOMPARE(FocusOrder(8),
                 (QList<QWidget*>{Form.ButtonOk, Form.ButtonCancel, Form.ButtonHelp, Tabs,
                                  Form.EditDestinationFolder, Form.EditFilenamePrefix,
                                  Form.ButtonBrowse, Form.CheckBoxSaveImage, Form.ButtonOk}));
        // On the second page the page's own fields take the place of the first page's, while the
        // buttons and the tab row stay where they were.
        Form.PageControl->setCurrentIndex(1);
        QCOMPARE(FocusOrder(8), (QList<QWidget*>{Form.ButtonOk, Form.ButtonCancel, Form.ButtonHelp,
                                                 Tabs, Form.EditRetryCount, Form.EditSectorsToRead,
                                                 Form.CheckBoxAdvancedMode, Form.CheckBoxCutAtEnd,
                                                 Form.ButtonOk}));
    }

    // Each row gives the typed texts and the values expected in the settings, for example 20000
    // sectors stored as 10000, 0 as 1, cleared retries as 0 and 1000 retries as 100; the Enter
    // rows accept while the sectors field still has focus, so the value being typed must be taken
    // as well.
    void OkStoresTheTypedValues_data() {
        QTest::addColumn<QString>("Retries");
        QTest::addColumn<QString>("Sectors");
        QTest::addColumn<bool>("EnterInSectorsField");
        QTest::addColumn<int>("StoredRetries");
        QTest::addColumn<int>("StoredSectors");
        QTest::newRow("negative retries kept") << "-5"
                                               << "5000" << false << -5 << 5000;
        QTest::newRow("sectors above the range") << "2"
                                                 << "20000" << false << 2 << 10000;
        QTest::newRow("sectors above the range, Enter") << "2"
                                                        << "20000" << true << 2 << 10000;
        QTest::newRow("zero sectors") << "2"
                                      << "0" << false << 2 << 1;
        QTest::newRow("zero sectors, Enter") << "2"
                                             << "0" << true << 2 << 1;
        QTest::newRow("both fields cleared") << ""
                                             << "" << false << 0 << 1;
        QTest::newRow("both fields cleared, Enter") << ""
                                                    << "" << true << 0 << 1;
        QTest::newRow("retries capped") << "1000"
                                        << "64" << false << 100 << 64;
        QTest::newRow("largest values") << "100"
                                        << "10000" << true << 100 << 10000;
    }
    void OkStoresTheTypedValues() {
        QFETCH(QString, Retries);
        QFETCH(QString, Sectors);
        QFETCH(bool, EnterInSectorsField);
        QFETCH(int, StoredRetries);
        QFETCH(int, StoredSectors);
        TAdvancedParamsForm Form;
        ShowAndActivate(Form);
        // The trailing blank in the folder must be stored as typed, and a cleared prefix is stored
        // as an empty string.
        TypeInto(Form.EditDestinationFolder, QStringLiteral("/media/backup/Rescued "));
        TypeInto(Form.EditFilenamePrefix, QString());
        // Every check box is flipped from the value init gave it, so the values stored afterwards
        // show that each box was read.
        Form.CheckBoxSaveImage->click();
        Form.PageControl->setCurrentIndex(1);
        Form.CheckBoxAdvancedMode->click();
        Form.CheckBoxCutAtEnd->click();
        TypeInto(Form.EditRetryCount, Retries);
        TypeInto(Form.EditSectorsToRead, Sectors);
        if (EnterInSectorsField)
            QTest::keyClick(Form.EditSectorsToRead, Qt::Key_Return);
        else
            QTest::mouseClick(Form.ButtonOk, Qt::LeftButton);
        QCOMPARE(Form.result(), int(QDialog::Accepted));
        QVERIFY(!Form.isVisible());
        QCOMPARE(RecoveryTargetFolder, std::string("/media/backup/Rescued "));
        QCOMPARE(RecoveryFilenamePrefix, std::string());
        QCOMPARE(RecoveryRetryCount, StoredRetries);
        QCOMPARE(RecoverySectorsToRead, StoredSectors);
        QVERIFY(RecoveryAdvancedMode);
        QVERIFY(!RecoveryCutAtEnd);
        QVERIFY(RecoverySaveImage);
    }

    void NumberFieldsKeepTheirBounds_data() {
        QTest::addColumn<bool>("SectorsField");
        QTest::addColumn<QString>("Typed");
        QTest::addColumn<int>("Key");
        QTest::addColumn<QString>("Shown");
        QTest::newRow("sectors: leaving with 20000")
            << true << "20000" << int(Qt::Key_Tab) << "10000";
        QTest::newRow("sectors: leaving empty") << true << "" << int(Qt::Key_Tab) << "1";
        QTest::newRow("sectors: up at 10000") << true << "10000" << int(Qt::Key_Up) << "10000";
        QTest::newRow("sectors: down at 1") << true << "1" << int(Qt::Key_Down) << "1";
        QTest::newRow("sectors: up from 64") << true << "64" << int(Qt::Key_Up) << "65";
        QTest::newRow("retries: down below zero") << false << "-5" << int(Qt::Key_Down) << "-6";
        QTest::newRow("retries: up at the cap") << false << "100" << int(Qt::Key_Up) << "100";
        QTest::newRow("retries: leaving empty") << false << "" << int(Qt::Key_Tab) << "0";
        QTest::newRow("retries: leaving with 500") << false << "500" << int(Qt::Key_Tab) << "100";
    }
    void NumberFieldsKeepTheirBounds() {
        QFETCH(bool, SectorsField);
        QFETCH(QString, Typed);
        QFETCH(int, Key);
        QFETCH(QString, Shown);
        TAdvancedParamsForm Form;
        ShowAndActivate(Form);
        Form.PageControl->setCurrentIndex(1);
        // Both number fields are checked through the text of their inner editor and through
        // Value(), which must agree with each other.
        TSpinEdit* Field = SectorsField ? Form.EditSectorsToRead : Form.EditRetryCount;
        TypeInto(Field, Typed);
        // Tab leaves the field and so fixes what is shown; Up and Down step by one and stop at the
        // ends, for example Up from 64 shows 65 but Up at 10000 stays at 10000.
        QTest::keyClick(Field, Qt::Key(Key));
        QCOMPARE(EditorOf(Field)->text(), Shown);
        QCOMPARE(Field->Value(), Shown.toInt());
    }

    void LettersCannotBeTypedIntoANumberField() {
        TAdvancedParamsForm Form;
        ShowAndActivate(Form);
        Form.PageControl->setCurrentIndex(1);
        // Letters are rejected as they are typed, but digits typed after them are still taken, so
        // "12ab3" ends up as "123".
        TypeInto(Form.EditSectorsToRead, QStringLiteral("12ab3"));
        QCOMPARE(EditorOf(Form.EditSectorsToRead)->text(), QStringLiteral("123"));
        // A number beyond 32 bits cannot be typed either.
        TypeInto(Form.EditRetryCount, QStringLiteral("-99999999999"));
        QCOMPARE(EditorOf(Form.EditRetryCount)->text(), QStringLiteral("-999999999"));
        QCOMPARE(Form.EditRetryCount->Value(), -999999999);
    }

    // The three ways of leaving the dialog without OK.
    void CancelStoresNothing_data() {
        QTest::addColumn<QString>("How");
        QTest::newRow("Cancel button") << "button";
        QTest::newRow("Esc key") << "esc";
        QTest::newRow("close box") << "close";
    }
    void CancelStoresNothing() {
        QFETCH(QString, How);
        const StoredSettings Before = StoredSettings::Now();
        // The one answer is the temporary folder, so Browse puts it into the edit with a trailing
        // slash added.
        ScriptedPicker Picker({FFolders.path()});
        TAdvancedParamsForm Form;
        ShowAndActivate(Form);
        // Every field is changed, sectors even beyond its range, so any value that reached the
        // settings would break the final comparison.
        QTest::mouseClick(Form.ButtonBrowse, Qt::LeftButton);
        QCOMPARE(Form.EditDestinationFolder->text(), FFolders.path() + '/');
        TypeInto(Form.EditFilenamePrefix, QStringLiteral("x"));
        Form.CheckBoxSaveImage->click();
        Form.PageControl->setCurrentIndex(1);
        TypeInto(Form.EditRetryCount, QStringLiteral("7"));
        TypeInto(Form.EditSectorsToRead, QStringLiteral("20000"));
        Form.CheckBoxAdvancedMode->click();
        Form.CheckBoxCutAtEnd->click();
        if (How == u"button")
            QTest::mouseClick(Form.ButtonCancel, Qt::LeftButton);
        else if (How == u"esc")
            QTest::keyClick(Form.EditSectorsToRead, Qt::Key_Escape);
        else
            Form.close();
        QCOMPARE(Form.result(), int(QDialog::Rejected));
        QVERIFY(!Form.isVisible());
        QVERIFY(StoredSettings::Now() == Before);
    }

    // The stored values lie outside the ranges and are shown clamped: 50000 sectors as 10000, 0 as
    // 1, 1000 retries as 100. With OK the clamped value is stored; with Cancel the stored value
    // must stay unchanged.
    void StoredValuesOutsideTheRangesAreShownWithinThem_data() {
        QTest::addColumn<int>("StoredRetries");
        QTest::addColumn<int>("StoredSectors");
        QTest::addColumn<int>("ShownRetries");
        QTest::addColumn<int>("ShownSectors");
        QTest::addColumn<bool>("Confirm");
        QTest::newRow("50000 sectors, Cancel") << 1 << 50000 << 1 << 10000 << false;
        QTest::newRow("50000 sectors, OK") << 1 << 50000 << 1 << 10000 << true;
        QTest::newRow("0 sectors, OK") << 1 << 0 << 1 << 1 << true;
        QTest::newRow("1000 retries, Cancel") << 1000 << 5000 << 100 << 5000 << false;
        QTest::newRow("1000 retries, OK") << 1000 << 5000 << 100 << 5000 << true;
    }
    // Through the settings store, as the program meets such values at its next start.
    void StoredValuesOutsideTheRangesAreShownWithinThem() {
        QFETCH(int, StoredRetries);
        QFETCH(int, StoredSectors);
        QFETCH(int, ShownRetries);
        QFETCH(int, ShownSectors);
        QFETCH(bool, Confirm);
        {
            // The key paths have to match the ones LoadSettings and SaveSettings use, or the
            // values wouldn't reach the settings.
            QSettings Store(QStringLiteral("Quillfen"), QStringLiteral("Tessaly"));
            Store.setValue(QStringLiteral("Recovery/RecoveryRetryCount"), StoredRetries);
            Store.setValue(QStringLiteral("Recovery/RecoverySectorsToRead"), StoredSectors);
            Store.setValue(QStringLiteral("Recovery/RecoveryTargetFolder"), FFolders.path());
        }
        LoadSettings();
        // Loading keeps the raw out-of-range value; only the form shows it within the range.
        QCOMPARE(RecoverySectorsToRead, StoredSectors);
        TAdvancedParamsForm Form;
        ShowAndActivate(Form);
        QCOMPARE(Form.EditRetryCount->value(), ShownRetries);
        QCOMPARE(Form.EditSectorsToRead->value(), ShownSectors);
        QTest::mouseClick(Confirm ? Form.ButtonOk : Form.ButtonCancel, Qt::LeftButton);
        // SaveSettings writes the settings back, and a fresh QSettings reads what was written: for
        // the "50000 sectors" rows that is 50000 after Cancel and 10000 after OK.
        QVERIFY(SaveSettings());
        QSettings Store(QStringLiteral("Quillfen"), QStringLiteral("Tessaly"));
        QCOMPARE(Store.value(QStringLiteral("Recovery/RecoveryRetryCount")).toInt(),
                 Confirm ? ShownRetries : StoredRetries);
        QCOMPARE(Store.value(QStringLiteral("Recovery/RecoverySectorsToRead")).toInt(),
                 Confirm ? ShownSectors : StoredSectors);
    }

    void OkRefusesAnEmptyDestinationFolder_data() {
        QTest::addColumn<QString>("Folder");
        QTest::newRow("empty") << "";
        // A folder of blanks is refused just like an empty one.
        QTest::newRow("blanks only") << "   ";
    }
    void OkRefusesAnEmptyDestinationFolder() {
        QFETCH(QString, Folder);
        const StoredSettings Before = StoredSettings::Now();
        TAdvancedParamsForm Form;
        ShowAndActivate(Form);
        TypeInto(Form.EditDestinationFolder, Folder);
        Form.PageControl->setCurrentIndex(1);
        TypeInto(Form.EditRetryCount, QStringLiteral("9"));
        QString Shown;
        // The message box is modal and runs its own event loop inside the click, so a timer firing
        // every 20 ms finds it as the active modal widget, records its text and closes it; without
        // the timer mouseClick would never return.
        QTimer Closer;
        connect(&Closer, &QTimer::timeout, [&] {
            if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Shown = Box->text();
                Box->done(QMessageBox::Ok);
            }
        });
        Closer.start(20);
        QTest::mouseClick(Form.ButtonOk, Qt::LeftButton);
        // Stopped as soon as the click returns, so it can't close a box that belongs to a later
        // step.
        Closer.stop();
        QVERIFY2(!Shown.isEmpty(), "no message about the empty folder");
        QVERIFY(Form.isVisible());
        // After the refusal the form stays open, back on the first page where the folder is, and
        // nothing is stored, not even the 9 typed for retries.
        QCOMPARE(Form.PageControl->currentWidget(), Form.TabSheet1);
        QVERIFY(StoredSettings::Now() == Before);
        // With a folder the same OK goes through.
        TypeInto(Form.EditDestinationFolder, QStringLiteral("/media/backup/"));
        QTest::mouseClick(Form.ButtonOk, Qt::LeftButton);
        QCOMPARE(Form.result(), int(QDialog::Accepted));
        QCOMPARE(RecoveryTargetFolder, std::string("/media/backup/"));
        QCOMPARE(RecoveryRetryCount, 9);
    }

    void BrowseOpensAtTheEditsFolderAndFillsItWithTheChoice() {
        // Makes photos and photos/2024 so both folders exist.
        QVERIFY(QDir(FFolders.path()).mkpath(QStringLiteral("photos/2024")));
        const QString Photos = FFolders.path() + "/photos";
        RecoveryTargetFolder = (Photos + "/").toStdString();
        // The first Browse chooses the 2024 folder and the second one is cancelled.
        ScriptedPicker Picker({Photos + "/2024", QString()});
        TAdvancedParamsForm Form;
        ShowAndActivate(Form);
        QTest::mouseClick(Form.ButtonBrowse, Qt::LeftButton);
        QCOMPARE(Picker.Calls.size(), 1);
        QCOMPARE(Picker.Calls[0].Owner, &Form);
        QCOMPARE(Picker.Calls[0].Caption, QStringLiteral("Select Folder"));
        // The picker starts at the edit's folder without its trailing slash, and the chosen folder
        // comes back into the edit with a slash added.
        QCOMPARE(Picker.Calls[0].StartFolder, Photos);
        QCOMPARE(Form.EditDestinationFolder->text(), Photos + "/2024/");
        // A cancelled picker leaves the edit as it was.
        QTest::mouseClick(Form.ButtonBrowse, Qt::LeftButton);
        // The second opening starts at whatever the edit holds now, which is the 2024 folder
        // chosen before.
        QCOMPARE(Picker.Calls[1].StartFolder, Photos + "/2024");
        QCOMPARE(Form.EditDestinationFolder->text(), Photos + "/2024/");
    }

    // None of not/made/yet exists, so the picker starts at the nearest folder that does, the
    // temporary folder; the form isn't even shown, since the click is sent to the button directly.
    void BrowseOnAFolderNotMadeYetOpensAtItsNearestParent() {
        RecoveryTargetFolder = (FFolders.path() + "/not/made/yet/").toStdString();
        ScriptedPicker Picker({QString()});
        TAdvancedParamsForm Form;
        QTest::mouseClick(Form.ButtonBrowse, Qt::LeftButton);
        QCOMPARE(Picker.Calls.size(), 1);
        QCOMPARE(Picker.Calls[0].StartFolder, FFolders.path());
        QCOMPARE(Form.EditDestinationFolder->text(), FFolders.path() + "/not/made/yet/");
    }

    // With an empty edit the first call starts at the home folder. After the confirmed choice the
    // second call starts at Chosen even though the edit was cleared; after that call is cancelled,
    // the third starts at home again.
    void BrowseOnAnEmptyEditRemembersOnlyAConfirmedChoice() {
        const QString Chosen = FFolders.path();
        ScriptedPicker Picker({Chosen, QString(), QString()});
        TAdvancedParamsForm Form;
        ShowAndActivate(Form);
        TypeInto(Form.EditDestinationFolder, QString());
        QTest::mouseClick(Form.ButtonBrowse, Qt::LeftButton);  // confirmed
        QCOMPARE(Form.EditDestinationFolder->text(), Chosen + '/');
        TypeInto(Form.EditDestinationFolder, QString());
        QTest::mouseClick(Form.ButtonBrowse, Qt::LeftButton);  // cancelled
        QCOMPARE(Form.EditDestinationFolder->text(), QString());
        QTest::mouseClick(Form.ButtonBrowse, Qt::LeftButton);  // cancelled again
        QCOMPARE(Picker.Calls.size(), 3);
        QCOMPARE(Picker.Calls[0].StartFolder, QDir::homePath());
        QCOMPARE(Picker.Calls[1].StartFolder, Chosen);
        QCOMPARE(Picker.Calls[2].StartFolder, QDir::homePath());
        // A new opening starts afresh.
        TAdvancedParamsForm Second;
        TypeInto(Second.EditDestinationFolder, QString());
        ScriptedPicker Again({QString()});
        QTest::mouseClick(Second.ButtonBrowse, Qt::LeftButton);
        QCOMPARE(Again.Calls.size(), 1);
        QCOMPARE(Again.Calls[0].StartFolder, QDir::homePath());
    }

    // The root comes back as "/" and is shown as "/", with no second slash added.
    void BrowseKeepsTheRootAsItIs() {
        RecoveryTargetFolder = "/";
        ScriptedPicker Picker({QStringLiteral("/")});
        TAdvancedParamsForm Form;
        QTest::mouseClick(Form.ButtonBrowse, Qt::LeftButton);
        QCOMPARE(Picker.Calls[0].StartFolder, QStringLiteral("/"));
        QCOMPARE(Form.EditDestinationFolder->text(), QStringLiteral("/"));
    }

    // Writes advparams_folders.png and advparams_access.png into $MARROWIND_SCREENSHOTS when
    // that is set.
    void Screenshot() {
        // A fixed folder, so the picture shows the same text on every run and not the temporary
        // folder's path.
        RecoveryTargetFolder = "/home/user/Documents/Recovered Files";
        TAdvancedParamsForm Form;
        ShowAndActivate(Form);
        const QString Folder = qEnvironmentVariable("MARROWIND_SCREENSHOTS");
        // Both pages are grabbed in turn, and each picture's size is checked whether or not it is
        // saved.
        for (const auto& [Page, Name] :
             {std::pair{0, "advparams_folders.png"}, std::pair{1, "advparams_access.png"}}) {
            Form.PageControl->setCurrentIndex(Page);
            const QPixmap Picture = Form.grab();
            QCOMPARE(Picture.size(), QSize(492, 349));
            if (!Folder.isEmpty()) QVERIFY(Picture.save(Folder + '/' + QString::fromUtf8(Name)));
        }
    }
};

int main(int argc, char** argv) {
    // Every settings read and write of this test goes to a folder of its own.
    QTemporaryDir ConfigHome;
    // The variable is set before the application object and any QSettings exist, and the folder is
    // removed when main returns.
    qputenv("XDG_CONFIG_HOME", ConfigHome.path().toLocal8Bit());
    QApplication App(argc, argv);
    TestAdvancedParams Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "test_advparams.moc"
