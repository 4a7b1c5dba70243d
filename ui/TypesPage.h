// The file types page (page 1): the catalogue as a tree of check boxes by category, and in
// advanced mode Add, Modify and Delete of formats.
#pragma once

#include <QObject>

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidgetItem;
class QWidget;
class TCheckTree;
class TFormat;

class TypesPage : public QObject {
    Q_OBJECT
public:
    // Builds the page's controls on Sheet (the wizard's page 1).
    explicit TypesPage(QWidget* Sheet);
    ~TypesPage() override;

    // Rebuilds the tree from DataStorage.
    void ReloadFileFormats();
    // Sizes the tree and enables the advanced buttons from the check box.
    void TypesCheckBoxShowAdvancedClick();
    // "Show advanced controls"; the window shows it only in advanced mode.
    QCheckBox* TypesCheckBoxShowAdvanced() const;

    // Every left click in the tree: copies the boxes into the formats' Search flags and
    // enables Modify and Delete when a format is selected.
    void TypesTreeViewClick();
    // Add a format through the properties dialog.
    void TypesAdvButtonAddClick();
    // Edit the selected format through the properties dialog.
    void TypesAdvButtonModifyClick();
    // Remove the selected format after a confirmation.
    void TypesAdvButtonDeleteClick();

    TCheckTree* TypesTreeView() const { return FTree; }
    QPushButton* TypesAdvButtonAdd() const { return FButtonAdd; }
    QPushButton* TypesAdvButtonModify() const { return FButtonModify; }
    QPushButton* TypesAdvButtonDelete() const { return FButtonDelete; }

    // The format a node shows; null for a category node.
    static TFormat* NodeFormat(const QTreeWidgetItem* Node);

    static constexpr int TreeWidthAdvanced = 337;
    static constexpr int TreeWidthBasic = 425;

private:
    void BuildControls();
    // The selected node when it is a format node, else null.
    QTreeWidgetItem* SelectedFormatNode() const;
    static QString NodeText(const TFormat& Format);

    QWidget* FSheet;
    QLabel* FLabel8 = nullptr;
    TCheckTree* FTree = nullptr;
    QPushButton* FButtonAdd = nullptr;
    QPushButton* FButtonModify = nullptr;
    QPushButton* FButtonDelete = nullptr;
    QLabel* FLabel1 = nullptr;
    QCheckBox* FShowAdvanced = nullptr;
};
