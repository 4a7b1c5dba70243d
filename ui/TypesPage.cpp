// Placeholder until the file types page lands: an empty page with its check box.
#include "ui/TypesPage.h"

#include <QCheckBox>

TypesPage::TypesPage(QWidget* Sheet) : QObject(Sheet), FSheet(Sheet) {
    FShowAdvanced = new QCheckBox(QStringLiteral("Show advanced controls"), Sheet);
    FShowAdvanced->hide();
}
TypesPage::~TypesPage() = default;
void TypesPage::ReloadFileFormats() {}
void TypesPage::TypesCheckBoxShowAdvancedClick() {}
QCheckBox* TypesPage::TypesCheckBoxShowAdvanced() const { return FShowAdvanced; }
