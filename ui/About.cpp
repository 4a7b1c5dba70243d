// Placeholder until the About box lands.
#include "ui/About.h"

TAboutForm::TAboutForm(QWidget* Parent) : QDialog(Parent) {}
TAboutForm::~TAboutForm() = default;
