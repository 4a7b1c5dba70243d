// The File Format Properties dialog: what EditFormat hands back on each way out, the title's
// typing limit, the order spin edit, the Return key, the script memo's line breaks and the
// file-end drop-down.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "engine/structure/FileStructure.h"
#include "tests/support/ModalDriver.h"
#include "ui/FileFormatEdit.h"

namespace {

// One member per EditFormat argument, in call order, filled with a complete JPEG entry. The
// defaulted == compares every member, which is how the tests prove that nothing changed.
struct TFields {
    std::string Category = "Pictures";
    std::string Title = "JPEG";
    int32_t Order = 7;
    std::string FileExtension = "jpg";
    std::string TypeDescription = "JPEG picture";
    std::string FilePrefix = "photo";
    bool Search = true;
    // Two scan lines joined by CR LF, the form the memo hands back, so an untouched round trip
    // keeps it.
    std::string ScanBytes = "0=#$FF,1=#$D8\r\n0=#$FF,1=#$D9";
    std::string FileEnd;

    bool operator==(const TFields&) const = default;
};

// EditFormat on the fields, with Action working the dialog while it is open.
bool RunEditFormat(TFields& Fields, const std::function<void(TFormatPropForm&)>& Action) {
    // Called with the modal widget once it appears. A QVERIFY inside this lambda returns only from
    // the lambda, but it still records the failure.
    TModalDriver Driver([&](QWidget* Modal) {
        auto* Form = qobject_cast<TFormatPropForm*>(Modal);
        QVERIFY(Form);
        Action(*Form);
        // Whatever the action did, never leave the dialog open behind the test.
        if (Form->isVisible()) Form->reject();
    });
    // EditFormat fills the fields through references; the tests read Fields afterwards to see what
    // it wrote.
    const bool Result = EditFormat(Fields.Category, Fields.Title, Fields.Order,
                                   Fields.FileExtension, Fields.TypeDescription, Fields.FilePrefix,
                                   Fields.Search, Fields.ScanBytes, Fields.FileEnd);
    if (!Driver.Seen()) qWarning("the dialog never opened");
    // A call that never showed the dialog counts as false, even if EditFormat itself answered
    // true.
    return Result && Driver.Seen();
}

// Ctrl+A then Delete empties the control before typing. With an empty Text the field is left
// cleared. On the spin edit the keys reach its inner line edit.
void Retype(QWidget* Control, const QString& Text) {
    QTest::keyClick(Control, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Control, Qt::Key_Delete);
    QTest::keyClicks(Control, Text);
}

}  // namespace

class TestFileFormatEdit : public QObject {
    Q_OBJECT

private slots:
    // OK without touching anything still answers true and gives back the same values, byte
    // for byte, including a title longer than can be typed and bytes the locale cannot show.
    void OkWithoutChangesKeepsEveryValue() {
        TFields Fields;
        // 64 characters is over the 50 that can be typed, so this checks that loading does not cut
        // the title.
        Fields.Title = std::string(64, 'T');
        // These bytes are not valid UTF-8, so any trip through QString as UTF-8 would change them;
        // the test requires them back unchanged.
        Fields.TypeDescription = "caf\xe9 \xff\xfe";
        // Ends with a line break, which must also survive.
        Fields.ScanBytes = "0=#1\r\n1=#2\r\n";
        Fields.FileEnd = "newer-structure \xe9";  // a name this program does not know
        const TFields Before = Fields;
        QVERIFY(RunEditFormat(Fields, [](TFormatPropForm& Form) {
            // The full 64 characters in the field shows that the title was loaded whole, not cut
            // to the typing limit.
            QCOMPARE(Form.EditFileFormat->text().length(), 64);
            Form.OkButton->click();
        }));
        QVERIFY(Fields == Before);
    }

    void OkWritesEveryField() {
        TFields Fields;
        // A name with no matching structure, so the drop-down carries it as an extra entry; Home
        // then picks "Next file header", which gives back "".
        Fields.FileEnd = "unknown";
        QVERIFY(RunEditFormat(Fields, [](TFormatPropForm& Form) {
            Retype(Form.EditCategory, "Archives");
            Retype(Form.EditFileFormat, "ZIP");
            Retype(Form.SpinEditOrder, "-3");
            Retype(Form.EditFileExtension, "zip");
            Retype(Form.EditDescription, "");
            Retype(Form.EditPrefix, "arc");
            // Clicking on the box itself turns Search from its default true to false.
            QTest::mouseClick(Form.CheckBoxSearch, Qt::LeftButton, {}, QPoint(6, 8));
            // Given an LF-ended text: the lines "0=#$50,1=#$4B" and "" come back joined by CR LF,
            // giving "0=#$50,1=#$4B\r\n".
            Form.MemoRecoverySequence->setPlainText("0=#$50,1=#$4B\n");
            QTest::keyClick(Form.ComboBoxFileEnd, Qt::Key_Home);
            Form.OkButton->click();
        }));
        // Listed in TFields member order.
        const TFields Expected{"Archives",          "ZIP", -3, "zip", "", "arc", false,
                               "0=#$50,1=#$4B\r\n", ""};
        // Compared one field at a time so that a failure names the field.
        QCOMPARE(Fields.Category, Expected.Category);
        QCOMPARE(Fields.Title, Expected.Title);
        QCOMPARE(Fields.Order, Expected.Order);
        QCOMPARE(Fields.FileExtension, Expected.FileExtension);
        QCOMPARE(Fields.TypeDescription, Expected.TypeDescription);
        QCOMPARE(Fields.FilePrefix, Expected.FilePrefix);
        QCOMPARE(Fields.Search, Expected.Search);
        QCOMPARE(Fields.ScanBytes, Expected.ScanBytes);
        QCOMPARE(Fields.FileEnd, Expected.FileEnd);
    }

    void OtherClosesChangeNothing_data() {
        QTest::addColumn<QString>("How");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Esc") << "escape";
        QTest::newRow("close box") << "close";
    }
    void OtherClosesChangeNothing() {
        QFETCH(QString, How);
        TFields Fields;
        Fields.FileEnd = "unknown";
        const TFields Before = Fields;
        // Every kind of control is changed first, so a close that wrote anything back would show
        // in Fields.
        const bool Result = RunEditFormat(Fields, [&](TFormatPropForm& Form) {
            Retype(Form.EditCategory, "Changed");
            QTest::keyClick(Form.ComboBoxFileEnd, Qt::Key_Home);
            Retype(Form.SpinEditOrder, "99");
            QTest::mouseClick(Form.CheckBoxSearch, Qt::LeftButton, {}, QPoint(6, 8));
            if (How == "cancel") Form.CancelButton->click();
            if (How == "escape") QTest::keyClick(Form.EditCategory, Qt::Key_Escape);
            if (How == "close") Form.close();
            // Checked inside the action, before RunEditFormat's fallback reject could hide the
            // dialog itself.
            QVERIFY(!Form.isVisible());
        });
        QVERIFY(!Result);
        QVERIFY(Fields == Before);
    }

    void HelpDoesNothing() {
        TFields Fields;
        bool StayedOpen = false;
        RunEditFormat(Fields, [&](TFormatPropForm& Form) {
            // The test expects this button to neither close the dialog nor open another modal
            // window.
            Form.Button1->click();
            // Lets queued events run, so a delayed close or a new window would be visible to the
            // check below.
            QTest::qWait(20);
            // Must also still be the active modal widget, so a window opened on top would fail the
            // test.
            StayedOpen = Form.isVisible() && QApplication::activeModalWidget() == &Form;
        });
        QVERIFY(StayedOpen);
    }

    // Return presses OK from every control but the memo, where it starts a new line.
    void ReturnKey_data() {
        QTest::addColumn<QString>("Control");
        // The strings are the controls' object names, looked up with findChild in the test.
        for (const char* Name :
             {"EditCategory", "EditFileFormat", "SpinEditOrder", "EditFileExtension",
              "EditDescription", "EditPrefix", "CheckBoxSearch", "ComboBoxFileEnd"})
            QTest::newRow(Name) << QString::fromLatin1(Name);
    }
    void ReturnKey() {
        QFETCH(QString, Control);
        TFields Fields;
        // True only if Return accepted the dialog. If Return did nothing, the fallback reject
        // would make RunEditFormat answer false.
        QVERIFY(RunEditFormat(Fields, [&](TFormatPropForm& Form) {
            QWidget* Target = Form.findChild<QWidget*>(Control);
            QVERIFY(Target);
            Target->setFocus();
            QTest::keyClick(Target, Qt::Key_Return);
        }));
    }
    void ReturnInMemoStartsLine() {
        TFields Fields;
        // Starts with an empty memo so that only the typed text comes back.
        Fields.ScanBytes.clear();
        bool StayedOpen = false;
        QVERIFY(RunEditFormat(Fields, [&](TFormatPropForm& Form) {
            Form.MemoRecoverySequence->setFocus();
            QTest::keyClicks(Form.MemoRecoverySequence, "0=#1");
            QTest::keyClick(Form.MemoRecoverySequence, Qt::Key_Return);
            QTest::keyClicks(Form.MemoRecoverySequence, "0=#2");
            // Keypad Enter also starts a line. The memo holds "0=#1\n0=#2\n", which comes back as
            // "0=#1\r\n0=#2\r\n".
            QTest::keyClick(Form.MemoRecoverySequence, Qt::Key_Enter);
            StayedOpen = Form.isVisible();
            Form.OkButton->click();
        }));
        QVERIFY(StayedOpen);
        QCOMPARE(Fields.ScanBytes, std::string("0=#1\r\n0=#2\r\n"));
    }

    void TabOrder() {
        // Shown directly, without EditFormat, so focus and geometry can be checked without a modal
        // loop.
        TFormatPropForm Form;
        Form.show();
        QVERIFY(QTest::qWaitForWindowActive(&Form));
        Form.EditCategory->setFocus();
        QStringList Visited{QApplication::focusWidget()->objectName()};
        // The start plus 11 Tab presses gives the 12 names expected below.
        for (int I = 0; I < 11; ++I) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* Focus = QApplication::focusWidget();
            // The spin edit's inner line edit stands for the spin edit.
            while (Focus && Focus->objectName().isEmpty()) Focus = Focus->parentWidget();
            Visited.append(Focus ? Focus->objectName() : QString());
        }
        QCOMPARE(Visited, (QStringList{"EditCategory", "EditFileFormat", "SpinEditOrder",
                                       "EditFileExtension", "EditDescription", "EditPrefix",
                                       "CheckBoxSearch", "MemoRecoverySequence", "ComboBoxFileEnd",
                                       "OkButton", "CancelButton", "Button1"}));
        QCOMPARE(Form.windowTitle(), QStringLiteral("File Format Properties"));
        // FileEndRowHeight is the extra height added for the file-end row on top of the base size.
        QCOMPARE(Form.size(), QSize(418, 399 + TFormatPropForm::FileEndRowHeight));
    }

    // Typing and pasting stop at 50 characters; a longer title loaded from the catalogue is
    // never cut, only kept from growing.
    void TitleTypingLimit_data() {
        QTest::addColumn<int>("StartLength");
        QTest::addColumn<QString>("Keys");  // "^" stands for Backspace, "|" for Ctrl+V
        QTest::addColumn<int>("EndLength");

        // In the second row, 48 plus "abcd" takes only "ab" and stops at 50.
        QTest::newRow("typing stops at 50") << 0 << QString(60, u'k') << 50;
        QTest::newRow("typing fills up to 50") << 48 << "abcd" << 50;
        QTest::newRow("a long title does not grow") << 64 << "x" << 64;
        QTest::newRow("a long title can shrink") << 64 << "^^" << 62;
        // Backspace brings the title to 63, and "y" is refused because 63 is still over 50.
        QTest::newRow("after shrinking it still cannot grow") << 64 << "^y" << 63;
        // The clipboard's 10 characters meet a 45-character title, so only 5 go in, giving 50.
        QTest::newRow("a paste is cut at 50") << 45 << "|" << 50;
    }
    void TitleTypingLimit() {
        QFETCH(int, StartLength);
        QFETCH(QString, Keys);
        QFETCH(int, EndLength);
        // Set before the form exists, so a Ctrl+V in the keys pastes exactly these ten characters.
        QApplication::clipboard()->setText(QString(10, u'p'));
        TFormatPropForm Form;
        Form.SetValues("", std::string(static_cast<size_t>(StartLength), 't'), 0, "", "", "", false,
                       "", "");
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        Form.EditFileFormat->setFocus();
        // The cursor goes to the end, so typing appends and Backspace removes the last character.
        Form.EditFileFormat->end(false);
        for (const QChar Key : Keys) {
            if (Key == u'^')
                QTest::keyClick(Form.EditFileFormat, Qt::Key_Backspace);
            else if (Key == u'|')
                QTest::keyClick(Form.EditFileFormat, Qt::Key_V, Qt::ControlModifier);
            else
                QTest::keyClick(Form.EditFileFormat, Key.toLatin1());
        }
        QCOMPARE(Form.EditFileFormat->text().length(), EndLength);
        // What was there before the edit is still there, apart from the two deleted at most.
        const int Kept = std::max(0, std::min(StartLength, EndLength) - 2);
        QCOMPARE(Form.EditFileFormat->text().left(Kept), QString(Kept, u't'));
    }

    // Only signs and digits can be typed; text that is not a decimal 32-bit integer reads 0.
    void OrderSpinEdit_data() {
        // "4x2" gives 42 because the x is never typed. "1-2" and "2147483648" are typed in full
        // but are not a valid int32, so they read 0.
        QTest::addColumn<QString>("Typed");
        QTest::addColumn<int>("Value");
        QTest::newRow("number") << "123" << 123;
        QTest::newRow("negative") << "-7" << -7;
        QTest::newRow("plus sign") << "+5" << 5;
        QTest::newRow("sign alone") << "-" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("sign inside") << "1-2" << 0;
        QTest::newRow("beyond 32 bits") << "2147483648" << 0;
        // Written as a subtraction because the literal 2147483648 does not fit an int.
        QTest::newRow("lowest") << "-2147483648" << -2147483647 - 1;
        QTest::newRow("letters are not taken") << "4x2" << 42;
    }
    void OrderSpinEdit() {
        QFETCH(QString, Typed);
        QFETCH(int, Value);
        TFields Fields;
        QVERIFY(RunEditFormat(Fields, [&](TFormatPropForm& Form) {
            Retype(Form.SpinEditOrder, Typed);
            // Leaving the field must not put back an earlier value.
            Form.EditPrefix->setFocus();
            Form.OkButton->click();
        }));
        QCOMPARE(Fields.Order, Value);
    }
    void OrderSpinEditSteps() {
        TFormatPropForm Form;
        Form.SetValues("", "", 5, "", "", "", false, "", "");
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        // Arrow keys step the value by one, and the bounds below show the steps stop at the int32
        // ends instead of wrapping.
        QTest::keyClick(Form.SpinEditOrder, Qt::Key_Up);
        QCOMPARE(Form.OrderValue(), 6);
        QTest::keyClick(Form.SpinEditOrder, Qt::Key_Down);
        QTest::keyClick(Form.SpinEditOrder, Qt::Key_Down);
        QCOMPARE(Form.OrderValue(), 4);
        // Setting values again on the shown form replaces the value that the arrow keys changed.
        Form.SetValues("", "", 2147483647, "", "", "", false, "", "");
        QTest::keyClick(Form.SpinEditOrder, Qt::Key_Up);
        QCOMPARE(Form.OrderValue(), 2147483647);
        Form.SetValues("", "", -2147483647 - 1, "", "", "", false, "", "");
        QTest::keyClick(Form.SpinEditOrder, Qt::Key_Down);
        QCOMPARE(Form.OrderValue(), -2147483647 - 1);
    }

    // Any line break of the script is one line of the memo, and the memo hands its lines back
    // joined by CR LF with nothing added at the end.
    void ScriptLineBreaks_data() {
        QTest::addColumn<QString>("Script");
        QTest::addColumn<QString>("MemoText");
        QTest::addColumn<QString>("Back");
        // Script is what is loaded, MemoText is the memo's own LF-separated text, and Back is what
        // GetValues returns.
        QTest::newRow("CR LF") << "a\r\nb"
                               << "a\nb"
                               << "a\r\nb";
        QTest::newRow("lone CR") << "a\rb"
                                 << "a\nb"
                                 << "a\r\nb";
        QTest::newRow("lone LF") << "a\nb"
                                 << "a\nb"
                                 << "a\r\nb";
        // LF followed by CR is not taken as a pair, so a blank line appears between a and b.
        QTest::newRow("LF CR is two breaks") << "a\n\rb"
                                             << "a\n\nb"
                                             << "a\r\n\r\nb";
        QTest::newRow("break at the end kept") << "a\r\n"
                                               << "a\n"
                                               << "a\r\n";
        QTest::newRow("blank lines kept") << "\r\n\r\na\r\n\r\n"
                                          << "\n\na\n\n"
                                          << "\r\n\r\na\r\n\r\n";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void ScriptLineBreaks() {
        QFETCH(QString, Script);
        QFETCH(QString, MemoText);
        QFETCH(QString, Back);
        TFormatPropForm Form;
        Form.SetValues("", "", 0, "", "", "", false, Script.toStdString(), "");
        QCOMPARE(Form.MemoText(), MemoText);
        // The number of blocks is the LF count plus one: "\n\na\n\n" has 4 LFs and 5 blocks, and
        // the empty text still has 1 block.
        QCOMPARE(Form.MemoRecoverySequence->blockCount(),
                 static_cast<int>(MemoText.count(u'\n')) + 1);
        TFields Out;
        // Read straight from the form, with no dialog loop or OK press.
        Form.GetValues(Out.Category, Out.Title, Out.Order, Out.FileExtension, Out.TypeDescription,
                       Out.FilePrefix, Out.Search, Out.ScanBytes, Out.FileEnd);
        QCOMPARE(QString::fromStdString(Out.ScanBytes), Back);
    }

    // The file end drop-down: "Next file header", then every known structure by its title; a
    // name the program does not know is one more entry. Whatever was set comes back unchanged,
    // and setting values again does not pile up entries.
    void FileEndIsShownAndGivenBack_data() {
        QTest::addColumn<QString>("FileEnd");
        QTest::addColumn<QString>("Shown");
        QTest::addColumn<bool>("Extra");
        QTest::newRow("next header") << ""
                                     << "Next file header" << false;
        QTest::newRow("unknown name") << "zz-format"
                                      << "zz-format" << true;
        // Names are matched exactly, as the scan matches them.
        QTest::newRow("name in capitals") << "JPEG"
                                          << "JPEG" << true;
        // Adds one row per structure the build knows, expecting its title to be shown and its name
        // to come back.
        for (const FileStructureKind& Kind : FileStructureKinds()) {
            const QString Name = QString::fromUtf8(Kind.Name.data(), Kind.Name.size());
            QTest::newRow(qPrintable("known: " + Name))
                << Name << QString::fromUtf8(Kind.Title.data(), Kind.Title.size()) << false;
        }
    }
    void FileEndIsShownAndGivenBack() {
        QFETCH(QString, FileEnd);
        QFETCH(QString, Shown);
        QFETCH(bool, Extra);
        const int Known = static_cast<int>(FileStructureKinds().size());
        TFormatPropForm Form;
        QCOMPARE(Form.Label8->text(), QStringLiteral("File end:"));
        // The second round repeats SetValues on the same form, and the entry count must still
        // match.
        for (int Round = 0; Round < 2; ++Round) {
            Form.SetValues("", "", 0, "", "", "", false, "", FileEnd.toStdString());
            QCOMPARE(Form.ComboBoxFileEnd->currentText(), Shown);
            // With N known structures, an unknown name gives N + 2 entries and a known one gives N
            // + 1.
            QCOMPARE(Form.ComboBoxFileEnd->count(), 1 + Known + (Extra ? 1 : 0));
            QCOMPARE(Form.ComboBoxFileEnd->itemText(0), QStringLiteral("Next file header"));
            for (int I = 0; I < Known; ++I) {
                const std::string_view Title = FileStructureKinds()[static_cast<size_t>(I)].Title;
                QCOMPARE(Form.ComboBoxFileEnd->itemText(1 + I),
                         QString::fromUtf8(Title.data(), static_cast<qsizetype>(Title.size())));
            }
            TFields Out;
            Form.GetValues(Out.Category, Out.Title, Out.Order, Out.FileExtension,
                           Out.TypeDescription, Out.FilePrefix, Out.Search, Out.ScanBytes,
                           Out.FileEnd);
            QCOMPARE(QString::fromStdString(Out.FileEnd), FileEnd);
        }
    }

    // Picking an entry gives its structure's name; an unknown name, once left, is gone.
    void ChoosingAStructureGivesItsName() {
        // Skipped when there is no structure to pick, since the Down key below needs at least one.
        if (FileStructureKinds().empty()) QSKIP("this build knows no file structure to choose");
        TFields Fields;
        Fields.FileEnd = "zz-format";
        QVERIFY(RunEditFormat(Fields, [](TFormatPropForm& Form) {
            Form.ComboBoxFileEnd->setFocus();
            // Home goes to "Next file header", Down to the first structure, and Return then
            // presses OK.
            QTest::keyClick(Form.ComboBoxFileEnd, Qt::Key_Home);
            QTest::keyClick(Form.ComboBoxFileEnd, Qt::Key_Down);
            QTest::keyClick(Form.ComboBoxFileEnd, Qt::Key_Return);
        }));
        // The first known structure is item 1, right after "Next file header".
        QCOMPARE(Fields.FileEnd, std::string(FileStructureKinds().front().Name));
    }

    void Screenshot() {
        // A known structure when the build has the JPEG one, else the next header.
        const std::string FileEnd = MakeFileStructureReader("jpeg") ? "jpeg" : "";
        TFormatPropForm Form;
        Form.SetValues("Pictures", "JPEG", 10, "jpg", "JPEG picture (JFIF/Exif)", "photo", true,
                       "0=#$FF,1=#$D8,2=#$FF,3=#$E0\r\n0=#$FF,1=#$D8,2=#$FF,3=#$E1", FileEnd);
        Form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form));
        // Saved to the folder named by this environment variable, or to the temporary folder when
        // it is not set.
        const QString Folder = qEnvironmentVariable("MARROWIND_SCREENSHOTS", QDir::tempPath());
        const QImage Shot = Form.grab().toImage();
        // Dividing by the pixel ratio compares logical sizes, so high-DPI screens still match.
        QCOMPARE(Shot.size() / Shot.devicePixelRatio(),
                 QSize(418, 399 + TFormatPropForm::FileEndRowHeight));
        QVERIFY(Shot.save(Folder + QStringLiteral("/format_dialog.png")));
    }
};

// Creates the QApplication and runs every private slot of the test class.
QTEST_MAIN(TestFileFormatEdit)
#include "test_fileformatedit.moc"
