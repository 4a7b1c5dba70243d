// The About box: name, version, description, web and e-mail links.
#pragma once

#include <QDialog>

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* Parent = nullptr);
    ~TAboutForm() override;
};
