// The Advanced Parameters dialog: destination folder, prefix, whether an image of the drive is
// saved, retries, sectors per read, mode, and whether files are cut at their end.
#pragma once

#include <QDialog>
#include <QSpinBox>
#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

// Asks the user for a folder, starting at StartFolder; answers the chosen folder, or an empty
// text when the user cancelled. The dialog calls it through AdvancedParamsFolderPicker so that
// tests can answer it without a real file dialog.
using TFolderPicker =
    std::function<QString(QWidget* Owner, const QString& Caption, const QString& StartFolder)>;
// The picker the Browse button uses; QFileDialog::getExistingDirectory unless replaced.
TFolderPicker& AdvancedParamsFolderPicker();

// A number field for a whole 32-bit number, typed or stepped by one with the arrows or the Up
// and Down keys. Its value stays within Lowest to Highest: a value set from outside, a step, or
// leaving the field brings it to the nearest bound, and while typing any number is let through so
// that it can be brought there. Text that is not a number (an empty field) reads as NotANumber.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    TSpinEdit(int Lowest, int Highest, int NotANumber, QWidget* Parent);
    // The value as the text reads now, brought within the bounds.
    int Value() const;

protected:
    QValidator::State validate(QString& Text, int& Pos) const override;
    void fixup(QString& Text) const override;
    int valueFromText(const QString& Text) const override;

private:
    int ValueOfText(const QString& Text) const;
    int FNotANumber;
};

class TAdvancedParamsForm : public QDialog {
    Q_OBJECT
public:
    // Creates the dialog filled from the current settings (FormCreate).
    explicit TAdvancedParamsForm(QWidget* Parent = nullptr);
    ~TAdvancedParamsForm() override;

    // The most retries the dialog stores: each retry is one more read of a bad sector, and the
    // scan sees Stop only between chunks.
    static constexpr int MaxRetryCount = 100;
    static constexpr int MinSectorsToRead = 1;
    static constexpr int MaxSectorsToRead = 10000;

    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    QPushButton* ButtonHelp;
    QTabWidget* PageControl;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QLineEdit* EditDestinationFolder;
    QPushButton* ButtonBrowse;
    QLineEdit* EditFilenamePrefix;
    QCheckBox* CheckBoxSaveImage;
    TSpinEdit* EditRetryCount;
    TSpinEdit* EditSectorsToRead;
    QCheckBox* CheckBoxAdvancedMode;
    QCheckBox* CheckBoxCutAtEnd;

    void FormCreate();
    // Stores every value and closes with OK; refuses an empty destination folder.
    void ButtonOkClick();
    void ButtonBrowseClick();
    void ButtonHelpClick();

private:
    void BuildControls();
    // The picker's selection: the last confirmed choice of this opening, empty after a cancel.
    QString FPickerSelection;
};
