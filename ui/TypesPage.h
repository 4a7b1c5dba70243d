// The file types page (page 1): the catalogue as a tree of check boxes by category, and in
// advanced mode Add, Modify and Delete of formats.
#pragma once

#include <QObject>

class QCheckBox;
class QWidget;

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

private:
    QWidget* FSheet;
    QCheckBox* FShowAdvanced = nullptr;
};
