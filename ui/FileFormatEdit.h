// The File Format Properties dialog: edits the eight user-facing fields of one format.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

class QAbstractSpinBox;
class QCheckBox;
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
    // the memo's lines.
    void SetValues(const std::string& Category, const std::string& Title, int32_t Order,
                   const std::string& FileExtension, const std::string& TypeDescription,
                   const std::string& FilePrefix, bool Search, const std::string& ScanBytes);
    // Reads the controls back. A text left as it was shown comes back byte for byte; the script
    // comes back with CR LF between its lines and nothing added at its end; an order that is not
    // a number reads as 0.
    void GetValues(std::string& Category, std::string& Title, int32_t& Order,
                   std::string& FileExtension, std::string& TypeDescription,
                   std::string& FilePrefix, bool& Search, std::string& ScanBytes) const;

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
    QWidget* Panel1;
    QPushButton* OkButton;
    QPushButton* CancelButton;
    QPushButton* Button1;

    // Typing into the title stops at this many characters; a longer title set from the
    // catalogue is shown and kept whole.
    static constexpr int TitleTypingLimit = 50;

private:
    void BuildControls();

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

// Shows the dialog on the given values. On OK answers true and overwrites all eight, changed or
// not; on Cancel, Esc or the close box answers false and leaves them as they were.
bool EditFormat(std::string& Category, std::string& Title, int32_t& Order,
                std::string& FileExtension, std::string& TypeDescription, std::string& FilePrefix,
                bool& Search, std::string& ScanBytes);

// Every CR without an LF after it and every LF without a CR before it becomes a CR LF pair.
std::string NormaliseLineBreaks(const std::string& Text);
