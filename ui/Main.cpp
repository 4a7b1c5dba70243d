// The wizard window's frame, its creation, the navigation between pages and CheckState.
// The pages are built in MainStartPage.cpp and MainProgressPage.cpp.
#include "ui/Main.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTreeWidget>

#include "app/DataFolders.h"
#include "app/Startup.h"
#include "app/Utils.h"
#include "app/WebSite.h"
#include "app/settings.h"
#include "drives/DriveMap.h"
#include "drives/IORoutines.h"
#include "ui/About.h"
#include "ui/AdvancedParams.h"
#include "ui/DriveGeometryCheck.h"
#include "ui/DriveListSurvey.h"
#include "ui/HelpViewer.h"
#include "ui/ShellUtils.h"
#include "ui/TypesPage.h"
#include "ui/WizardFont.h"
#include "ui/WizardScanDisplay.h"

// Pictures are compiled into the library; this makes sure they are registered before use.
// (The resource macro declares a function and must stand outside any namespace.)
static void InitPictures() {
    Q_INIT_RESOURCE(resources);
}

namespace {
// The stack of pages covers the part of the window right of the banner and above the button
// row; page coordinates count from its top-left corner.
constexpr QRect PageArea{135, 0, 449, 350};
}  // namespace

void SetLabelText(QLabel* Label, const QString& Text) {
    Label->setText(Text);
    Label->adjustSize();
}

TMainForm::TMainForm(DriveMap& Drives, QWidget* Parent) : QWidget(Parent), FDrives(Drives) {
    InitPictures();
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(584, 392);
    setFont(WizardFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setWindowIcon(QIcon(QStringLiteral(":/pictures/marrowind.png")));

    FDisplay = std::make_unique<WizardScanDisplay>(*this);
    FGeometryCheck = std::make_unique<DriveGeometryCheck>(
        FDrives.Grants(), [this](const DriveGeometryAnswer& Answer) { DriveChecked(Answer); });
    BuildFrame();
    BuildStartPage();
    TabSheetTypes = new QWidget;
    PageControlMain->insertWidget(PageTypes, TabSheetTypes);
    Types = new TypesPage(TabSheetTypes);
    BuildProgressPage();
    BuildFinishPage();
    connect(PageControlMain, &QStackedWidget::currentChanged, this, [this](int Index) {
        if (Index == PageStart) TabSheetStartShow();
    });
    FormCreate();
}

TMainForm::~TMainForm() {
    // A window that goes while its scan runs stops the scan and waits for it: the scan uses
    // the display, which goes with the window.
    if (FWorker.joinable()) {
        FStop.Request();
        FDisplay->Abandon();
        FWorker.join();
    }
}

void TMainForm::BuildFrame() {
    PanelLeft = new QWidget(this);
    PanelLeft->setGeometry(0, 0, 135, 350);
    Image1 = new QLabel(PanelLeft);
    Image1->setGeometry(0, 0, 135, 356);  // the panel cuts off the picture's lowest rows
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    PageControlMain = new QStackedWidget(this);
    PageControlMain->setGeometry(PageArea);
    PageControlMain->setFocusPolicy(Qt::NoFocus);

    Bevel3 = new QFrame(this);
    Bevel3->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Bevel3->setGeometry(0, 350, 584, 2);

    PanelBottom = new QWidget(this);
    PanelBottom->setGeometry(0, 352, 584, 40);
    auto MakeButton = [this](const QString& Caption, int Left, int Top) {
        auto* Button = new QPushButton(Caption, PanelBottom);
        Button->setGeometry(Left, Top, 81, 23);
        Button->setAutoDefault(false);
        return Button;
    };
    ButtonAbout = MakeButton(QStringLiteral("About"), 8, 9);
    LabelWebSite = new QLabel(QString::fromLatin1(MakerWebSiteName), PanelBottom);
    LabelWebSite->move(94, 15);
    LabelWebSite->adjustSize();
    LabelWebSite->setCursor(Qt::PointingHandCursor);
    LabelWebSite->setMouseTracking(true);
    // The window's face is the button colour, so its labels draw in the button text role.
    QPalette Blue = LabelWebSite->palette();
    Blue.setColor(QPalette::WindowText, Qt::blue);
    Blue.setColor(QPalette::ButtonText, Qt::blue);
    LabelWebSite->setPalette(Blue);
    LabelWebSite->installEventFilter(this);
    ButtonBack = MakeButton(QStringLiteral("< &Back"), 216, 10);
    ButtonNext = MakeButton(QStringLiteral("&Next >"), 304, 10);
    ButtonClose = MakeButton(QStringLiteral("&Close"), 400, 10);
    ButtonHelp = MakeButton(QStringLiteral("&Help"), 496, 10);
    setTabOrder(ButtonAbout, ButtonBack);
    setTabOrder(ButtonBack, ButtonNext);
    setTabOrder(ButtonNext, ButtonClose);
    setTabOrder(ButtonClose, ButtonHelp);

    connect(ButtonAbout, &QPushButton::clicked, this, &TMainForm::ButtonAboutClick);
    connect(ButtonBack, &QPushButton::clicked, this, &TMainForm::ButtonBackClick);
    connect(ButtonNext, &QPushButton::clicked, this, &TMainForm::ButtonNextClick);
    connect(ButtonClose, &QPushButton::clicked, this, &TMainForm::ButtonCloseClick);
    connect(ButtonHelp, &QPushButton::clicked, this, &TMainForm::ButtonHelpClick);
    // Esc works like the Close button, and only while that button is enabled.
    auto* Escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(Escape, &QShortcut::activated, this, [this] {
        if (ButtonClose->isEnabled()) ButtonClose->click();
    });
}

void TMainForm::FormCreate() {
    // The help pages sit with the program's other files.
    if (!ApplicationHelpFile.empty() && ApplicationHelpFile.front() != '/')
        ApplicationHelpFile = GetDataFolder() + ApplicationHelpFile;
    PageControlMain->setCurrentIndex(PageStart);
    // (No system "insert disk" boxes to suppress here: opening an empty drive just fails.)
    FillDrivesList();
    RefreshDestinationView();
    FState.FScanning = false;
    FState.FScanDone = false;
    setWindowTitle(QString::fromLocal8Bit(VersionProductName + " v. " + VersionProductVersion));
    Image1->setPixmap(QPixmap(QStringLiteral(":/pictures/banner.png")));
    Types->TypesCheckBoxShowAdvancedClick();
    Types->ReloadFileFormats();
    Types->TypesCheckBoxShowAdvanced()->setVisible(RecoveryAdvancedMode);
}

void TMainForm::RefreshDestinationView() {
    StartEditDestinationFolderView->setText(QString::fromLocal8Bit(RecoveryTargetFolder));
    StartEditDestinationFolderView->setCursorPosition(0);
}

void TMainForm::CheckState() {
    switch (PageControlMain->currentIndex()) {
        case PageStart:
            ButtonBack->setEnabled(false);
            ButtonNext->setEnabled(true);
            ButtonClose->setEnabled(true);
            break;
        case PageTypes:
            ButtonBack->setEnabled(true);
            ButtonNext->setEnabled(true);
            ButtonClose->setEnabled(true);
            break;
        case PageProgress:
            if (FState.FScanning) {
                ButtonBack->setEnabled(false);
                ButtonNext->setEnabled(false);
                ButtonClose->setEnabled(false);
                ProgressButtonStart->setEnabled(false);
                // A stop already asked for is not asked for again: the scan ends within
                // one read.
                ProgressButtonStop->setEnabled(!FState.FStopRequested);
            } else {
                ButtonBack->setEnabled(true);
                ButtonNext->setEnabled(FState.FScanDone);
                ButtonClose->setEnabled(true);
                ProgressButtonStart->setEnabled(true);
                ProgressButtonStop->setEnabled(false);
            }
            break;
        case PageFinish:
            ButtonBack->setEnabled(true);
            ButtonNext->setEnabled(false);
            ButtonClose->setEnabled(true);
            break;
        default:
            break;
    }

    // While the scan reads the drive it is not asked again here: on a failing disk that could
    // take as long as the scan's read. Otherwise it is asked off the window's thread, which
    // never waits for a drive.
    if (!FState.FScanning && FState.FDriveLetter != '?' && FState.FDriveLetter != 0) {
        const MappedDrive* Drive = FDrives.Find(FState.FDriveLetter);
        if (Drive != nullptr && Drive->Identity == FSelectedDriveIdentity) {
            FGeometryCheck->Check(*Drive);
        } else {
            // The letter no longer names the chosen drive.
            FCheckedIdentity = FSelectedDriveIdentity;
            FCheckedReady = false;
        }
    }
    ShowDriveStatus();
    SetLabelText(FinishLabel2, QString::number(FState.FFilesFound));
}

void TMainForm::DriveChecked(const DriveGeometryAnswer& Answer) {
    if (Answer.Identity != FSelectedDriveIdentity) return;  // another drive was chosen since
    FCheckedIdentity = Answer.Identity;
    FCheckedReady = Answer.Ready;
    FState.FGeometry = Answer.Geometry;
    if (PageControlMain->currentIndex() == PageProgress && !FState.FScanning)
        ProgressButtonStart->setEnabled(Answer.Ready);
    ShowDriveStatus();
}

void TMainForm::ShowDriveStatus() {
    if (FState.FDriveLetter == '?' || FState.FDriveLetter == 0) return;
    QString Status = QStringLiteral("Ready");
    if (!FState.FScanning) {
        // The last answer for this drive stands while it is checked again; before the first,
        // the drive cannot be scanned yet.
        const bool Answered = FCheckedIdentity == FSelectedDriveIdentity;
        if (!Answered)
            Status = QStringLiteral("Checking...");
        else if (!FCheckedReady)
            Status = QStringLiteral("Not ready");
        // Start is only seen, and set by CheckState, on the Progress page.
        if ((!Answered || !FCheckedReady) && PageControlMain->currentIndex() == PageProgress)
            ProgressButtonStart->setEnabled(false);
    }
    SetLabelText(ProgressLabelDestinationFolder, QString(QLatin1Char(FState.FDriveLetter)) +
                                                     QStringLiteral(":\\ (") + Status +
                                                     QLatin1Char(')'));
}

void TMainForm::ButtonNextClick() {
    if (!FState.FScanning && PageControlMain->currentIndex() < PageFinish)
        PageControlMain->setCurrentIndex(PageControlMain->currentIndex() + 1);
    CheckState();
}

void TMainForm::ButtonBackClick() {
    if (!FState.FScanning && PageControlMain->currentIndex() > PageStart)
        PageControlMain->setCurrentIndex(PageControlMain->currentIndex() - 1);
    CheckState();
}

void TMainForm::ButtonCloseClick() {
    close();
}

void TMainForm::ButtonHelpClick() {
    ShowHelpContents();
}

void TMainForm::ButtonAboutClick() {
    TAboutForm About(this);
    About.exec();
}

void TMainForm::StartButtonAdvParamsClick() {
    {
        TAdvancedParamsForm Params(this);
        Params.exec();
    }
    // Confirmed or not, show what the settings now hold.
    RefreshDestinationView();
    Types->TypesCheckBoxShowAdvanced()->setVisible(RecoveryAdvancedMode);
}

void TMainForm::LabelWebSiteClick() {
    ExecuteFile(MakerWebSiteAddress, "");
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    if (!FState.FScanning) {
        Event->accept();
        return;
    }
    // The scan uses this window until it has ended: the window closes when the scan's end
    // comes (ScanEnded), after the user agreed to stop it.
    Event->ignore();
    if (FCloseDeferred) return;  // already stopping in order to close
    const bool Stop = QMessageBox::question(
                          this, QStringLiteral("Confirm"),
                          QStringLiteral("A recovery is running. Stop it and close %1?")
                              .arg(QString::fromLatin1(ApplicationTitle)),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    if (!Stop) return;
    if (!FState.FScanning) {
        // The scan ended while the question was open.
        Event->accept();
        return;
    }
    FCloseDeferred = true;
    ProgressButtonStopClick();
}

void TMainForm::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    if (FShownOnce) return;
    FShownOnce = true;
    if (QScreen* Screen = screen()) {
        const QRect Area = Screen->availableGeometry();
        move(Area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    if (PageControlMain->currentIndex() == PageStart) TabSheetStartShow();
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == LabelWebSite) {
        QFont Face = LabelWebSite->font();
        switch (Event->type()) {
            case QEvent::MouseMove:
            case QEvent::Enter:
                Face.setUnderline(true);
                LabelWebSite->setFont(Face);
                break;
            case QEvent::Leave:
                Face.setUnderline(false);
                LabelWebSite->setFont(Face);
                break;
            case QEvent::MouseButtonRelease:
                if (static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton &&
                    LabelWebSite->rect().contains(
                        static_cast<QMouseEvent*>(Event)->position().toPoint()))
                    LabelWebSiteClick();
                return true;
            default:
                break;
        }
    } else if (StartListViewDrives && Watched == StartListViewDrives->viewport() &&
               Event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        // The press has already moved the focused row; the click then reads it.
        StartListViewDrivesClick();
    }
    return QWidget::eventFilter(Watched, Event);
}
