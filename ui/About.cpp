// The About box: the program's name, version and description from the version strings, and
// links to the maker's web site and support address.
#include "ui/About.h"

#include <QFrame>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <cstdint>
#include <vector>

#include "app/Utils.h"
#include "app/VersionInfo.h"
#include "app/WebSite.h"
#include "ui/HelpViewer.h"
#include "ui/ShellUtils.h"
#include "ui/WizardFont.h"

namespace {

// The maker's copyright notice, from the program's version block where the build put it.
QString CopyrightNotice() {
    // The block is read from the running program's own file, whose path is the folder text
    // followed directly by the base name.
    const std::string Program = GetExeFolder() + GetExeBaseName();
    const uint32_t Size = GetFileVersionInfoSize(Program);
    if (Size == 0) return {};
    std::vector<uint8_t> Block(Size);
    if (!GetFileVersionInfo(Program, Size, Block.data())) return {};
    const void* Value = nullptr;
    uint32_t Length = 0;
    // On success Value points into Block, so Text must be used before Block is freed on return. A
    // block without this one entry also gives an empty notice.
    if (!VerQueryValue(Block.data(), Size, "\\StringFileInfo\\040904E4\\LegalCopyright", &Value,
                       &Length))
        return {};
    const auto* Text = static_cast<const char*>(Value);
    while (Length > 0 && Text[Length - 1] == '\0') --Length;
    return QString::fromLocal8Bit(Text, static_cast<qsizetype>(Length));
}

// Places the label at Left, Top and sizes it to its text; the parent owns it, so callers may
// discard the returned pointer.
QLabel* AddLabel(QWidget* Parent, const QString& Text, int Left, int Top) {
    auto* Label = new QLabel(Text, Parent);
    Label->move(Left, Top);
    Label->adjustSize();
    return Label;
}

// The program icon: the one the window's owner (or the application) shows, else the picture
// built into the program.
QPixmap ProgramIcon(const QWidget* Form) {
    const QIcon WindowIcon = Form->windowIcon();
    if (!WindowIcon.isNull()) {
        // Asks for a 64 by 64 picture to fill the icon label's 64 by 64 box; a null result falls
        // through to the built-in picture.
        const QPixmap Picture = WindowIcon.pixmap(64, 64);
        if (!Picture.isNull()) return Picture;
    }
    return QPixmap(QStringLiteral(":/pictures/marrowind.png"));
}

}  // namespace

// The text is coloured blue through the WindowText palette role, which QLabel draws its text with.
// Mouse tracking delivers move events with no button held, so the underline appears on hover.
TLinkLabel::TLinkLabel(const QString& Text, QWidget* Parent) : QLabel(Text, Parent) {
    QPalette Colours = palette();
    Colours.setColor(QPalette::WindowText, Qt::blue);
    setPalette(Colours);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
}

void TLinkLabel::SetUnderline(bool On) {
    QFont Underlined = font();
    // Returns early when the font already has that state, so each of the many move events does not
    // call setFont again.
    if (Underlined.underline() == On) return;
    Underlined.setUnderline(On);
    setFont(Underlined);
}

void TLinkLabel::mouseMoveEvent(QMouseEvent* Event) {
    SetUnderline(true);
    QLabel::mouseMoveEvent(Event);
}

void TLinkLabel::leaveEvent(QEvent* Event) {
    SetUnderline(false);
    QLabel::leaveEvent(Event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event) {
    QLabel::mouseReleaseEvent(Event);
    // Only a left button released inside the label emits Clicked, so pressing on the link and
    // dragging off it does nothing.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        emit Clicked();
}

// BuildControls must run first, because FormCreate writes into the labels it creates.
TAboutForm::TAboutForm(QWidget* Parent) : QDialog(Parent) {
    BuildControls();
    FormCreate();
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::BuildControls() {
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(WizardFont());
    setFixedSize(409, 265);
    // Modal to the main window only, so that a help window opened from here stays usable.
    setWindowModality(Qt::WindowModal);

    PanelMain = new QFrame(this);
    PanelMain->setGeometry(8, 8, 281, 249);
    PanelMain->setFrameShape(QFrame::Box);
    PanelMain->setFrameShadow(QFrame::Sunken);

    IconImageProgram = new QLabel(PanelMain);
    IconImageProgram->setGeometry(16, 16, 64, 64);
    IconImageProgram->setAttribute(Qt::WA_TranslucentBackground);
    // Hidden until FormCreate has set its picture.
    IconImageProgram->hide();

    // The name and version value start empty; FormCreate fills them and resizes them, since
    // AddLabel sized them to empty text.
    LabelProgramName = AddLabel(PanelMain, QString(), 88, 24);
    LabelVersion = AddLabel(PanelMain, QStringLiteral("Version: "), 88, 40);
    LabelProgramVersion = AddLabel(PanelMain, QString(), 136, 40);
    LabelProgramDescription = new QLabel(PanelMain);
    LabelProgramDescription->setGeometry(88, 64, 185, 33);
    LabelProgramDescription->setWordWrap(true);
    LabelProgramDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    AddLabel(PanelMain, QStringLiteral("Web:"), 16, 96);
    // The link shows the site name, but a click opens MakerWebSiteAddress.
    LabelUrl = new TLinkLabel(QString::fromUtf8(MakerWebSiteName), PanelMain);
    LabelUrl->move(56, 96);
    LabelUrl->adjustSize();
    AddLabel(PanelMain, QStringLiteral("E-mail:"), 16, 112);
    LabelEmail = new TLinkLabel(QString::fromUtf8(MakerSupportEmail), PanelMain);
    LabelEmail->move(56, 112);
    LabelEmail->adjustSize();

    // The notice is read once, when the box is built.
    LabelCopyright = new QLabel(CopyrightNotice(), PanelMain);
    LabelCopyright->setGeometry(16, 136, 213, 26);
    LabelCopyright->setWordWrap(true);
    LabelCopyright->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Enter and Esc both close the box: OK is the default button, and Esc closes any dialog.
    ButtonOK = new QPushButton(QStringLiteral("OK"), this);
    ButtonOK->setGeometry(303, 8, 97, 25);
    ButtonOK->setDefault(true);
    ButtonHelp = new QPushButton(QStringLiteral("Help"), this);
    ButtonHelp->setGeometry(303, 232, 97, 25);
    setTabOrder(ButtonOK, ButtonHelp);

    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonHelp, &QPushButton::clicked, this, &TAboutForm::ButtonHelpClick);
    connect(LabelUrl, &TLinkLabel::Clicked, this, &TAboutForm::LabelUrlClick);
    connect(LabelEmail, &TLinkLabel::Clicked, this, &TAboutForm::LabelEmailClick);
}

void TAboutForm::FormCreate() {
    // For example, product version "1.2" and build "345" give "1.2 (Build: 345)".
    LabelProgramVersion->setText(QString::fromLocal8Bit(VersionProductVersion) +
                                 QStringLiteral(" (Build: ") +
                                 QString::fromLocal8Bit(VersionBuild) + u')');
    LabelProgramVersion->adjustSize();
    LabelProgramName->setText(QString::fromLocal8Bit(VersionProductName));
    LabelProgramName->adjustSize();
    // The description keeps its fixed box and wraps inside it, so it is not resized like the other
    // labels.
    LabelProgramDescription->setText(QString::fromLocal8Bit(VersionFileDescription));
    const QPixmap Icon = ProgramIcon(this);
    // A null picture leaves the icon label empty, but it is still shown.
    if (!Icon.isNull()) IconImageProgram->setPixmap(Icon);
    IconImageProgram->show();
}

void TAboutForm::LabelUrlClick() {
    ExecuteFile(MakerWebSiteAddress, std::string());
}

void TAboutForm::LabelEmailClick() {
    // The "mailto:" prefix makes the shell treat the support address as a mail link.
    ExecuteFile(std::string("mailto:") + MakerSupportEmail, std::string());
}

void TAboutForm::ButtonHelpClick() {
    ShowHelpContents();
}
