// The File Format Properties dialog and EditFormat, the one way the file types page edits a
// format.
#include "ui/FileFormatEdit.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QValidator>
#include <limits>

#include "engine/structure/FileStructure.h"
#include "ui/WizardFont.h"

namespace {

// Creates a label at a fixed position and sizes it to its text, because the dialog places every
// control by coordinates rather than by a layout.
QLabel* AddLabel(QWidget* Parent, const QString& Text, int Left, int Top) {
    auto* Label = new QLabel(Text, Parent);
    Label->move(Left, Top);
    Label->adjustSize();
    return Label;
}

// Keeps typing and pasting from making the text longer than the limit, without cutting a text
// that is already longer: an edit that grows the text past both the limit and its length
// before the edit loses the characters it would have added beyond them. Deleting and replacing
// work at any length.
class TTypingLimit : public QValidator {
public:
    // Parented to the edit, so it is deleted with it. textChanged records the length after each
    // change, and validate then treats that as the length before the next edit. SetValues relies
    // on this: setting a long title with the validator removed still updates FLengthBefore.
    TTypingLimit(int Limit, QLineEdit* Edit) : QValidator(Edit), FLimit(Limit) {
        connect(Edit, &QLineEdit::textChanged, this,
                [this](const QString& Text) { FLengthBefore = Text.length(); });
    }

    // Example: the limit is 10, the text was 8 long, and a paste of 5 characters leaves the cursor
    // at 13. Input is then 13 long, Allowed is 10 and Excess is 3. From becomes 10, so the last
    // three pasted characters go and the cursor moves to 10.
    State validate(QString& Input, int& Cursor) const override {
        const int Allowed = std::max(FLimit, static_cast<int>(FLengthBefore));
        const int Excess = static_cast<int>(Input.length()) - Allowed;
        if (Excess > 0) {
            // The characters just added end at the cursor; drop the last of them.
            const int From = std::max(0, Cursor - Excess);
            Input.remove(From, Cursor - From);
            Cursor = From;
            // When the cursor is too close to the start for all the excess to be removed before
            // it, the tail is cut instead.
            if (Input.length() > Allowed) Input.truncate(Allowed);
        }
        // Always Acceptable, since the excess has already been removed from Input in place.
        return Acceptable;
    }

private:
    int FLimit;
    qsizetype FLengthBefore = 0;
};

// An integer spin edit without limits, step 1. Only signs and digits can be typed; whatever
// the text then holds, the value is the text read as a decimal 32-bit integer, or 0.
class TOrderSpinEdit : public QAbstractSpinBox {
public:
    // SetValue writes the line edit directly, because QAbstractSpinBox keeps no numeric value of
    // its own; the text is the only state.
    explicit TOrderSpinEdit(QWidget* Parent) : QAbstractSpinBox(Parent) {
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
        SetValue(0);
    }

    // Reads the text on every call. A lone "-", text like "1-2", or a number outside the 32-bit
    // range fails toInt and gives 0.
    int32_t Value() const {
        bool Ok = false;
        const int Number = text().toInt(&Ok, 10);
        return Ok ? Number : 0;
    }

    void SetValue(int32_t Number) { lineEdit()->setText(QString::number(Number)); }

    // Invalid rejects the keystroke, so letters and spaces never reach the text. Where the signs
    // stand is not checked here, which is why Value falls back to 0.
    QValidator::State validate(QString& Input, int& /*Cursor*/) const override {
        for (const QChar Char : Input)
            if (!Char.isDigit() && Char != u'-' && Char != u'+') return QValidator::Invalid;
        return QValidator::Acceptable;
    }

    void fixup(QString& /*Input*/) const override {}

    // Adds in 64 bits and clamps, so a step past either end stops there. For example, 2147483647
    // plus 1 gives 2147483648, which is clamped back to 2147483647. The new value is left
    // selected, so typing replaces it.
    void stepBy(int Steps) override {
        const int64_t Next = static_cast<int64_t>(Value()) + Steps;
        const int64_t Bounded = std::clamp<int64_t>(Next, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max());
        SetValue(static_cast<int32_t>(Bounded));
        selectAll();
    }

protected:
    // Greys out the arrow at each 32-bit end. The clamp in stepBy then matters only for a step of
    // more than one.
    StepEnabled stepEnabled() const override {
        StepEnabled Enabled = StepNone;
        if (Value() < std::numeric_limits<int32_t>::max()) Enabled |= StepUpEnabled;
        if (Value() > std::numeric_limits<int32_t>::min()) Enabled |= StepDownEnabled;
        return Enabled;
    }
};

}  // namespace

// Turns every lone CR, lone LF and CRLF into CRLF. An LF that follows a CR is skipped so the pair
// is not doubled; for example, "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n". The reserve allows one
// extra byte per eight for added CRs.
std::string NormaliseLineBreaks(const std::string& Text) {
    std::string Result;
    Result.reserve(Text.size() + Text.size() / 8);
    for (size_t I = 0; I < Text.size(); ++I) {
        const char Char = Text[I];
        if (Char == '\r') {
            Result += "\r\n";
            if (I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        } else if (Char == '\n') {
            Result += "\r\n";
        } else {
            Result += Char;
        }
    }
    return Result;
}

// The window hints give a title bar, system menu and close button, but no minimise or maximise.
// The size is fixed because every control sits at absolute coordinates.
TFormatPropForm::TFormatPropForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("File Format Properties"));
    setFont(WizardFont());
    // The file-end row below the script makes the dialog one row taller.
    setFixedSize(418, 399 + FileEndRowHeight);
    // The controls must exist before SetValues is called, so they are built here.
    BuildControls();
}

TFormatPropForm::~TFormatPropForm() = default;

void TFormatPropForm::BuildControls() {
    // Created in tab order; the labels take no focus.
    Label1 = AddLabel(this, QStringLiteral("Category:"), 8, 32);
    EditCategory = new QLineEdit(this);
    EditCategory->setGeometry(120, 24, 233, 21);

    Label2 = AddLabel(this, QStringLiteral("File Format Title:"), 8, 58);
    EditFileFormat = new QLineEdit(this);
    EditFileFormat->setGeometry(120, 50, 65, 21);
    // Kept in FTitleLimit so SetValues can take the limiter off and put it back. Removing it from
    // the edit does not delete it, because it is parented to the edit.
    FTitleLimit = new TTypingLimit(TitleTypingLimit, EditFileFormat);
    EditFileFormat->setValidator(FTitleLimit);

    Label3 = AddLabel(this, QStringLiteral("Recovery Order:"), 8, 88);
    // SetValues and OrderValue reach it through static casts to TOrderSpinEdit.
    SpinEditOrder = new TOrderSpinEdit(this);
    SpinEditOrder->setGeometry(120, 80, 65, 22);

    Label4 = AddLabel(this, QStringLiteral("FileExtension:"), 8, 120);
    EditFileExtension = new QLineEdit(this);
    EditFileExtension->setGeometry(120, 112, 65, 21);

    Label5 = AddLabel(this, QStringLiteral("Description:"), 8, 144);
    EditDescription = new QLineEdit(this);
    EditDescription->setGeometry(120, 136, 289, 21);

    Label6 = AddLabel(this, QStringLiteral("Prefix:"), 8, 168);
    EditPrefix = new QLineEdit(this);
    EditPrefix->setGeometry(120, 160, 65, 21);

    CheckBoxSearch = new QCheckBox(QStringLiteral("Search?"), this);
    CheckBoxSearch->setGeometry(120, 184, 185, 17);

    Label7 = AddLabel(this, QStringLiteral("Recovery script:"), 8, 200);
    MemoRecoverySequence = new QPlainTextEdit(this);
    MemoRecoverySequence->setGeometry(8, 216, 401, 129);
    // With both scroll bars off and wrapping at the widget width, long lines fold instead of
    // scrolling sideways.
    MemoRecoverySequence->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoRecoverySequence->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoRecoverySequence->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves to the next control instead of being typed into the script, so the tab order below
    // reaches the combo box.
    MemoRecoverySequence->setTabChangesFocus(true);

    Label8 = AddLabel(this, QStringLiteral("File end:"), 8, 361);
    ComboBoxFileEnd = new QComboBox(this);
    ComboBoxFileEnd->setGeometry(120, 353, 289, 22);
    // Filled now so the combo box is usable at once. SetValues refills it with the format's choice
    // selected.
    FillFileEnd({});

    Panel1 = new QWidget(this);
    Panel1->setGeometry(0, 358 + FileEndRowHeight, 418, 41);
    OkButton = new QPushButton(QStringLiteral("&OK"), Panel1);
    OkButton->setGeometry(112, 10, 89, 23);
    // The default button, so Return in a line edit accepts the dialog.
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("&Cancel"), Panel1);
    CancelButton->setGeometry(208, 10, 89, 23);
    Button1 = new QPushButton(QStringLiteral("&Help"), Panel1);
    Button1->setGeometry(320, 10, 89, 23);

    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Help has no page of its own: the button is there and does nothing.

    QWidget* const TabOrder[] = {EditCategory,      EditFileFormat,       SpinEditOrder,
                                 EditFileExtension, EditDescription,      EditPrefix,
                                 CheckBoxSearch,    MemoRecoverySequence, ComboBoxFileEnd,
                                 OkButton,          CancelButton,         Button1};
    // Chains each control to the next one, from EditCategory to the Help button.
    for (size_t I = 0; I + 1 < std::size(TabOrder); ++I) setTabOrder(TabOrder[I], TabOrder[I + 1]);

    const struct {
        QWidget* Control;
        const char* Name;
    } Names[] = {{Label1, "Label1"},
                 {EditCategory, "EditCategory"},
                 {Label2, "Label2"},
                 {EditFileFormat, "EditFileFormat"},
                 {Label3, "Label3"},
                 {SpinEditOrder, "SpinEditOrder"},
                 {Label4, "Label4"},
                 {EditFileExtension, "EditFileExtension"},
                 {Label5, "Label5"},
                 {EditDescription, "EditDescription"},
                 {Label6, "Label6"},
                 {EditPrefix, "EditPrefix"},
                 {CheckBoxSearch, "CheckBoxSearch"},
                 {Label7, "Label7"},
                 {MemoRecoverySequence, "MemoRecoverySequence"},
                 {Label8, "Label8"},
                 {ComboBoxFileEnd, "ComboBoxFileEnd"},
                 {Panel1, "Panel1"},
                 {OkButton, "OkButton"},
                 {CancelButton, "CancelButton"},
                 {Button1, "Button1"}};
    // Gives each control the object name listed above, so findChild can find it by name.
    for (const auto& Entry : Names) Entry.Control->setObjectName(QLatin1String(Entry.Name));

    // Focus starts in the first field of the tab order.
    EditCategory->setFocus();
}

void TFormatPropForm::FillFileEnd(const std::string& FileEnd) {
    // Each entry carries the bytes it stands for, so a name goes back exactly as it came.
    const auto Bytes = [](std::string_view Text) {
        return QByteArray(Text.data(), static_cast<qsizetype>(Text.size()));
    };
    ComboBoxFileEnd->clear();
    // This entry's data is an empty byte array, which GetValues hands back as the FileEnd.
    ComboBoxFileEnd->addItem(QStringLiteral("Next file header"), QByteArray());
    for (const FileStructureKind& Kind : FileStructureKinds())
        ComboBoxFileEnd->addItem(QString::fromUtf8(Bytes(Kind.Title)), Bytes(Kind.Name));
    // findData compares the stored name bytes, not the titles shown.
    int Current = ComboBoxFileEnd->findData(Bytes(FileEnd));
    if (Current < 0) {
        // A structure this program does not know, perhaps from a newer version: shown by its
        // name and kept unless the user picks another.
        ComboBoxFileEnd->addItem(QString::fromLocal8Bit(FileEnd), Bytes(FileEnd));
        Current = ComboBoxFileEnd->count() - 1;
    }
    ComboBoxFileEnd->setCurrentIndex(Current);
}

// Pairs the exact bytes with their local 8-bit decoding, so Take can tell later whether the user
// changed the field.
TFormatPropForm::TShownText TFormatPropForm::Show(const std::string& Bytes) {
    return {Bytes, QString::fromLocal8Bit(Bytes)};
}

// An unchanged field returns its original bytes, so bytes that would not survive a decode and
// re-encode go back unaltered. Only a field the user edited is encoded afresh.
std::string TFormatPropForm::Take(const QString& Now, const TShownText& Was) {
    if (Now == Was.Shown) return Was.Bytes;
    const QByteArray Local = Now.toLocal8Bit();
    return std::string(Local.constData(), static_cast<size_t>(Local.size()));
}

void TFormatPropForm::SetValues(const std::string& Category, const std::string& Title,
                                int32_t Order, const std::string& FileExtension,
                                const std::string& TypeDescription, const std::string& FilePrefix,
                                bool Search, const std::string& ScanBytes,
                                const std::string& FileEnd) {
    FCategory = Show(Category);
    FTitle = Show(Title);
    FExtension = Show(FileExtension);
    FDescription = Show(TypeDescription);
    FPrefix = Show(FilePrefix);
    // The stored bytes are the CRLF-normalised script, and the editor is shown LF only. So an
    // unchanged script comes back normalised, not exactly as ScanBytes was given.
    FScript = Show(NormaliseLineBreaks(ScanBytes));
    FScript.Shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    EditCategory->setText(FCategory.Shown);
    // The limit is for typing only: a longer title from the catalogue goes in whole.
    EditFileFormat->setValidator(nullptr);
    EditFileFormat->setText(FTitle.Shown);
    // Put back after setText. FLengthBefore now holds the long title's length, so the title may
    // keep that length but cannot grow past it.
    EditFileFormat->setValidator(FTitleLimit);
    static_cast<TOrderSpinEdit*>(SpinEditOrder)->SetValue(Order);
    EditFileExtension->setText(FExtension.Shown);
    EditDescription->setText(FDescription.Shown);
    EditPrefix->setText(FPrefix.Shown);
    CheckBoxSearch->setChecked(Search);
    MemoRecoverySequence->setPlainText(FScript.Shown);
    FillFileEnd(FileEnd);
    // Every field shows its start, as a freshly opened edit does.
    for (QLineEdit* Edit :
         {EditCategory, EditFileFormat, EditFileExtension, EditDescription, EditPrefix})
        Edit->setCursorPosition(0);
}

// Malformed or out-of-range text reads as 0, as Value does.
int32_t TFormatPropForm::OrderValue() const {
    return static_cast<const TOrderSpinEdit*>(SpinEditOrder)->Value();
}

// Joins the blocks with LF and turns line separators into LF, so the text uses one break character
// throughout. That is the form needed for comparing it with FScript.Shown.
QString TFormatPropForm::MemoText() const {
    QStringList Lines;
    for (QTextBlock Block = MemoRecoverySequence->document()->begin(); Block.isValid();
         Block = Block.next())
        Lines.append(Block.text());
    QString Text = Lines.join(u'\n');
    // Shift+Return puts a line separator inside a block; in the script it is a line break.
    Text.replace(QChar::LineSeparator, u'\n');
    return Text;
}

// Reads every control back, passing the text fields through Take, so fields still as shown return
// their original bytes.
void TFormatPropForm::GetValues(std::string& Category, std::string& Title, int32_t& Order,
                                std::string& FileExtension, std::string& TypeDescription,
                                std::string& FilePrefix, bool& Search, std::string& ScanBytes,
                                std::string& FileEnd) const {
    Category = Take(EditCategory->text(), FCategory);
    Title = Take(EditFileFormat->text(), FTitle);
    Order = OrderValue();
    FileExtension = Take(EditFileExtension->text(), FExtension);
    TypeDescription = Take(EditDescription->text(), FDescription);
    FilePrefix = Take(EditPrefix->text(), FPrefix);
    Search = CheckBoxSearch->isChecked();
    const QString Script = MemoText();
    // Unchanged script: returns the normalised bytes that SetValues stored.
    if (Script == FScript.Shown) {
        ScanBytes = FScript.Bytes;
    } else {
        // Edited script: LF goes back to CRLF before encoding, the same form NormaliseLineBreaks
        // produces.
        QString WithBreaks = Script;
        WithBreaks.replace(u'\n', QStringLiteral("\r\n"));
        const QByteArray Local = WithBreaks.toLocal8Bit();
        ScanBytes.assign(Local.constData(), static_cast<size_t>(Local.size()));
    }
    // The data is the exact structure name bytes, or empty for "Next file header".
    const QByteArray End = ComboBoxFileEnd->currentData().toByteArray();
    FileEnd.assign(End.constData(), static_cast<size_t>(End.size()));
}

// When the dialog is cancelled or closed, returns false and leaves every argument untouched. On
// OK, all nine arguments are overwritten, including any the user did not change.
bool EditFormat(std::string& Category, std::string& Title, int32_t& Order,
                std::string& FileExtension, std::string& TypeDescription, std::string& FilePrefix,
                bool& Search, std::string& ScanBytes, std::string& FileEnd) {
    // Over the active window, so the dialog opens centred on it.
    TFormatPropForm Form(QApplication::activeWindow());
    Form.SetValues(Category, Title, Order, FileExtension, TypeDescription, FilePrefix, Search,
                   ScanBytes, FileEnd);
    if (Form.exec() != QDialog::Accepted) return false;
    Form.GetValues(Category, Title, Order, FileExtension, TypeDescription, FilePrefix, Search,
                   ScanBytes, FileEnd);
    return true;
}
