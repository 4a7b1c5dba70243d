// The File Format Properties dialog: edits the user-facing fields of one format.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QValidator;
class QWidget;

class TFormatPropForm : public QDialog {
    Q_OBJECT
public:
    explicit TFormatPropForm(QWidget* Parent = nullptr);
    ~TFormatPropForm() override;

    // Puts the values into the controls. The script's line breaks, whatever their kind, become
    // the memo's lines. FileEnd picks its structure in the drop-down; a name the program does
    // not know is offered as one more entry, so that it survives the dialog.
    void SetValues(const std::string& Category, const std::string& Title, int32_t Order,
                   const std::string& FileExtension, const std::string& TypeDescription,
                   const std::string& FilePrefix, bool Search, const std::string& ScanBytes,
                   const std::string& FileEnd);
    // Reads the controls back. A text left as it was shown comes back byte for byte; the script
    // comes back with CR LF between its lines and nothing added at its end; an order that is not
    // a number reads as 0; the file end is the chosen structure's name, empty for the next header.
    void GetValues(std::string& Category, std::string& Title, int32_t& Order,
                   std::string& FileExtension, std::string& TypeDescription,
                   std::string& FilePrefix, bool& Search, std::string& ScanBytes,
                   std::string& FileEnd) const;

    // The spin edit's value: its text as a decimal 32-bit integer, 0 when it is not one.
    int32_t OrderValue() const;
    // The memo's text with "\n" between its lines.
    QString MemoText() const;

    QLabel* Label1;
    QLineEdit* EditCategory;
    QLabel* Label2;
    QLineEdit* EditFileFormat;
    QLabel* Label3;
    QAbstractSpinBox* SpinEditOrder;
    QLabel* Label4;
    QLineEdit* EditFileExtension;
    QLabel* Label5;
    QLineEdit* EditDescription;
    QLabel* Label6;
    QLineEdit* EditPrefix;
    QCheckBox* CheckBoxSearch;
    QLabel* Label7;
    QPlainTextEdit* MemoRecoverySequence;
    QLabel* Label8;
    // "Next file header" (an empty FileEnd) first, then every known structure by its title.
    QComboBox* ComboBoxFileEnd;
    QWidget* Panel1;
    QPushButton* OkButton;
    QPushButton* CancelButton;
    QPushButton* Button1;

    // Typing into the title stops at this many characters; a longer title set from the
    // catalogue is shown and kept whole.
    static constexpr int TitleTypingLimit = 50;
    // The file-end row below the script: the button row lies this much lower, and the dialog is
    // this much taller, than they were before the row was added.
    static constexpr int FileEndRowHeight = 24;

private:
    void BuildControls();
    void FillFileEnd(const std::string& FileEnd);

    // What each text control was filled with, as bytes and as shown, so that a text the user
    // left alone goes back unchanged even when it does not survive a round trip through the
    // locale's encoding.
    struct TShownText {
        std::string Bytes;
        QString Shown;
    };
    static TShownText Show(const std::string& Bytes);
    static std::string Take(const QString& Now, const TShownText& Was);

    QValidator* FTitleLimit = nullptr;
    TShownText FCategory, FTitle, FExtension, FDescription, FPrefix, FScript;
};

// Shows the dialog on the given values. On OK answers true and overwrites every one, changed or
// not; on Cancel, Esc or the close box answers false and leaves them as they were.
bool EditFormat(std::string& Category, std::string& Title, int32_t& Order,
                std::string& FileExtension, std::string& TypeDescription, std::string& FilePrefix,
                bool& Search, std::string& ScanBytes, std::string& FileEnd);

// Every CR without an LF after it and every LF without a CR before it becomes a CR LF pair.
std::string NormaliseLineBreaks(const std::string& Text);
