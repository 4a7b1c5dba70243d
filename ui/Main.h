// The wizard window: banner, four pages (Start, file types, Progress, Finish) shown one at a
// time, and the button row. Controls keep fixed places; the pages change only with Back/Next.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "catalogue/HeaderDetector.h"
#include "drives/IORoutines.h"
#include "engine/RecoveryScan.h"

class BusyAnimation;
class DriveGeometryCheck;
class DriveListSurvey;
class DriveMap;
struct DriveGeometryAnswer;
struct DriveSurveyAnswer;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TypesPage;
class WizardScanDisplay;

// The selected drive and the scan's flags, shared by the drive list, the scan and the pages.
struct ScanState {
    char FDriveLetter = 0;
    uint8_t FDriveNumber = 0;
    TDriveGeometry FGeometry;  // as the last check of the selected drive answered
    bool FScanning = false;    // from the Start click until the scan's end is drawn
    bool FStopRequested = false;
    bool FScanDone = false;
    int32_t FFilesFound = 0;
};

// Byte count with the user's thousands separator and no decimals; "not available" below 0.
QString FormatSize(int64_t Size);

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // A window on the drives of Drives, which the application made and which outlives the
    // window; the window uses it on its own thread only.
    explicit TMainForm(DriveMap& Drives, QWidget* Parent = nullptr);
    ~TMainForm() override;

    // The selected drive and the scan's flags, shared by the drive list, the scan and the pages.
    ScanState FState;

    // Page indexes of PageControlMain.
    enum { PageStart = 0, PageTypes = 1, PageProgress = 2, PageFinish = 3 };

    // The frame.
    QWidget* PanelLeft = nullptr;
    QLabel* Image1 = nullptr;
    QFrame* Bevel3 = nullptr;
    QWidget* PanelBottom = nullptr;
    QPushButton* ButtonAbout = nullptr;
    QLabel* LabelWebSite = nullptr;
    QPushButton* ButtonBack = nullptr;
    QPushButton* ButtonNext = nullptr;
    QPushButton* ButtonClose = nullptr;
    QPushButton* ButtonHelp = nullptr;
    QStackedWidget* PageControlMain = nullptr;
    QWidget* TabSheetStart = nullptr;
    QWidget* TabSheetTypes = nullptr;
    QWidget* TabSheetProgress = nullptr;
    QWidget* TabSheetFinish = nullptr;

    // Start page.
    QLabel* StartLabel1 = nullptr;
    QPushButton* StartButtonRescan = nullptr;
    QTreeWidget* StartListViewDrives = nullptr;
    QLabel* StartLabel2 = nullptr;
    QLineEdit* StartEditDestinationFolderView = nullptr;
    QPushButton* StartButtonAdvParams = nullptr;
    QLabel* StartLabel3 = nullptr;

    // File types page.
    TypesPage* Types = nullptr;

    // Progress page.
    QLabel* ProgressLabel1 = nullptr;
    QLabel* ProgressLabelDestinationFolder = nullptr;
    BusyAnimation* ProgressAnimate = nullptr;
    QLabel* ProgressLabel2 = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* ProgressButtonStart = nullptr;
    QPushButton* ProgressButtonStop = nullptr;
    QLabel* ProgressLabel3 = nullptr;
    QLabel* ProgressLabelCurSector = nullptr;
    QLabel* ProgressLabel4 = nullptr;
    QLabel* ProgressLabelFilesFound = nullptr;
    QLabel* ProgressLabel5 = nullptr;
    QLabel* ProgressLabelReadErrors = nullptr;
    QFrame* Bevel2 = nullptr;
    QLabel* ProgressLabel35 = nullptr;
    QLabel* ProgressLabelTotalSectors = nullptr;
    QLabel* LabelSt = nullptr;
    QLabel* LabelStatus = nullptr;
    QLabel* ProgressLabel6 = nullptr;
    QPlainTextEdit* ProgressMemoLog = nullptr;
    QLabel* ProgressLabel7 = nullptr;

    // Finish page.
    QLabel* FinishLabel1 = nullptr;
    QLabel* FinishLabel2 = nullptr;
    // How the last scan ended, when it did not simply finish: stopped, failed, or with
    // sectors that could not be read. Empty and hidden otherwise.
    QLabel* FinishLabelEnding = nullptr;
    QPushButton* FinishButtonExplore = nullptr;
    QFrame* FinishBevel1 = nullptr;
    QLabel* FinishLabel4 = nullptr;
    QPushButton* FinishButtonFeedback = nullptr;
    QLabel* FinishLabel5 = nullptr;

    // Sets the wizard's buttons for the current page and refreshes the drive status and the
    // files-found count. Outside a scan the selected drive is checked anew off the window's
    // thread; the status shows the last answer for that drive meanwhile, and before the first
    // one says "Checking..." with Start off.
    void CheckState();

    // The drive list. Rows appear at once with what the drive map knows and the status
    // "Checking..."; each drive's survey runs off the window's thread and fills its row in
    // when it answers. A drive whose survey takes longer than SurveyPatienceMs shows
    // "Not ready" until it answers.
    void FillDrivesList();
    static constexpr int SurveyPatienceMs = 3000;
    // How many drive surveys are still running.
    int SurveysRunning() const;
    // Makes the drive behind Letter the selected one (its row focused and selected) and keeps
    // it so across Back and Next; no change when no drive has that letter.
    void SelectDrive(char Letter);
    void StartListViewDrivesClick();
    void TabSheetStartShow();
    // Attaches a disk image under a free letter and refills the list; false (with a
    // message box) when the image cannot be attached.
    bool StartAddDiskImage(const QString& Path);

    // Starts a scan of the selected drive on a worker thread; returns at once. The window
    // goes on handling its events; ScanStarted and ScanEnded come when the scan's start and
    // end are drawn.
    void StartRecovery();
    // The scan's start and end, on the window's thread.
    void ScanStarted(const ScanProgress& Start, const std::string& TargetFolder);
    void ScanEnded(const ScanOutcome& Outcome);
    // True from the Start click until the worker thread of the scan has ended.
    bool ScanRunning() const { return FWorker.joinable(); }

    // Handlers.
    void ButtonNextClick();
    void ButtonBackClick();
    void ButtonCloseClick();
    void ButtonHelpClick();
    void ButtonAboutClick();
    void StartButtonAdvParamsClick();
    void StartButtonRescanClick();
    void LabelWebSiteClick();
    void ProgressButtonStartClick();
    void ProgressButtonStopClick();
    void FinishButtonExploreClick();
    void FinishButtonFeedbackClick();

    // At most how often a running scan redraws the page (40 ms unless changed), and how many
    // times it did so since the window was made.
    void SetScanRedrawInterval(int Milliseconds);
    int ScanRedrawCount() const;

    // How many names in a row a scan's name search may find taken before it asks.
    void SetNameSearchLimit(int32_t Limit) { FNameSearchLimit = Limit; }

    // True while a close of the window waits for the running scan to end.
    bool CloseDeferred() const { return FCloseDeferred; }

protected:
    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FormCreate();
    void BuildFrame();
    void BuildStartPage();
    void BuildProgressPage();
    void BuildFinishPage();
    void ShowDriveListMenu(const QPoint& Pos);
    void DriveSurveyed(const DriveSurveyAnswer& Answer);
    void DriveChecked(const DriveGeometryAnswer& Answer);
    // The selected drive's status on the Progress page, from the last check's answer.
    void ShowDriveStatus();
    void SurveyTookTooLong();
    // The row of the selected drive while its letter still names the same drive; else null.
    QTreeWidgetItem* SelectedDriveRow() const;
    void ShowEnding(const ScanOutcome& Outcome);
    void RefreshDestinationView();
    void KeepSelectionAfterRefill();

    // The drive map's identity of the selected drive: after a Rescan its letter must still
    // name this drive for the selection to stay.
    std::string FSelectedDriveIdentity;
    DriveMap& FDrives;
    std::unique_ptr<DriveGeometryCheck> FGeometryCheck;
    // The identity of the drive the last check answered for, and whether it answered.
    std::string FCheckedIdentity;
    bool FCheckedReady = false;
    std::unique_ptr<WizardScanDisplay> FDisplay;
    std::unique_ptr<DriveListSurvey> FSurvey;
    QTimer* FSurveyPatience = nullptr;
    // The running scan: its detector, stop request and thread.
    std::unique_ptr<HeaderDetector> FDetector;
    StopRequest FStop;
    std::thread FWorker;
    int32_t FNameSearchLimit = DefaultNameSearchLimit;
    bool FCloseDeferred = false;
    bool FShownOnce = false;
};

// Sets a label's text and fits the label to it (labels here size themselves to their text).
void SetLabelText(QLabel* Label, const QString& Text);
