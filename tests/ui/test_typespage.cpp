// The file types page over a real catalogue in a temporary folder: the tree it builds, what
// clicks do to the formats, Add, Modify and Delete through their dialogs, and the catalogue
// file written afterwards.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <functional>
#include <memory>

#include "catalogue/FileDetection.h"
#include "catalogue/FileTypes.h"
#include "tests/support/ModalDriver.h"
#include "ui/CheckTree.h"
#include "ui/FileFormatEdit.h"
#include "ui/TypesPage.h"

namespace {

// Dialogs the page opens are cancelled when a case leaves them open.
struct TClosingModalDriver : TModalDriver {
    // The wrapped Action receives the modal widget when one opens; the cases check Seen()
    // afterwards to learn whether any did.
    explicit TClosingModalDriver(std::function<void(QWidget*)> Action)
        : TModalDriver(std::move(Action), true) {}
};

// What a dialog does when it opens, for the handlers under test.
std::function<void(QWidget*)> Edit(const std::function<void(TFormatPropForm&)>& Action) {
    // A modal that is not the format properties form fails the case, and QVERIFY2 returns from the
    // lambda before Action runs.
    return [Action](QWidget* Modal) {
        auto* Form = qobject_cast<TFormatPropForm*>(Modal);
        QVERIFY2(Form, "the format properties dialog should be open");
        Action(*Form);
    };
}

void Retype(QWidget* Edit, const QString& Text) {
    // Ctrl+A selects the whole content and Delete clears it, so the typed text replaces the old
    // value instead of joining it; it is used on line edits and on the order spin box.
    QTest::keyClick(Edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Edit, Qt::Key_Delete);
    QTest::keyClicks(Edit, Text);
}

// Reads the two levels of the tree into "Category[state]: format[state], ..." with categories
// joined by " | ", e.g. "A[3]: x ()[2], y ()[1]".
QString States(TCheckTree* Tree) {
    QStringList Categories;
    for (int I = 0; I < Tree->topLevelItemCount(); ++I) {
        const QTreeWidgetItem* Category = Tree->topLevelItem(I);
        QStringList Formats;
        for (int J = 0; J < Category->childCount(); ++J)
            Formats.append(Category->child(J)->text(0) +
                           QStringLiteral("[%1]").arg(TCheckTree::State(Category->child(J))));
        Categories.append(Category->text(0) +
                          QStringLiteral("[%1]: ").arg(TCheckTree::State(Category)) +
                          Formats.join(QStringLiteral(", ")));
    }
    return Categories.join(QStringLiteral(" | "));
}

std::string ReadFile(const QString& Name) {
    QFile File(Name);
    // A file that cannot be opened gives an empty string, so the find() checks on it fail.
    if (!File.open(QIODevice::ReadOnly)) return {};
    return File.readAll().toStdString();
}

}  // namespace

class TestTypesPage : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // FDir is made once with the test object and shared by all cases, so an earlier case's
        // catalogue is removed before a new storage is pointed at that file.
        QVERIFY(FDir.isValid());
        QFile::remove(CatalogueName());
        DataStorage = new TDataStorage;
        DataStorage->FileName = CatalogueName().toStdString();
    }

    void cleanup() {
        // The host goes first and takes the page, its child, with it, before the storage whose
        // formats the tree's nodes refer to is deleted; FPage is not owned and is only cleared.
        FHost.reset();
        FPage = nullptr;
        delete DataStorage;
        DataStorage = nullptr;
    }

    // Formats are "Category/Title/Search"; a category of "~" is left at its default.
    void TreeFromCatalogue_data() {
        QTest::addColumn<QStringList>("Formats");
        // Tree holds the expected text in the form States produces.
        QTest::addColumn<QString>("Tree");

        // The three spellings fall into one node named "images", and its formats mix on and off,
        // so it shows 3.
        QTest::newRow("categories differing in case share the first spelling's node")
            << QStringList{"images/a/1", "Images/b/0", "IMAGES/c/1"}
            << "images[3]: a ()[2], b ()[1], c ()[2]";
        // "Banana" joins the "banana" node, and "Cherry" sorts after banana in spite of its
        // capital letter.
        QTest::newRow("categories sorted without regard to case")
            << QStringList{"banana/b/1", "apple/a/1", "Cherry/c/1", "Banana/b2/0"}
            << "apple[2]: a ()[2] | banana[3]: b ()[2], b2 ()[1] | Cherry[2]: c ()[2]";
        // A format whose category is never set lands under "Miscelaneous"; an empty category forms
        // its own node with empty text, sorted first.
        QTest::newRow("empty category, and a category never set")
            << QStringList{"~/m/0", "/e/1"} << "[2]: e ()[2] | Miscelaneous[1]: m ()[1]";
        QTest::newRow("all on, some on, none on")
            << QStringList{"A/x/1", "A/y/1", "B/x/1", "B/y/0", "C/x/0", "C/y/0"}
            << "A[2]: x ()[2], y ()[2] | B[3]: x ()[2], y ()[1] | C[1]: x ()[1], y ()[1]";
        // Formats inside a category keep their catalogue order instead of being sorted by title.
        QTest::newRow("formats in catalogue order")
            << QStringList{"Z/b/1", "Z/a/1", "Z/c/1"} << "Z[2]: b ()[2], a ()[2], c ()[2]";
        QTest::newRow("empty catalogue") << QStringList{} << "";
    }
    void TreeFromCatalogue() {
        QFETCH(QStringList, Formats);
        QFETCH(QString, Tree);
        // Each entry goes straight into the catalogue: "Images/b/0" gives category "Images", title
        // "b" and Search off; with no description the node text is "b ()".
        for (const QString& Entry : Formats) {
            const QStringList Parts = Entry.split(u'/');
            auto Format = std::make_unique<TFormat>();
            if (Parts[0] != QStringLiteral("~")) Format->Category = Parts[0].toStdString();
            Format->Title = Parts[1].toStdString();
            Format->Search = Parts[2] == QStringLiteral("1");
            DataStorage->Formats.Add(std::move(Format));
        }
        ShowPage();
        QCOMPARE(States(FPage->TypesTreeView()), Tree);
        // Building the tree from the catalogue does not mark it modified.
        QVERIFY(!DataStorage->Modified);
    }

    void NodeTextAndData() {
        // The node text is the title followed by the type description in brackets.
        TFormat* Jpeg = AddFormat("Pictures", "JPEG", true);
        Jpeg->TypeDescription = "JPEG picture";
        ShowPage();
        QTreeWidgetItem* Node = Find("JPEG (JPEG picture)");
        QVERIFY(Node);
        // NodeFormat gives the format behind a format node and nullptr for a category node.
        QCOMPARE(TypesPage::NodeFormat(Node), Jpeg);
        QCOMPARE(TypesPage::NodeFormat(Node->parent()), nullptr);
        QVERIFY(!Node->icon(0).isNull());
        QVERIFY(!Node->parent()->icon(0).isNull());
        // Categories are shown expanded after the build.
        QVERIFY(Node->parent()->isExpanded());
    }

    void ClickOnPartlyCheckedCategoryUnchecksItsFormats() {
        TFormat* X = AddFormat("A", "x", true);
        TFormat* Y = AddFormat("A", "y", false);
        TFormat* Z = AddFormat("B", "z", true);
        ShowPage();
        // x is on and y off, so A starts partly checked; the click turns both off, leaves z under
        // B on and marks the catalogue modified.
        ClickPicture("A");
        QCOMPARE(States(FPage->TypesTreeView()),
                 QStringLiteral("A[1]: x ()[1], y ()[1] | B[2]: z ()[2]"));
        QVERIFY(!X->Search);
        QVERIFY(!Y->Search);
        QVERIFY(Z->Search);
        QVERIFY(DataStorage->Modified);
    }

    void ClickOnFormatBoxTogglesItsSearch() {
        TFormat* X = AddFormat("A", "x", false);
        AddFormat("A", "y", false);
        ShowPage();
        // The format's box flips its Search flag, and A moves between 3 and 1 as x changes while y
        // stays off.
        ClickPicture("x ()");
        QVERIFY(X->Search);
        QCOMPARE(States(FPage->TypesTreeView()), QStringLiteral("A[3]: x ()[2], y ()[1]"));
        ClickPicture("x ()");
        QVERIFY(!X->Search);
        QCOMPARE(States(FPage->TypesTreeView()), QStringLiteral("A[1]: x ()[1], y ()[1]"));
    }

    // Any click marks the catalogue modified while it holds a format, and tells Modify and
    // Delete whether a format is selected, even while they lie under the wide tree.
    void ClickWithoutChange_data() {
        QTest::addColumn<bool>("WithFormats");
        QTest::addColumn<QString>("Target");  // a node's text, or empty for blank space
        QTest::addColumn<bool>("Modified");
        QTest::addColumn<bool>("ButtonsEnabled");
        // Only a format's row enables Modify and Delete; a category or blank space leaves them
        // disabled, yet still marks a non-empty catalogue modified.
        QTest::newRow("on a format's text") << true << "x ()" << true << true;
        QTest::newRow("on a category's text") << true << "A" << true << false;
        QTest::newRow("on blank space") << true << "" << true << false;
        // With no format in the catalogue the click leaves Modified false.
        QTest::newRow("empty catalogue") << false << "" << false << false;
    }
    void ClickWithoutChange() {
        QFETCH(bool, WithFormats);
        QFETCH(QString, Target);
        QFETCH(bool, Modified);
        QFETCH(bool, ButtonsEnabled);
        if (WithFormats) {
            AddFormat("A", "x", true);
            AddFormat("A", "y", false);
        }
        ShowPage();
        const QString Before = States(FPage->TypesTreeView());
        // Modify starts disabled, so an enabled button afterwards comes from the click alone.
        QVERIFY(!FPage->TypesAdvButtonModify()->isEnabled());
        if (Target.isEmpty()) {
            QWidget* Viewport = FPage->TypesTreeView()->viewport();
            // 60 pixels in and 4 above the viewport's bottom lies below the category row and its
            // two format rows.
            QTest::mouseClick(Viewport, Qt::LeftButton, {}, QPoint(60, Viewport->height() - 4));
        } else {
            ClickText(Target);
        }
        QCOMPARE(States(FPage->TypesTreeView()), Before);
        QCOMPARE(DataStorage->Modified, Modified);
        QCOMPARE(FPage->TypesAdvButtonModify()->isEnabled(), ButtonsEnabled);
        QCOMPARE(FPage->TypesAdvButtonDelete()->isEnabled(), ButtonsEnabled);
        // Add stays disabled because the advanced box was never checked.
        QVERIFY(!FPage->TypesAdvButtonAdd()->isEnabled());
    }

    void KeyboardChangesNoFormat() {
        TFormat* X = AddFormat("A", "x", false);
        ShowPage();
        TCheckTree* Tree = FPage->TypesTreeView();
        Tree->setFocus();
        // x is made current without a click, since a click would itself mark the catalogue
        // modified.
        Tree->setCurrentItem(Find("x ()"));
        for (const Qt::Key Key :
             {Qt::Key_Space, Qt::Key_Return, Qt::Key_Plus, Qt::Key_Up, Qt::Key_Space})
            QTest::keyClick(Tree, Key);
        // None of these keys turns x on, changes the tree or marks the catalogue modified.
        QVERIFY(!X->Search);
        QCOMPARE(States(Tree), QStringLiteral("A[1]: x ()[1]"));
        QVERIFY(!DataStorage->Modified);
    }

    void ShowAdvancedControls() {
        AddFormat("A", "x", true);
        ShowPage();
        TCheckTree* Tree = FPage->TypesTreeView();
        QPushButton* Buttons[] = {FPage->TypesAdvButtonAdd(), FPage->TypesAdvButtonModify(),
                                  FPage->TypesAdvButtonDelete()};
        const auto Covered = [&](QPushButton* Button) {
            // A button counts as covered when the widget at its centre on the host is part of the
            // tree, such as its viewport.
            QWidget* Top = FHost->childAt(Button->geometry().center());
            return Top && Top != Button && Tree->isAncestorOf(Top);
        };

        // With advanced controls off the tree is 425 wide and lies over all three buttons, which
        // are also disabled.
        QCOMPARE(Tree->geometry(), QRect(8, 40, 425, 273));
        for (QPushButton* Button : Buttons) {
            QVERIFY(!Button->isEnabled());
            QVERIFY(Covered(Button));
        }
        // The box is shown before the click, and (6, 8) lands on its indicator.
        FPage->TypesCheckBoxShowAdvanced()->show();
        QTest::mouseClick(FPage->TypesCheckBoxShowAdvanced(), Qt::LeftButton, {}, QPoint(6, 8));
        // The tree narrows to 337, 88 pixels less, uncovering the buttons, which become enabled.
        QCOMPARE(Tree->geometry(), QRect(8, 40, 337, 273));
        for (QPushButton* Button : Buttons) {
            QVERIFY(Button->isEnabled());
            QVERIFY(!Covered(Button));
        }
        // A second click widens the tree back to 425 and disables the buttons again.
        QTest::mouseClick(FPage->TypesCheckBoxShowAdvanced(), Qt::LeftButton, {}, QPoint(6, 8));
        QCOMPARE(Tree->width(), 425);
        for (QPushButton* Button : Buttons) QVERIFY(!Button->isEnabled());
    }

    void TabOrder() {
        ShowPage();
        QCheckBox* Advanced = FPage->TypesCheckBoxShowAdvanced();
        Advanced->show();
        // With the box checked the buttons are enabled and so take part in the Tab chain; disabled
        // widgets never take focus.
        Advanced->setChecked(true);
        FPage->TypesAdvButtonAdd()->setFocus();
        QStringList Visited{QApplication::focusWidget()->objectName()};
        // Four Tabs from Add pass through Modify, Delete and the check box and end on the tree.
        for (int I = 0; I < 4; ++I) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Visited.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(Visited,
                 (QStringList{"TypesAdvButtonAdd", "TypesAdvButtonModify", "TypesAdvButtonDelete",
                              "TypesCheckBoxShowAdvanced", "TypesTreeView"}));
    }

    // Changing only the letter case of the category rebuilds the tree: the format stays under
    // the same node, which the first spelling in catalogue order names.
    void ModifyChangingOnlyCategoryCase() {
        TFormat* A = AddFormat("Images", "a", true);
        AddFormat("Images", "b", false);
        ShowAdvancedPage();
        ClickText("a ()");
        // The driver is set up before Modify is pressed, so its action runs once the dialog opens.
        TClosingModalDriver Driver(Edit([](TFormatPropForm& Form) {
            Retype(Form.EditCategory, "IMAGES");
            Form.OkButton->click();
        }));
        QTest::mouseClick(FPage->TypesAdvButtonModify(), Qt::LeftButton);
        QVERIFY(Driver.Seen());
        QCOMPARE(A->Category, std::string("IMAGES"));
        // The node now shows "IMAGES", the new spelling carried by a, the first format in
        // catalogue order, and b stays under it.
        QCOMPARE(States(FPage->TypesTreeView()), QStringLiteral("IMAGES[3]: a ()[2], b ()[1]"));
        QVERIFY(DataStorage->Modified);
        // The rebuild dropped the selection; the buttons stay enabled but do nothing.
        QCOMPARE(FPage->TypesTreeView()->SelectedNode(), nullptr);
        QVERIFY(FPage->TypesAdvButtonModify()->isEnabled());
        // Any dialog opened from here on would set Seen(); the short wait gives one time to
        // appear.
        TClosingModalDriver Unexpected([](QWidget*) {});
        QTest::mouseClick(FPage->TypesAdvButtonModify(), Qt::LeftButton);
        QTest::mouseClick(FPage->TypesAdvButtonDelete(), Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(!Unexpected.Seen());
        // Delete removed nothing either, so both formats remain.
        QCOMPARE(DataStorage->Formats.Count(), 2);
    }

    void ModifyUpdatesNodeInPlace() {
        TFormat* X = AddFormat("A", "x", true);
        AddFormat("A", "y", true);
        ShowAdvancedPage();
        ClickText("x ()");
        // The node is kept so the check below can prove the tree was not rebuilt.
        QTreeWidgetItem* Node = FPage->TypesTreeView()->SelectedNode();
        TClosingModalDriver Driver(Edit([](TFormatPropForm& Form) {
            Retype(Form.EditFileFormat, "Renamed");
            Retype(Form.EditDescription, "new text");
            Retype(Form.EditFileExtension, "new");
            // Clicking the Search box at its indicator turns x off, so its node shows 1 and A
            // becomes 3 beside y at 2.
            QTest::mouseClick(Form.CheckBoxSearch, Qt::LeftButton, {}, QPoint(6, 8));
            Form.OkButton->click();
        }));
        QTest::mouseClick(FPage->TypesAdvButtonModify(), Qt::LeftButton);
        QVERIFY(Driver.Seen());
        QCOMPARE(X->Title, std::string("Renamed"));
        QVERIFY(!X->Search);
        QCOMPARE(FPage->TypesTreeView()->SelectedNode(), Node);  // no rebuild
        QCOMPARE(States(FPage->TypesTreeView()),
                 QStringLiteral("A[3]: Renamed (new text)[1], y ()[2]"));
        QVERIFY(DataStorage->Modified);
        // Focus returns to the tree after the dialog closes.
        QCOMPARE(FHost->focusWidget(), FPage->TypesTreeView());
    }

    void ModifyCancelledChangesNothing() {
        TFormat* X = AddFormat("A", "x", true);
        ShowAdvancedPage();
        ClickText("x ()");
        // The selecting click already marked the catalogue modified, so the flag is reset to see
        // only what the dialog does.
        DataStorage->Modified = false;
        TClosingModalDriver Driver(Edit([](TFormatPropForm& Form) {
            Retype(Form.EditCategory, "Other");
            Form.CancelButton->click();
        }));
        QTest::mouseClick(FPage->TypesAdvButtonModify(), Qt::LeftButton);
        QVERIFY(Driver.Seen());
        // Cancel drops the retyped category: x stays in A and the flag stays false.
        QCOMPARE(X->Category, std::string("A"));
        QVERIFY(!DataStorage->Modified);
        QCOMPARE(FHost->focusWidget(), FPage->TypesTreeView());
    }

    // OK without changes still counts as a change of the catalogue.
    void ModifyOkWithoutChangesMarksModified() {
        AddFormat("A", "x", true);
        ShowAdvancedPage();
        ClickText("x ()");
        // Reset after the selecting click, which marks the catalogue modified, so the flag checked
        // below comes from OK alone.
        DataStorage->Modified = false;
        TClosingModalDriver Driver(Edit([](TFormatPropForm& Form) { Form.OkButton->click(); }));
        QTest::mouseClick(FPage->TypesAdvButtonModify(), Qt::LeftButton);
        QVERIFY(Driver.Seen());
        QVERIFY(DataStorage->Modified);
    }

    void AddCancelledLeavesCatalogue() {
        AddFormat("A", "x", true);
        ShowAdvancedPage();
        const QString Before = States(FPage->TypesTreeView());
        TClosingModalDriver Driver(Edit([](TFormatPropForm& Form) {
            // A new format's form opens with "Miscelaneous" as category and "Untitled" as title.
            QCOMPARE(Form.EditCategory->text(), QStringLiteral("Miscelaneous"));
            QCOMPARE(Form.EditFileFormat->text(), QStringLiteral("Untitled"));
            Retype(Form.EditFileFormat, "Never");
            // Escape in the title field closes the form without adding the typed format.
            QTest::keyClick(Form.EditFileFormat, Qt::Key_Escape);
        }));
        QTest::mouseClick(FPage->TypesAdvButtonAdd(), Qt::LeftButton);
        QVERIFY(Driver.Seen());
        // The catalogue keeps its single format, stays unmodified and shows the same tree.
        QCOMPARE(DataStorage->Formats.Count(), 1);
        QVERIFY(!DataStorage->Modified);
        QCOMPARE(States(FPage->TypesTreeView()), Before);
    }

    void Delete_data() {
        QTest::addColumn<bool>("Yes");
        QTest::newRow("answered No") << false;
        QTest::newRow("answered Yes") << true;
    }
    void Delete() {
        QFETCH(bool, Yes);
        // The catalogue is INI text with CRLF line ends; formats_list names the format sections in
        // order, and "Old Doc", which holds a space, is quoted there.
        WriteCatalogue(
            "[options]\r\nformats_list=keep,\"Old Doc\"\r\n"
            "[keep]\r\nCategory=A\r\nSearch=1\r\n"
            "[Old Doc]\r\nCategory=A\r\nFileExtension=doc\r\nSearch=1\r\n");
        ShowAdvancedPage();
        ClickText("Old Doc ()");
        DataStorage->Modified = false;
        QString Text, Caption;
        bool NoIcon = false;
        // The message box's text, caption and buttons are recorded, then it is answered Yes or No
        // as the row says.
        TClosingModalDriver Driver([&](QWidget* Modal) {
            auto* Box = qobject_cast<QMessageBox*>(Modal);
            QVERIFY(Box);
            Text = Box->text();
            Caption = Box->windowTitle();
            // NoIcon holds two checks at once: no icon, and exactly two buttons.
            NoIcon = Box->icon() == QMessageBox::NoIcon && Box->buttons().size() == 2;
            Box->button(Yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QTest::mouseClick(FPage->TypesAdvButtonDelete(), Qt::LeftButton);
        QVERIFY(Driver.Seen());
        QCOMPARE(Text, QStringLiteral("Do you really want to remove \"Old Doc\" file format?"));
        QCOMPARE(Caption, QStringLiteral("Confirmation"));
        QVERIFY(NoIcon);
        // Whichever the answer, focus returns to the tree.
        QCOMPARE(FHost->focusWidget(), FPage->TypesTreeView());
        if (Yes) {
            QCOMPARE(DataStorage->Formats.Count(), 1);
            QCOMPARE(States(FPage->TypesTreeView()), QStringLiteral("A[2]: keep ()[2]"));
            QVERIFY(DataStorage->Modified);
            // At exit the list forgets the format; its section stays in the file, unread.
            QVERIFY(DataStorage->Save());
            const std::string File = ReadFile(CatalogueName());
            // The CRLF right after "keep" shows that the list ends there, with no other name.
            QVERIFY(File.find("formats_list=keep\r\n") != std::string::npos);
            QVERIFY(File.find("[Old Doc]") != std::string::npos);
        } else {
            // After No the catalogue, the flag and the tree still hold both formats.
            QCOMPARE(DataStorage->Formats.Count(), 2);
            QVERIFY(!DataStorage->Modified);
            QCOMPARE(States(FPage->TypesTreeView()),
                     QStringLiteral("A[2]: keep ()[2], Old Doc ()[2]"));
        }
    }

    // The road a user takes: add a format with its signature, find it in a scan, and find it
    // again at the next start, together with a box unchecked by a click. The scan's sorting
    // decides the order in which the catalogue is written back.
    void EditsReachTheCatalogueFile() {
        // The list names late, early, middle while their Order values are 30, 10 and 20, so the
        // checks below show which of the two decides each order.
        WriteCatalogue(
            "[options]\r\nformats_list=late,early,middle\r\n"
            "[late]\r\nCategory=Docs\r\nOrder=30\r\nFileExtension=lt\r\nSearch=1\r\n"
            "ScanBytes=0=#$01\r\n"
            "[early]\r\nCategory=Docs\r\nOrder=10\r\nFileExtension=er\r\nSearch=1\r\n"
            "ScanBytes=0=#$02\r\n"
            "[middle]\r\nCategory=Docs\r\nOrder=20\r\nFileExtension=md\r\nSearch=1\r\n"
            "ScanBytes=0=#$03\r\n");
        ShowAdvancedPage();
        // Clicking middle's box turns its Search off before the new format is added.
        ClickPicture("middle ()");

        TClosingModalDriver Driver(Edit([](TFormatPropForm& Form) {
            Retype(Form.EditCategory, "Tests");
            Retype(Form.EditFileFormat, "Marker file");
            // Retyping the spin box sets Order to 5, below every Docs format.
            Retype(Form.SpinEditOrder, "5");
            Retype(Form.EditFileExtension, "mrk");
            Retype(Form.EditPrefix, "mark");
            // The new form's Search box starts unchecked: after this click the format ends up
            // searched, as the tree and the reload show.
            QTest::mouseClick(Form.CheckBoxSearch, Qt::LeftButton, {}, QPoint(6, 8));
            Form.MemoRecoverySequence->setFocus();
            // The memo gets two lines, split by the Return; the reload later reads them back
            // joined by "\r\n".
            QTest::keyClicks(Form.MemoRecoverySequence, "0=#$AB,1=#$CD");
            QTest::keyClick(Form.MemoRecoverySequence, Qt::Key_Return);
            QTest::keyClicks(Form.MemoRecoverySequence, "0=#$EF,1=#xEF");
            Form.OkButton->click();
        }));
        QTest::mouseClick(FPage->TypesAdvButtonAdd(), Qt::LeftButton);
        QVERIFY(Driver.Seen());
        // Until a scan the Docs formats keep their catalogue order, and the new format gets its
        // own Tests node.
        QCOMPARE(States(FPage->TypesTreeView()),
                 QStringLiteral("Docs[3]: late ()[2], early ()[2], middle ()[1] | "
                                "Tests[2]: Marker file ()[2]"));

        // The scan sorts the catalogue and finds the new format by both of its lines.
        PrepareDetection();
        // Only the first two bytes are set; the rest of the 512 are zero.
        uint8_t Sector[512] = {0xAB, 0xCD};
        std::string Prefix, Extension;
        // On a match DetectFileStart fills Prefix and Extension from the format found, here "mark"
        // and "mrk".
        QVERIFY(DetectFileStart(Sector, sizeof Sector, Prefix, Extension));
        QCOMPARE(Prefix + "." + Extension, std::string("mark.mrk"));
        Sector[0] = Sector[1] = 0xEF;
        // The same format is found again through its second line.
        QVERIFY(DetectFileStart(Sector, sizeof Sector, Prefix, Extension));
        Sector[0] = 0x03;  // middle was unchecked by the click
        QVERIFY(!DetectFileStart(Sector, sizeof Sector, Prefix, Extension));

        // A rebuild after the scan shows the sorted order.
        FPage->ReloadFileFormats();
        // The rebuild shows Docs by Order: early 10, middle 20, late 30.
        QCOMPARE(States(FPage->TypesTreeView()),
                 QStringLiteral("Docs[3]: early ()[2], middle ()[1], late ()[2] | "
                                "Tests[2]: Marker file ()[2]"));

        QVERIFY(FileTypesStop());
        // After FileTypesStop the catalogue is read back from the same file, so the checks below
        // see what reached it.
        FileTypesStart(CatalogueName().toStdString());
        const TFormatsList& Formats = DataStorage->Formats;
        QCOMPARE(Formats.Count(), 4);
        // The formats come back by Order: the new one with 5 first, then early, middle and late.
        const char* Order[] = {"Marker file", "early", "middle", "late"};
        for (int I = 0; I < 4; ++I) QCOMPARE(Formats[I]->Title, std::string(Order[I]));
        QCOMPARE(Formats[0]->ScanBytes, std::string("0=#$AB,1=#$CD\r\n0=#$EF,1=#xEF"));
        QCOMPARE(Formats[0]->Category, std::string("Tests"));
        QCOMPARE(Formats[0]->Order, 5);
        QVERIFY(Formats[0]->Search);
        // The unchecked box on middle survived the round trip, and the other three are still
        // searched.
        QVERIFY(!Formats[2]->Search);
        QVERIFY(Formats[1]->Search && Formats[3]->Search);
    }

    // The page with the catalogue that ships with the program, in both modes.
    void Screenshots() {
        // The shipped catalogue beside the test binary is copied into the temporary folder;
        // MARROWIND_SCREENSHOTS, when set, chooses where the pictures go.
        const QString Shipped = QCoreApplication::applicationDirPath() + "/marrowind.ini";
        QVERIFY2(QFile::copy(Shipped, CatalogueName()), qPrintable(Shipped));
        DataStorage->Load();
        QVERIFY(DataStorage->Formats.Count() > 0);
        const QString Folder = qEnvironmentVariable("MARROWIND_SCREENSHOTS", FDir.path());

        ShowPage();
        QImage Shot = FHost->grab().toImage();
        // The grab has the host's fixed size of 454 x 369.
        QCOMPARE(Shot.size(), QSize(454, 369));
        QVERIFY(Shot.save(Folder + "/types_basic.png"));

        FPage->TypesCheckBoxShowAdvanced()->show();
        FPage->TypesCheckBoxShowAdvanced()->setChecked(true);
        TCheckTree* Tree = FPage->TypesTreeView();
        // Selecting the first format of the first category enables Modify and Delete for the
        // advanced picture.
        ClickText(Tree->topLevelItem(0)->child(0)->text(0));
        Shot = FHost->grab().toImage();
        QVERIFY(Shot.save(Folder + "/types_advanced.png"));
    }

private:
    // Every case uses the same file name in the one temporary folder.
    QString CatalogueName() const { return FDir.filePath(QStringLiteral("marrowind.ini")); }

    void WriteCatalogue(const char* Text) {
        QFile File(CatalogueName());
        QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(Text);
        File.close();
        // The written text is loaded at once, so the case starts from that catalogue.
        DataStorage->Load();
    }

    TFormat* AddFormat(const char* Category, const char* Title, bool Search) {
        auto Format = std::make_unique<TFormat>();
        Format->Category = Category;
        Format->Title = Title;
        Format->Search = Search;
        // Returns the pointer the list keeps, so a case can check the format after the page has
        // changed it.
        return DataStorage->Formats.Add(std::move(Format));
    }

    // The page as the wizard hosts it: on a 454 x 369 sheet in the window's font, rebuilt
    // once after its check box has sized the tree.
    void ShowPage() {
        FHost = std::make_unique<QWidget>();
        // A fixed face at 11 pixels keeps the layout steady, which the geometry checks and the
        // screenshot size rely on.
        QFont Face(QStringLiteral("Liberation Sans"));
        Face.setPixelSize(11);
        FHost->setFont(Face);
        FHost->setFixedSize(454, 369);
        FPage = new TypesPage(FHost.get());
        // The check box's handler runs once before the tree is filled, fitting the tree to the
        // basic mode.
        FPage->TypesCheckBoxShowAdvancedClick();
        FPage->ReloadFileFormats();
        FHost->show();
        // Waiting for the window to become active lets mouse and key events and the focus checks
        // reach it.
        QVERIFY(QTest::qWaitForWindowActive(FHost.get()));
    }

    void ShowAdvancedPage() {
        ShowPage();
        FPage->TypesCheckBoxShowAdvanced()->show();
        // Checking the box enables Add, Modify and Delete and narrows the tree, as
        // ShowAdvancedControls shows.
        FPage->TypesCheckBoxShowAdvanced()->setChecked(true);
    }

    QTreeWidgetItem* Find(const QString& Text) const {
        // Returns the first node in Nodes() order with that text, or nullptr when there is none.
        for (QTreeWidgetItem* Node : FPage->TypesTreeView()->Nodes())
            if (Node->text(0) == Text) return Node;
        return nullptr;
    }

    void ClickPicture(const QString& Text) {
        QTreeWidgetItem* Node = Find(Text);
        // A missing node fails the case here instead of a click being aimed at a null node's
        // rectangle.
        QVERIFY2(Node, qPrintable(Text));
        TCheckTree* Tree = FPage->TypesTreeView();
        QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {},
                          Tree->StatePictureRect(Node).center());
    }

    void ClickText(const QString& Text) {
        QTreeWidgetItem* Node = Find(Text);
        QVERIFY2(Node, qPrintable(Text));
        TCheckTree* Tree = FPage->TypesTreeView();
        const QRect Row = Tree->visualItemRect(Node);
        // The click lands 24 pixels past the picture's width, on the node's text, at the row's
        // vertical middle.
        QTest::mouseClick(
            Tree->viewport(), Qt::LeftButton, {},
            QPoint(Row.left() + TCheckTree::StatePictureWidth + 24, Row.center().y()));
        // Every such click also has to select the node.
        QCOMPARE(Tree->SelectedNode(), Node);
    }

    QTemporaryDir FDir;
    // The sheet the page sits on, made in ShowPage and destroyed in cleanup.
    std::unique_ptr<QWidget> FHost;
    // Owned by FHost as its child; cleanup only clears the pointer.
    TypesPage* FPage = nullptr;
};

QTEST_MAIN(TestTypesPage)
#include "test_typespage.moc"
