// The file types page: builds the category tree from the catalogue, copies the boxes back into
// the formats, and adds, changes and deletes formats. Every change marks the catalogue
// modified, so it is written back when the program ends.
#include "ui/TypesPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <memory>
#include <vector>

#include "catalogue/FileTypes.h"
#include "ui/CheckTree.h"
#include "ui/FileFormatEdit.h"
#include "ui/ShellUtils.h"

namespace {

// Format nodes carry a raw pointer to their TFormat under this role in column 0; category nodes
// carry none, so NodeFormat answers null for them.
constexpr int FormatRole = Qt::UserRole;
// The height stays the same in both modes; only the width switches, between TreeWidthAdvanced
// (337) and TreeWidthBasic (425).
constexpr int TreeHeight = 273;

// The explicit size makes the conversion take the whole string, including any embedded NUL, rather
// than stopping at the first one.
QString FromLocal(const std::string& Text) {
    return QString::fromLocal8Bit(Text.data(), static_cast<qsizetype>(Text.size()));
}

// The caller fixes only the top-left corner; adjustSize then fits the label to its text.
QLabel* AddLabel(QWidget* Parent, const QString& Text, int Left, int Top) {
    auto* Label = new QLabel(Text, Parent);
    Label->move(Left, Top);
    Label->adjustSize();
    return Label;
}

// Every button gets the same 75 by 23 size, so only the position differs between them.
QPushButton* AddButton(QWidget* Parent, const QString& Text, int Left, int Top) {
    auto* Button = new QPushButton(Text, Parent);
    Button->setGeometry(Left, Top, 75, 23);
    return Button;
}

// The hourglass and a frozen tree for the length of a rebuild, undone on every way out.
class TRebuildGuard {
public:
    // The earlier update flag is stored rather than assumed, so the destructor restores it; a
    // guard nested inside another leaves updates off until the outer one ends.
    explicit TRebuildGuard(QWidget* Tree) : FTree(Tree), FWasUpdating(Tree->updatesEnabled()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        FTree->setUpdatesEnabled(false);
    }
    ~TRebuildGuard() {
        FTree->setUpdatesEnabled(FWasUpdating);
        QApplication::restoreOverrideCursor();
    }
    TRebuildGuard(const TRebuildGuard&) = delete;
    TRebuildGuard& operator=(const TRebuildGuard&) = delete;

private:
    QWidget* FTree;
    bool FWasUpdating;
};

// This is a linear search by pointer identity, run on every tree click. It answers false when
// there is no catalogue or Format is null.
bool InCatalogue(const TFormat* Format) {
    if (!DataStorage || !Format) return false;
    for (int I = 0; I < DataStorage->Formats.Count(); ++I)
        if (DataStorage->Formats[I] == Format) return true;
    return false;
}

}  // namespace

// The toggle handler runs once so that geometry and buttons match the unchecked box: the tree
// becomes 425 wide, and Add, Modify and Delete are disabled.
TypesPage::TypesPage(QWidget* Sheet) : QObject(Sheet), FSheet(Sheet) {
    BuildControls();
    TypesCheckBoxShowAdvancedClick();
}

TypesPage::~TypesPage() = default;

void TypesPage::BuildControls() {
    FLabel8 = AddLabel(
        FSheet, QStringLiteral("Select file types what should be searched and reconstructed:"), 8,
        16);
    FLabel8->setObjectName(QStringLiteral("Label8"));

    // Created in tab order: the three buttons, the check box, then the tree.
    FButtonAdd = AddButton(FSheet, QStringLiteral("Add..."), 358, 40);
    FButtonAdd->setObjectName(QStringLiteral("TypesAdvButtonAdd"));
    FButtonModify = AddButton(FSheet, QStringLiteral("Modify..."), 358, 72);
    FButtonModify->setObjectName(QStringLiteral("TypesAdvButtonModify"));
    FButtonDelete = AddButton(FSheet, QStringLiteral("Delete..."), 358, 104);
    FButtonDelete->setObjectName(QStringLiteral("TypesAdvButtonDelete"));

    FShowAdvanced = new QCheckBox(QStringLiteral("Show advanced controls"), FSheet);
    FShowAdvanced->setObjectName(QStringLiteral("TypesCheckBoxShowAdvanced"));
    FShowAdvanced->setGeometry(176, 317, 169, 17);
    FShowAdvanced->setChecked(false);
    // The window shows it only in advanced mode.
    FShowAdvanced->hide();

    FTree = new TCheckTree(FSheet);
    FTree->setObjectName(QStringLiteral("TypesTreeView"));
    // At 337 wide the tree ends at x=345, left of the buttons at 358; the basic width of 425
    // reaches x=433 and lies over them.
    FTree->setGeometry(8, 40, TreeWidthAdvanced, TreeHeight);
    FTree->setIndentation(19);
    // In front of the buttons: at its wide size it covers them.
    FTree->raise();

    FLabel1 = AddLabel(FSheet, QStringLiteral("Click Next to continue..."), 8, 317);
    FLabel1->setObjectName(QStringLiteral("Label1"));

    QWidget::setTabOrder(FButtonAdd, FButtonModify);
    QWidget::setTabOrder(FButtonModify, FButtonDelete);
    QWidget::setTabOrder(FButtonDelete, FShowAdvanced);
    QWidget::setTabOrder(FShowAdvanced, FTree);

    // The handler is connected to toggled, so both checking and unchecking resize the tree and
    // switch the buttons.
    connect(FShowAdvanced, &QCheckBox::toggled, this, &TypesPage::TypesCheckBoxShowAdvancedClick);
    connect(FTree, &TCheckTree::Click, this, &TypesPage::TypesTreeViewClick);
    connect(FButtonAdd, &QPushButton::clicked, this, &TypesPage::TypesAdvButtonAddClick);
    connect(FButtonModify, &QPushButton::clicked, this, &TypesPage::TypesAdvButtonModifyClick);
    connect(FButtonDelete, &QPushButton::clicked, this, &TypesPage::TypesAdvButtonDeleteClick);
}

QCheckBox* TypesPage::TypesCheckBoxShowAdvanced() const {
    return FShowAdvanced;
}

TFormat* TypesPage::NodeFormat(const QTreeWidgetItem* Node) {
    if (!Node) return nullptr;
    // The pointer is cast back unchecked; callers that need a format still in the catalogue go
    // through SelectedFormatNode.
    return static_cast<TFormat*>(Node->data(0, FormatRole).value<void*>());
}

// For example, Title "JPEG" with TypeDescription "image" gives "JPEG (image)".
QString TypesPage::NodeText(const TFormat& Format) {
    return FromLocal(Format.Title) + QStringLiteral(" (") + FromLocal(Format.TypeDescription) +
           QStringLiteral(")");
}

QTreeWidgetItem* TypesPage::SelectedFormatNode() const {
    QTreeWidgetItem* Node = FTree->SelectedNode();
    // A node whose format has left the catalogue behind the tree's back is no format node.
    return InCatalogue(NodeFormat(Node)) ? Node : nullptr;
}

void TypesPage::ReloadFileFormats() {
    // The guard is declared first, so the early return when DataStorage is null still restores the
    // cursor and leaves an empty tree.
    TRebuildGuard Guard(FTree);
    FTree->clear();
    if (!DataStorage) return;
    const TFormatsList& Formats = DataStorage->Formats;

    // Categories match without regard to letter case; the first spelling met names the node.
    struct TCategory {
        QString Key;
        QString Text;
    };
    // For example, "Images" met before "IMAGES" yields a single node titled "Images". The any_of
    // lookup is linear, so collecting categories grows with the square of the number of distinct
    // categories.
    std::vector<TCategory> Categories;
    for (int I = 0; I < Formats.Count(); ++I) {
        const QString Text = FromLocal(Formats[I]->Category);
        const QString Key = Text.toCaseFolded();
        const bool Known = std::any_of(Categories.begin(), Categories.end(),
                                       [&Key](const TCategory& Seen) { return Seen.Key == Key; });
        if (!Known) Categories.push_back({Key, Text});
    }
    // Sorting is by the folded key in the user's locale; stable_sort keeps first-seen order for
    // keys that compare as equal.
    std::stable_sort(Categories.begin(), Categories.end(),
                     [](const TCategory& A, const TCategory& B) {
                         return QString::localeAwareCompare(A.Key, B.Key) < 0;
                     });

    const QIcon CategoryIcon = FSheet->style()->standardIcon(QStyle::SP_DirIcon);
    QHash<QString, QTreeWidgetItem*> CategoryNodes;
    for (const TCategory& Category : Categories) {
        auto* Node = new QTreeWidgetItem(FTree, QStringList{Category.Text});
        Node->setIcon(0, CategoryIcon);
        FTree->SetState(Node, TCheckTree::StateNone);
        CategoryNodes.insert(Category.Key, Node);
    }

    // The cache is keyed by the exact extension text, so each distinct spelling calls
    // GetFileTypeIcon once per rebuild; "jpg" and "JPG" are looked up separately.
    QHash<QString, QIcon> IconOfExtension;
    for (int I = 0; I < Formats.Count(); ++I) {
        TFormat* Format = Formats[I];
        // Folding in the same way as the first loop finds the node; every category was collected
        // there, so Parent is never null.
        QTreeWidgetItem* Parent = CategoryNodes.value(FromLocal(Format->Category).toCaseFolded());
        auto* Node = new QTreeWidgetItem(Parent, QStringList{NodeText(*Format)});

        const QString Extension = FromLocal(Format->FileExtension);
        auto Icon = IconOfExtension.find(Extension);
        if (Icon == IconOfExtension.end())
            Icon = IconOfExtension.insert(
                Extension, GetFileTypeIcon("*." + Format->FileExtension, /*Small=*/true));
        Node->setIcon(0, *Icon);
        // The node only borrows the format, so a format taken out of the catalogue must outlive
        // the rebuild that drops its node.
        Node->setData(0, FormatRole, QVariant::fromValue(static_cast<void*>(Format)));
        FTree->SetState(Node,
                        Format->Search ? TCheckTree::StateChecked : TCheckTree::StateUnchecked);
    }
    FTree->expandAll();
}

void TypesPage::TypesCheckBoxShowAdvancedClick() {
    const bool Advanced = FShowAdvanced->isChecked();
    FTree->resize(Advanced ? TreeWidthAdvanced : TreeWidthBasic, TreeHeight);
    FButtonAdd->setEnabled(Advanced);
    FButtonModify->setEnabled(Advanced);
    FButtonDelete->setEnabled(Advanced);
}

void TypesPage::TypesTreeViewClick() {
    // Every format's Search flag is rewritten from its box, not only the clicked one. Modified is
    // set whenever at least one format node exists, even if no box changed.
    for (QTreeWidgetItem* Node : FTree->Nodes()) {
        TFormat* Format = NodeFormat(Node);
        if (!Format || !DataStorage) continue;
        Format->Search = TCheckTree::State(Node) == TCheckTree::StateChecked;
        DataStorage->Modified = true;
    }
    // Add is left alone, and the check box is not asked: the buttons may lie under the tree.
    const bool FormatSelected = SelectedFormatNode() != nullptr;
    FButtonModify->setEnabled(FormatSelected);
    FButtonDelete->setEnabled(FormatSelected);
}

void TypesPage::TypesAdvButtonModifyClick() {
    QTreeWidgetItem* Node = SelectedFormatNode();
    if (!Node) return;
    TFormat* Format = NodeFormat(Node);
    // A copy is needed because EditFormat writes straight into the format's own fields, leaving
    // nothing else to compare against afterwards.
    const std::string CategoryBefore = Format->Category;
    if (EditFormat(Format->Category, Format->Title, Format->Order, Format->FileExtension,
                   Format->TypeDescription, Format->FilePrefix, Format->Search, Format->ScanBytes,
                   Format->FileEnd)) {
        // The icon stays until the next rebuild, even when the extension changed.
        Node->setText(0, NodeText(*Format));
        FTree->SetState(Node,
                        Format->Search ? TCheckTree::StateChecked : TCheckTree::StateUnchecked);
        // A different category needs a different parent node, so the whole tree is rebuilt. The
        // comparison is exact, so "Images" to "images" also rebuilds, although the node lands in
        // the same group.
        if (Format->Category != CategoryBefore) ReloadFileFormats();
        // DataStorage is non-null here because SelectedFormatNode found the format in it.
        DataStorage->Modified = true;
    }
    FTree->setFocus();
}

void TypesPage::TypesAdvButtonAddClick() {
    // If the dialog is declined or there is no catalogue, the unique_ptr discards the new format
    // at the end of the method.
    auto Format = std::make_unique<TFormat>();
    if (DataStorage &&
        EditFormat(Format->Category, Format->Title, Format->Order, Format->FileExtension,
                   Format->TypeDescription, Format->FilePrefix, Format->Search, Format->ScanBytes,
                   Format->FileEnd)) {
        // The catalogue takes ownership before the rebuild, so the new node points at a format the
        // catalogue holds.
        DataStorage->Formats.Add(std::move(Format));
        ReloadFileFormats();
        DataStorage->Modified = true;
    }
    FTree->setFocus();
}

void TypesPage::TypesAdvButtonDeleteClick() {
    QTreeWidgetItem* Node = SelectedFormatNode();
    if (!Node) return;
    TFormat* Format = NodeFormat(Node);

    QMessageBox Confirmation(QMessageBox::NoIcon, QStringLiteral("Confirmation"),
                             QStringLiteral("Do you really want to remove \"%1\" file format?")
                                 .arg(FromLocal(Format->Title)),
                             QMessageBox::Yes | QMessageBox::No, FSheet->window());
    // A title is shown as it is written, never read as markup.
    Confirmation.setTextFormat(Qt::PlainText);
    // Yes is the default button, so Enter confirms the removal.
    Confirmation.setDefaultButton(QMessageBox::Yes);
    if (Confirmation.exec() == QMessageBox::Yes) {
        // Kept alive until the tree no longer points at it.
        const std::unique_ptr<TFormat> Removed = DataStorage->Formats.Extract(Format);
        ReloadFileFormats();
        DataStorage->Modified = true;
    }
    // Focus returns to the tree whichever answer was given.
    FTree->setFocus();
}
