// Placeholder until the Advanced Parameters dialog lands.
#include "ui/AdvancedParams.h"

TAdvancedParamsForm::TAdvancedParamsForm(QWidget* Parent) : QDialog(Parent) {}
TAdvancedParamsForm::~TAdvancedParamsForm() = default;
