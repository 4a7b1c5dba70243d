// The Advanced Parameters dialog: the recovery settings, edited in memory; they reach the settings
// store when the program ends.
#include "ui/AdvancedParams.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <climits>

#include "app/settings.h"
#include "ui/HelpViewer.h"
#include "ui/WizardFont.h"

namespace {

// A whole number in decimal with an optional sign; false for anything else.
bool ParseNumber(const QString& Text, qint64& Number) {
    const QString Trimmed = Text.trimmed();
    // Twelve characters hold at most a sign and eleven digits, well inside qint64, so toLongLong
    // cannot overflow. Values past the 32-bit range are left for validate to refuse.
    if (Trimmed.isEmpty() || Trimmed.size() > 12) return false;
    for (qsizetype I = 0; I < Trimmed.size(); ++I) {
        const QChar C = Trimmed[I];
        // Only ASCII digits pass, because isDigit also accepts digits from other scripts.
        if (C.isDigit() && C.unicode() < 128) continue;
        // A sign is allowed only first and never alone: "+7" passes and "7-" fails. A lone sign is
        // handled by IsPartialNumber.
        if (I == 0 && (C == u'-' || C == u'+') && Trimmed.size() > 1) continue;
        return false;
    }
    bool Ok = false;
    Number = Trimmed.toLongLong(&Ok, 10);
    return Ok;
}

// The texts a user passes through while starting a number (empty, "-" or "+"). validate reports
// them as Intermediate so they can be typed past.
bool IsPartialNumber(const QString& Text) {
    const QString Trimmed = Text.trimmed();
    return Trimmed.isEmpty() || Trimmed == u"-" || Trimmed == u"+";
}

QString DefaultFolderPicker(QWidget* Owner, const QString& Caption, const QString& StartFolder) {
    // Returns an empty text when the user cancels.
    return QFileDialog::getExistingDirectory(Owner, Caption, StartFolder,
                                             QFileDialog::ShowDirsOnly);
}

// The folder the picker opens at for a selection: the selection without its trailing separator
// (the root keeps it), or, when it does not exist yet, its nearest existing parent. An empty
// selection opens at the user's home folder.
QString PickerStartFolder(const QString& Selection) {
    if (Selection.isEmpty()) return QDir::homePath();
    QString Path = QDir::cleanPath(QDir::fromNativeSeparators(Selection));
    // Climbs to the nearest existing folder: "C:/Data/New" with no New folder becomes "C:/Data".
    // It stops when a path is its own parent, as at a root.
    while (!Path.isEmpty() && !QFileInfo(Path).isDir()) {
        const QString Parent = QFileInfo(Path).path();
        if (Parent == Path) break;
        Path = Parent;
    }
    // A relative name climbs to "."; that, or no folder found at all, opens at home instead.
    if (Path.isEmpty() || Path == u"." || !QFileInfo(Path).isDir()) return QDir::homePath();
    return Path;
}

// The picker's answer as the folder edit shows it: an existing folder ends in a separator.
QString WithTrailingSeparator(const QString& Folder) {
    // Only an existing folder without a final "/" gets one, so "/home/u/out" becomes
    // "/home/u/out/", while "/" stays as it is.
    if (!Folder.endsWith(u'/') && QFileInfo(Folder).isDir()) return Folder + u'/';
    return Folder;
}

QLabel* AddLabel(QWidget* Parent, const char* Text, int Left, int Top) {
    auto* Label = new QLabel(QString::fromUtf8(Text), Parent);
    Label->move(Left, Top);
    Label->adjustSize();
    return Label;
}

}  // namespace

TFolderPicker& AdvancedParamsFolderPicker() {
    // Created on the first call. Assigning to the returned reference replaces the picker for every
    // later Browse.
    static TFolderPicker Picker = DefaultFolderPicker;
    return Picker;
}

TSpinEdit::TSpinEdit(int Lowest, int Highest, int NotANumber, QWidget* Parent)
    : QSpinBox(Parent), FNotANumber(NotANumber) {
    setRange(Lowest, Highest);
    // Text left out of range is corrected to the nearest bound rather than back to the last valid
    // value.
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setSingleStep(1);
}

int TSpinEdit::ValueOfText(const QString& Text) const {
    qint64 Number = 0;
    if (!ParseNumber(Text, Number)) Number = FNotANumber;
    // With bounds 1 to 10000 and NotANumber 1: "" gives 1, "20000" gives 10000, and "-5" gives 1.
    return static_cast<int>(std::clamp<qint64>(Number, minimum(), maximum()));
}

int TSpinEdit::Value() const {
    // Reads the text as it stands, so a number still being typed counts, clamped, before the spin
    // box commits it.
    return ValueOfText(cleanText());
}

QValidator::State TSpinEdit::validate(QString& Text, int&) const {
    // Returning Intermediate for partial or out-of-bounds numbers lets typing continue. For
    // example, "0" is allowed on the way to "05" when the lowest value is 1.
    if (IsPartialNumber(Text)) return QValidator::Intermediate;
    qint64 Number = 0;
    if (!ParseNumber(Text, Number) || Number < INT_MIN || Number > INT_MAX)
        return QValidator::Invalid;
    if (Number < minimum() || Number > maximum()) return QValidator::Intermediate;
    return QValidator::Acceptable;
}

void TSpinEdit::fixup(QString& Text) const {
    // Replaces out-of-range or unreadable text with the clamped value; "0" becomes "1" in the
    // sectors field.
    Text = QString::number(ValueOfText(Text));
}

int TSpinEdit::valueFromText(const QString& Text) const {
    // Routing through ValueOfText keeps QSpinBox's own value equal to what Value answers.
    return ValueOfText(Text);
}

TAdvancedParamsForm::TAdvancedParamsForm(QWidget* Parent) : QDialog(Parent) {
    // BuildControls must come first, because FormCreate fills the controls it creates.
    BuildControls();
    FormCreate();
}

TAdvancedParamsForm::~TAdvancedParamsForm() = default;

void TAdvancedParamsForm::BuildControls() {
    setWindowTitle(QStringLiteral("Advanced Parameters"));
    setFont(WizardFont());
    setFixedSize(492, 349);
    // Modal to the main window only, so that a help window opened from here stays usable.
    setWindowModality(Qt::WindowModal);

    auto* PanelBottom = new QWidget(this);
    PanelBottom->setGeometry(0, 311, 492, 38);
    ButtonOk = new QPushButton(QStringLiteral("&OK"), PanelBottom);
    ButtonOk->setGeometry(128, 8, 75, 23);
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("&Cancel"), PanelBottom);
    ButtonCancel->setGeometry(212, 8, 75, 23);
    ButtonHelp = new QPushButton(QStringLiteral("&Help"), PanelBottom);
    ButtonHelp->setGeometry(304, 8, 75, 23);

    PageControl = new QTabWidget(this);
    PageControl->setGeometry(0, 0, 492, 311);
    // The pages are created without a parent; addTab reparents them to the tab widget, which then
    // owns them.
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    PageControl->addTab(TabSheet1, QStringLiteral("Folders and Naming"));
    PageControl->addTab(TabSheet2, QStringLiteral("Drive Access"));

    AddLabel(TabSheet1, "Specify a target folder where the recovered files will be saved:", 8, 16);
    EditDestinationFolder = new QLineEdit(TabSheet1);
    EditDestinationFolder->setGeometry(24, 40, 281, 21);
    ButtonBrowse = new QPushButton(QStringLiteral("Browse..."), TabSheet1);
    ButtonBrowse->setGeometry(313, 40, 64, 21);
    AddLabel(TabSheet1, "File name prefix for recovered files:", 8, 80);
    EditFilenamePrefix = new QLineEdit(TabSheet1);
    EditFilenamePrefix->setGeometry(24, 96, 89, 21);
    // What else goes into the destination folder: below the prefix, as far from it as the prefix
    // is from the folder, lined up with the edits.
    CheckBoxSaveImage = new QCheckBox(
        QStringLiteral("Save an image of the drive in the destination folder"), TabSheet1);
    CheckBoxSaveImage->setGeometry(24, 136, 441, 17);

    AddLabel(TabSheet2, "Drive access settings:", 8, 16);
    AddLabel(TabSheet2, "Number of retry aptempts:", 24, 48);
    // An empty field reads as 0.
    EditRetryCount = new TSpinEdit(INT_MIN, MaxRetryCount, 0, TabSheet2);
    EditRetryCount->setGeometry(224, 40, 65, 22);
    AddLabel(TabSheet2, "Increase if your medium is physically damaged. ", 40, 64);
    AddLabel(TabSheet2, "Number of sectors to read at once:", 24, 96);
    EditSectorsToRead =
        new TSpinEdit(MinSectorsToRead, MaxSectorsToRead, MinSectorsToRead, TabSheet2);
    EditSectorsToRead->setGeometry(224, 87, 65, 22);
    AddLabel(TabSheet2, "Increase this number for better performance.", 48, 112);
    auto* Bevel1 = new QFrame(TabSheet2);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(11, 152, 465, 2);
    CheckBoxAdvancedMode = new QCheckBox(QStringLiteral("Advanced mode"), TabSheet2);
    CheckBoxAdvancedMode->setGeometry(24, 176, 225, 17);
    auto* Label8 = new QLabel(QStringLiteral("Allow editing of internal recovery script. Use this "
                                             "option if you know binary file format you wish to "
                                             "rescue. "),
                              TabSheet2);
    Label8->setWordWrap(true);
    // The height is at least 33, or taller when the text wrapped at width 257 needs more room.
    Label8->setGeometry(48, 192, 257, std::max(33, Label8->heightForWidth(257)));
    // Below the description of advanced mode, in the room the page has left.
    CheckBoxCutAtEnd = new QCheckBox(
        QStringLiteral("Cut files at their end where the format is known"), TabSheet2);
    CheckBoxCutAtEnd->setGeometry(24, 248, 441, 17);

    // The button row comes first, then the pages; within a page the order of the table.
    setTabOrder(ButtonOk, ButtonCancel);
    setTabOrder(ButtonCancel, ButtonHelp);
    setTabOrder(ButtonHelp, PageControl);
    setTabOrder(PageControl, EditDestinationFolder);
    setTabOrder(EditDestinationFolder, EditFilenamePrefix);
    setTabOrder(EditFilenamePrefix, ButtonBrowse);
    setTabOrder(ButtonBrowse, CheckBoxSaveImage);
    setTabOrder(CheckBoxSaveImage, EditRetryCount);
    setTabOrder(EditRetryCount, EditSectorsToRead);
    setTabOrder(EditSectorsToRead, CheckBoxAdvancedMode);
    setTabOrder(CheckBoxAdvancedMode, CheckBoxCutAtEnd);

    connect(ButtonOk, &QPushButton::clicked, this, &TAdvancedParamsForm::ButtonOkClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonHelp, &QPushButton::clicked, this, &TAdvancedParamsForm::ButtonHelpClick);
    connect(ButtonBrowse, &QPushButton::clicked, this, &TAdvancedParamsForm::ButtonBrowseClick);
    PageControl->setCurrentIndex(0);
}

void TAdvancedParamsForm::FormCreate() {
    EditDestinationFolder->setText(QString::fromLocal8Bit(RecoveryTargetFolder));
    EditFilenamePrefix->setText(QString::fromLocal8Bit(RecoveryFilenamePrefix));
    // setValue clamps to the range, so a stored value outside the bounds is shown as the nearest
    // bound.
    EditRetryCount->setValue(RecoveryRetryCount);
    EditSectorsToRead->setValue(RecoverySectorsToRead);
    CheckBoxAdvancedMode->setChecked(RecoveryAdvancedMode);
    CheckBoxCutAtEnd->setChecked(RecoveryCutAtEnd);
    CheckBoxSaveImage->setChecked(RecoverySaveImage);
}

void TAdvancedParamsForm::ButtonOkClick() {
    // The scan cannot save anything without a destination folder; say so here, where it can be
    // mended, rather than at the start of a scan.
    if (EditDestinationFolder->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Please enter the folder where the recovered files "
                                            "will be saved."));
        PageControl->setCurrentWidget(TabSheet1);
        EditDestinationFolder->setFocus();
        return;
    }
    // Written in the local 8-bit encoding that FormCreate reads with, so the text survives the
    // round trip.
    RecoveryTargetFolder = EditDestinationFolder->text().toLocal8Bit().toStdString();
    RecoveryFilenamePrefix = EditFilenamePrefix->text().toLocal8Bit().toStdString();
    // Value rather than value, so a number still being typed when OK is pressed is stored,
    // clamped.
    RecoveryRetryCount = EditRetryCount->Value();
    RecoverySectorsToRead = EditSectorsToRead->Value();
    RecoveryAdvancedMode = CheckBoxAdvancedMode->isChecked();
    RecoveryCutAtEnd = CheckBoxCutAtEnd->isChecked();
    RecoverySaveImage = CheckBoxSaveImage->isChecked();
    // Called only after every setting is stored; Cancel's reject leaves the settings untouched.
    accept();
}

void TAdvancedParamsForm::ButtonBrowseClick() {
    // When the field is empty, the last confirmed choice of this opening is the start folder, or
    // home after a cancel.
    if (!EditDestinationFolder->text().isEmpty()) FPickerSelection = EditDestinationFolder->text();
    const QString Chosen = AdvancedParamsFolderPicker()(this, QStringLiteral("Select Folder"),
                                                        PickerStartFolder(FPickerSelection));
    if (Chosen.isEmpty()) {
        // The field text is kept; clearing the selection makes the next Browse with an empty field
        // open at home.
        FPickerSelection.clear();
        return;
    }
    // The selection is stored with its separator, so it matches what the field shows.
    FPickerSelection = WithTrailingSeparator(Chosen);
    EditDestinationFolder->setText(FPickerSelection);
}

void TAdvancedParamsForm::ButtonHelpClick() {
    ShowHelpContents();
}
