// The Advanced Parameters dialog: destination folder, prefix, retries, sectors per read, mode.
#pragma once

#include <QDialog>

class TAdvancedParamsForm : public QDialog {
    Q_OBJECT
public:
    explicit TAdvancedParamsForm(QWidget* Parent = nullptr);
    ~TAdvancedParamsForm() override;
};
