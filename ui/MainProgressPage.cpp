// The Progress page (start, stop and watch a scan) and the Finish page.
#include <QBitmap>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>

#include "app/WebSite.h"
#include "app/settings.h"
#include "catalogue/FileTypes.h"
#include "drives/DriveMap.h"
#include "drives/SourceAccess.h"
#include "ui/BusyAnimation.h"
#include "ui/Main.h"
#include "ui/ShellUtils.h"
#include "ui/WizardOnePass.h"
#include "ui/WizardScanDisplay.h"

namespace {
// The glyphs are drawn on magenta, which stands for transparent.
QIcon Glyph(const QString& Resource) {
    QPixmap Picture(Resource);
    // Only pixels of exactly the colour (255, 0, 255) become transparent in the mask. Any other
    // shade, even a near one, stays opaque.
    Picture.setMask(Picture.createMaskFromColor(QColor(255, 0, 255)));
    return QIcon(Picture);
}

// Places a label at a fixed spot and sizes it to its first text. A later change of text needs
// SetLabelText or adjustSize to refit it. Bold copies the label's own font with only the weight
// changed.
QLabel* AddLabel(QWidget* Page, const QString& Text, int Left, int Top, bool Bold = false) {
    auto* Label = new QLabel(Text, Page);
    if (Bold) {
        QFont Face = Label->font();
        Face.setBold(true);
        Label->setFont(Face);
    }
    Label->move(Left, Top);
    Label->adjustSize();
    return Label;
}

QFrame* AddBevel(QWidget* Page, QFrame::Shape Shape, const QRect& Place) {
    auto* Bevel = new QFrame(Page);
    Bevel->setFrameStyle(Shape | QFrame::Sunken);
    Bevel->setGeometry(Place);
    return Bevel;
}

QPushButton* AddButton(QWidget* Page, const QString& Caption, const QRect& Place) {
    auto* Button = new QPushButton(Caption, Page);
    Button->setGeometry(Place);
    Button->setAutoDefault(false);
    return Button;
}

// "1 sector", "3 sectors".
QString Count(uint64_t Number, const char* One, const char* Many) {
    // Only a Number of exactly 1 takes the singular: 0 gives "0 sectors", 1 gives "1 sector", 2
    // gives "2 files".
    return QStringLiteral("%1 %2").arg(Number).arg(QLatin1String(Number == 1 ? One : Many));
}

// Why a scan failed, in a few words; the scan gives them, this is for a scan that did not.
QString FatalReason(const ScanOutcome& Outcome) {
    // Outcome.Reason is in the local 8-bit encoding. An empty one is replaced so that the
    // sentences built from it always have words after the colon.
    return Outcome.Reason.empty() ? QStringLiteral("an unexpected error")
                                  : QString::fromLocal8Bit(Outcome.Reason);
}

// What the Finish page says about a scan's end beyond the count of files; empty for a scan
// that finished and read every sector.
QString EndingText(const ScanOutcome& Outcome) {
    QString Text;
    // The switch picks the first sentence, and the unreadable-sector sentence below is added for
    // any ending. For example, Finished with no unreadable sectors gives empty text, and ScanEnded
    // then hides the label.
    switch (Outcome.Ending) {
        case ScanEnding::Finished:
            if (Outcome.UnreadableSectors > 0)
                Text = QStringLiteral("The scan reached the end of the drive.");
            break;
        case ScanEnding::Cancelled:
            // SameDriveRefused tells apart a scan refused at its start, because the destination
            // folder is on the scanned drive, from one that was stopped.
            Text = Outcome.SameDriveRefused
                       ? QStringLiteral(
                             "The scan did not run: the destination folder is on "
                             "the drive to be scanned.")
                       : QStringLiteral("The scan was stopped before the end of the drive.");
            break;
        case ScanEnding::Fatal:
            Text = QStringLiteral("The scan failed: %1.").arg(FatalReason(Outcome));
            break;
        case ScanEnding::NotStarted:
            break;
    }
    // Worked example: Finished, 3 unreadable sectors and 2 files holding them gives "The scan
    // reached the end of the drive. 3 sectors could not be read and were written as zeros into 2
    // files." With no such files it ends "no recovered file holds them", and with one sector "it"
    // and "was" are used.
    if (Outcome.UnreadableSectors > 0) {
        const size_t Files = Outcome.FilesWithUnreadableSectors.size();
        const QString Sectors = Count(Outcome.UnreadableSectors, "sector", "sectors");
        Text += QLatin1Char(' ');
        if (Files == 0)
            Text += QStringLiteral("%1 could not be read; no recovered file holds %2.")
                        .arg(Sectors, Outcome.UnreadableSectors == 1 ? QStringLiteral("it")
                                                                     : QStringLiteral("them"));
        else
            Text += QStringLiteral("%1 could not be read and %2 written as zeros into %3.")
                        .arg(Sectors,
                             Outcome.UnreadableSectors == 1 ? QStringLiteral("was")
                                                            : QStringLiteral("were"),
                             Count(Files, "file", "files"));
    }
    return Text;
}
}  // namespace

void TMainForm::BuildProgressPage() {
    TabSheetProgress = new QWidget;
    // The page lands at index PageProgress only if the Start and Types pages were inserted before
    // it. QStackedWidget appends a widget whose index is past the end.
    PageControlMain->insertWidget(PageProgress, TabSheetProgress);
    QWidget* Page = TabSheetProgress;

    ProgressLabel1 = AddLabel(Page, QStringLiteral("Drive:"), 8, 16);
    ProgressLabelDestinationFolder = AddLabel(Page, QStringLiteral("?:\\"), 48, 16, true);
    // The animation stays hidden until ScanStarted shows and starts it. ScanEnded stops and hides
    // it again.
    ProgressAnimate =
        new BusyAnimation(QPixmap(QStringLiteral(":/pictures/search_anim.png")), 32, Page);
    ProgressAnimate->move(416, 16);
    ProgressAnimate->hide();
    ProgressLabel2 = AddLabel(Page, QStringLiteral("Recovery progress:"), 8, 48);

    ProgressBar = new QProgressBar(Page);
    ProgressBar->setGeometry(8, 64, 425, 20);
    // The bar runs from 0 to 100, and ScanEnded puts it back to 0 when a scan ends.
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);

    ProgressButtonStart = AddButton(Page, QStringLiteral("Start"), QRect(280, 88, 73, 22));
    ProgressButtonStart->setIcon(Glyph(QStringLiteral(":/pictures/glyph_start.png")));
    ProgressButtonStop = AddButton(Page, QStringLiteral("Stop"), QRect(360, 88, 73, 22));
    ProgressButtonStop->setIcon(Glyph(QStringLiteral(":/pictures/glyph_stop.png")));
    // Stop stays off until a scan's start is drawn. ScanStarted turns it on, and ScanEnded or a
    // Stop click turns it off again.
    ProgressButtonStop->setEnabled(false);
    connect(ProgressButtonStart, &QPushButton::clicked, this, &TMainForm::ProgressButtonStartClick);
    connect(ProgressButtonStop, &QPushButton::clicked, this, &TMainForm::ProgressButtonStopClick);

    ProgressLabel3 = AddLabel(Page, QStringLiteral("Current sector:"), 24, 116);
    ProgressLabelCurSector = AddLabel(Page, QStringLiteral("1"), 104, 116);
    ProgressLabel4 = AddLabel(Page, QStringLiteral("Files found:"), 24, 132);
    ProgressLabelFilesFound = AddLabel(Page, QStringLiteral("0"), 104, 132);
    ProgressLabel5 = AddLabel(Page, QStringLiteral("Read Errors:"), 24, 148);
    ProgressLabelReadErrors = AddLabel(Page, QStringLiteral("0"), 104, 148);
    Bevel2 = AddBevel(Page, QFrame::VLine, QRect(177, 114, 2, 50));
    ProgressLabel35 = AddLabel(Page, QStringLiteral("Total sectors:"), 184, 116);
    ProgressLabelTotalSectors = AddLabel(Page, QStringLiteral("0"), 256, 116);
    LabelSt = AddLabel(Page, QStringLiteral("Status:"), 184, 148);
    // "Idle" is the text between scans. ScanStarted sets "Busy" or "Stopping...", the Stop click
    // sets "Stopping...", and ScanEnded sets "Idle" back.
    LabelStatus = AddLabel(Page, QStringLiteral("Idle"), 240, 148);
    ProgressLabel6 = AddLabel(Page, QStringLiteral("Recovery log:"), 8, 168);

    ProgressMemoLog = new QPlainTextEdit(Page);
    ProgressMemoLog->setGeometry(8, 184, 425, 129);
    ProgressMemoLog->setReadOnly(true);
    ProgressMemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ProgressMemoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette Face = ProgressMemoLog->palette();
    // The log's background takes the button colour, so the read-only log does not look like a
    // field to type in.
    Face.setColor(QPalette::Base, Face.color(QPalette::Button));
    ProgressMemoLog->setPalette(Face);

    ProgressLabel7 = AddLabel(
        Page, QStringLiteral("Click Start and wait. Then, click Next to view recovered files."), 8,
        320);

    // Tab goes from the log to Stop and then to Start.
    setTabOrder(ProgressMemoLog, ProgressButtonStop);
    setTabOrder(ProgressButtonStop, ProgressButtonStart);
}

void TMainForm::BuildFinishPage() {
    TabSheetFinish = new QWidget;
    // As with the Progress page, index PageFinish holds only when the three earlier pages were
    // inserted first.
    PageControlMain->insertWidget(PageFinish, TabSheetFinish);
    QWidget* Page = TabSheetFinish;

    FinishLabel1 = AddLabel(Page, QStringLiteral("You have recovered files:"), 8, 16);
    FinishLabel2 = AddLabel(Page, QStringLiteral("#"), 144, 16, true);
    FinishButtonExplore =
        AddButton(Page, QStringLiteral("Explore Recovered Files"), QRect(32, 40, 153, 25));
    // The label is word-wrapped into a fixed 425 by 45 box. It stays hidden until ScanEnded gives
    // it non-empty text.
    FinishLabelEnding = new QLabel(Page);
    FinishLabelEnding->setWordWrap(true);
    FinishLabelEnding->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FinishLabelEnding->setGeometry(8, 72, 425, 45);
    FinishLabelEnding->hide();
    FinishBevel1 = AddBevel(Page, QFrame::HLine, QRect(2, 124, 438, 2));
    FinishLabel4 = new QLabel(
        QStringLiteral("We appreciate if you write one-two lines about the files you have "
                       "recovered. We post this information on our web site for others people "
                       "view."),
        Page);
    FinishLabel4->setWordWrap(true);
    FinishLabel4->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FinishLabel4->setGeometry(8, 136, 417, 41);
    FinishButtonFeedback =
        AddButton(Page, QStringLiteral("Send your feedback to us!"), QRect(32, 184, 153, 25));
    FinishLabel5 = AddLabel(Page,
                            QStringLiteral("The button above opens our web site, %1.")
                                .arg(QString::fromLatin1(MakerWebSiteName)),
                            48, 224);
    setTabOrder(FinishButtonExplore, FinishButtonFeedback);

    connect(FinishButtonExplore, &QPushButton::clicked, this, &TMainForm::FinishButtonExploreClick);
    connect(FinishButtonFeedback, &QPushButton::clicked, this,
            &TMainForm::FinishButtonFeedbackClick);
}

void TMainForm::StartRecovery() {
    // The thread stays joinable until ScanEnded joins it. So a second Start before that does
    // nothing, even after the scan's work is done.
    if (FWorker.joinable()) return;  // one scan at a time
    ScanJob Job;
    Job.DriveLetter = FState.FDriveLetter;
    // The scan's thread gets a copy of the drive's entry and never looks at the map.
    if (const MappedDrive* Drive = FDrives.Find(FState.FDriveLetter)) Job.Drive = *Drive;
    Job.Grants = FDrives.Grants();
    // The scan gets a detector of its own: the catalogue stays the window's to edit.
    TFormatsList Empty;
    // FDetector keeps the detector alive for the whole scan. With no DataStorage it is made from
    // an empty list of formats.
    FDetector = std::make_unique<HeaderDetector>(DataStorage ? DataStorage->Formats : Empty,
                                                 RecoveryCutAtEnd);
    Job.Detector = FDetector.get();
    // The settings are read into the job here on the window's thread. The lambda below captures
    // Job by value, so a change of settings during the scan does not reach it.
    Job.Settings.TargetFolder = RecoveryTargetFolder;
    Job.Settings.RetryCount = RecoveryRetryCount;
    Job.Settings.SectorsToRead = RecoverySectorsToRead;
    Job.Settings.CutAtEnd = RecoveryCutAtEnd;
    Job.Settings.NameSearchLimit = FNameSearchLimit;
    // What the report, the resume state and the image need, taken here, on the window's thread.
    WizardPass Pass;
    Pass.SourcePath = Job.Drive.Path;
    if (DataStorage) {
        Pass.CatalogueFile = DataStorage->FileName;
        Pass.CatalogueSha1 = CatalogueDigest(*DataStorage);
    }
    Pass.CommandLine =
        QCoreApplication::arguments().join(QLatin1Char(' ')).toLocal8Bit().toStdString();
    Pass.SaveImage = RecoverySaveImage;
    // Clearing the stop request and its flag before the thread starts keeps a stop of the previous
    // scan from ending this one. FScanning is set here, so Stop clicks count from the Start click
    // on.
    FStop.Clear();
    FState.FStopRequested = false;
    FState.FScanning = true;
    // Job and Pass are copied into the thread. This is captured for FDisplay and FStop, which the
    // thread uses until ScanEnded joins it.
    FWorker = std::thread([this, Job, Pass, Grants = FDrives.Grants()] {
        // A device the user may not open is opened through UDisks2 here, off the window's
        // thread: polkit may ask for the password for as long as the user takes.
        std::string Problem;
        // When access cannot be gained, the scan never runs. The display gets the problem and a
        // default-built outcome, and the thread ends without calling RunWizardPass.
        if (!GainDriveAccess(Job.Drive, *Grants, Problem)) {
            FDisplay->AccessRefused(Problem);
            FDisplay->Ended(ScanOutcome{});
            return;
        }
        RunWizardPass(Job, Pass, *FDisplay, FStop);
    });
}

void TMainForm::ScanStarted(const ScanProgress& Start, const std::string& TargetFolder) {
    // The setting keeps the '/' the scan added; it is what is saved at exit.
    RecoveryTargetFolder = TargetFolder;
    ProgressButtonStart->setEnabled(false);
    // Since FScanning is set at the click, the user may click Stop before this event arrives. In
    // that case Stop stays off and the status says "Stopping..." rather than "Busy".
    ProgressButtonStop->setEnabled(!FState.FStopRequested);
    SetLabelText(ProgressLabelReadErrors, QStringLiteral("0"));
    SetLabelText(ProgressLabelTotalSectors, QString::number(Start.TotalSectors));
    FState.FFilesFound = 0;
    // CheckState runs after the count is reset, so the files-found label starts the new scan at 0.
    CheckState();
    SetLabelText(LabelStatus,
                 FState.FStopRequested ? QStringLiteral("Stopping...") : QStringLiteral("Busy"));
    ProgressAnimate->show();
    ProgressAnimate->Start();
}

void TMainForm::ScanEnded(const ScanOutcome& Outcome) {
    if (FWorker.joinable()) FWorker.join();  // the scan's last call was this event
    // The detector is freed only after the join, since the worker thread uses it through the raw
    // pointer in Job.Detector.
    FDetector.reset();
    FState.FScanning = false;
    // For a NotStarted outcome the Progress page controls and the Finish text keep what they
    // showed, and FScanDone is not set.
    if (Outcome.Ending != ScanEnding::NotStarted) {
        SetLabelText(LabelStatus, QStringLiteral("Idle"));
        ProgressAnimate->Stop();
        ProgressAnimate->hide();
        ProgressButtonStart->setEnabled(true);
        ProgressButtonStop->setEnabled(false);
        ProgressBar->setValue(0);
        SetLabelText(ProgressLabelCurSector, QStringLiteral("0"));
        // FilesFound and FScanDone carry the result over to the Finish page.
        FState.FFilesFound = Outcome.FilesFound;
        FState.FScanDone = true;
        const QString Ending = EndingText(Outcome);
        FinishLabelEnding->setText(Ending);
        FinishLabelEnding->setVisible(!Ending.isEmpty());
    }
    // This is reset for every outcome, so the next scan's ScanStarted does not start with
    // "Stopping...".
    FState.FStopRequested = false;
    if (FCloseDeferred) {
        // The user chose to stop the scan and close the window: the program ends now.
        FCloseDeferred = false;
        // close() runs closeEvent again, now with FCloseDeferred already false and the worker
        // joined. The return skips CheckState and the failure box.
        close();
        return;
    }
    // The drive label now says whether the drive can still be read.
    CheckState();
    if (Outcome.Ending == ScanEnding::Fatal) {
        // Said in a box as well: the user may be looking at another window by now.
        const QString Saved = Outcome.Files.empty()
                                  ? QStringLiteral("No files were saved.")
                                  : QStringLiteral("Files saved: %1, in the folder \"%2\".")
                                        .arg(Outcome.Files.size())
                                        .arg(QString::fromLocal8Bit(Outcome.TargetFolder));
        QMessageBox::critical(this, QStringLiteral("Recovery failed"),
                              QStringLiteral("The recovery could not be completed: %1.\n\n%2")
                                  .arg(FatalReason(Outcome), Saved));
    }
}

void TMainForm::SetScanRedrawInterval(int Milliseconds) {
    // Forwards to the scan display, which limits how often a running scan redraws. FDisplay is
    // used without a check, so it must already exist.
    FDisplay->SetInterval(Milliseconds);
}

int TMainForm::ScanRedrawCount() const {
    return FDisplay->RedrawCount();
}

void TMainForm::ProgressButtonStartClick() {
    StartRecovery();
}

void TMainForm::ProgressButtonStopClick() {
    // A click outside a scan is ignored. FStop.Request asks the worker to stop. FStopRequested
    // lets ScanStarted see a stop that came before the start was drawn.
    if (!FState.FScanning) return;
    FState.FStopRequested = true;
    FStop.Request();
    // The scan ends before its next read; until then the page says it is on its way.
    ProgressButtonStop->setEnabled(false);
    SetLabelText(LabelStatus, QStringLiteral("Stopping..."));
}

void TMainForm::FinishButtonExploreClick() {
    // Opens the destination folder, which ScanStarted last set to what the scan used.
    ExecuteFile("explorer.exe", RecoveryTargetFolder);
}

void TMainForm::FinishButtonFeedbackClick() {
    // The feedback page is the site address followed by the feedback path, opened with no
    // arguments.
    ExecuteFile(std::string(MakerWebSiteAddress) + MakerFeedbackPath, "");
}
