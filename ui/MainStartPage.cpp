// The Start page: the list of drives, the selected drive, the destination folder view.
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include "app/settings.h"
#include "drives/DriveMap.h"
#include "drives/FileUtils.h"
#include "ui/DriveListSurvey.h"
#include "ui/Main.h"

namespace {
// ColumnCount is the number of columns, five, and sizes the width table and the column loops.
enum DriveColumn { ColDrive, ColType, ColTotalSpace, ColSerial, ColStatus, ColumnCount };

// The hourglass and the suspended redraw of the list, undone on every way out.
class BusyListUpdate {
public:
    // Sets a busy cursor and frozen redraw for a scope. The destructor undoes both however the
    // scope is left, and copying is deleted so they are undone exactly once.
    explicit BusyListUpdate(QWidget* List) : FList(List) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        FList->setUpdatesEnabled(false);
    }
    ~BusyListUpdate() {
        FList->setUpdatesEnabled(true);
        QApplication::restoreOverrideCursor();
    }
    BusyListUpdate(const BusyListUpdate&) = delete;
    BusyListUpdate& operator=(const BusyListUpdate&) = delete;

private:
    QWidget* FList;
};

// The status of a drive whose survey has not answered yet.
const QString CheckingStatus = QStringLiteral("Checking...");

// Device path, model, mount points, and what stands between the user and reading the device
// (known once its survey has answered).
void SetDriveToolTip(QTreeWidgetItem* Row, const MappedDrive& Drive,
                     const std::string& AccessNote) {
    // The lines come in order: path, model if any, one "Mounted on" line per mount point, then the
    // access note if any. The same text goes on every column, so it shows wherever the row is
    // hovered.
    QStringList Lines;
    Lines << QString::fromLocal8Bit(Drive.Path);
    if (!Drive.Model.empty()) Lines << QString::fromLocal8Bit(Drive.Model);
    for (const std::string& Mount : Drive.MountPoints)
        Lines << QStringLiteral("Mounted on ") + QString::fromLocal8Bit(Mount);
    if (!AccessNote.empty()) Lines << QString::fromLocal8Bit(AccessNote);
    const QString Tip = Lines.join(QLatin1Char('\n'));
    for (int Column = 0; Column < ColumnCount; ++Column) Row->setToolTip(Column, Tip);
}

// The drive map's identity of the drive a row was made for.
std::string RowIdentity(const QTreeWidgetItem* Row) {
    // The identity is kept as user data in the Drive column. It tells a row's drive apart from
    // another drive that now has the same letter.
    return Row->data(ColDrive, Qt::UserRole).toString().toStdString();
}
}  // namespace

QString FormatSize(int64_t Size) {
    // Any negative size means unknown. Otherwise the digits are grouped by the current locale; for
    // example, 1048576 shows as "1,048,576" in an English locale.
    if (Size < 0) return QStringLiteral("not available");
    return QLocale().toString(static_cast<qlonglong>(Size));
}

void TMainForm::BuildStartPage() {
    TabSheetStart = new QWidget;
    // Inserted at index 0, ahead of the other pages.
    PageControlMain->insertWidget(PageStart, TabSheetStart);

    StartLabel1 = new QLabel(
        QStringLiteral(
            "Select the drive letter of your card reader, digital device or hard drive:"),
        TabSheetStart);
    StartLabel1->move(8, 16);
    StartLabel1->adjustSize();

    StartButtonRescan = new QPushButton(QStringLiteral("Rescan"), TabSheetStart);
    StartButtonRescan->setGeometry(376, 13, 57, 21);
    StartButtonRescan->setAutoDefault(false);
    connect(StartButtonRescan, &QPushButton::clicked, this, &TMainForm::StartButtonRescanClick);

    StartListViewDrives = new QTreeWidget(TabSheetStart);
    StartListViewDrives->setGeometry(8, 40, 425, 113);
    StartListViewDrives->setColumnCount(ColumnCount);
    StartListViewDrives->setHeaderLabels({QStringLiteral("Drive"), QStringLiteral("Type"),
                                          QStringLiteral("Total Space"), QStringLiteral("S/N"),
                                          QStringLiteral("Status")});
    // The five widths total 400, within the 425-pixel-wide list.
    const int Widths[ColumnCount] = {90, 70, 100, 70, 70};
    for (int Column = 0; Column < ColumnCount; ++Column)
        StartListViewDrives->setColumnWidth(Column, Widths[Column]);
    StartListViewDrives->headerItem()->setTextAlignment(ColTotalSpace,
                                                        Qt::AlignRight | Qt::AlignVCenter);
    // Headers cannot be clicked or moved and sorting is off, so rows keep the drive map's order
    // and columns keep the DriveColumn order.
    StartListViewDrives->header()->setSectionsClickable(false);
    StartListViewDrives->header()->setSectionsMovable(false);
    StartListViewDrives->header()->setStretchLastSection(false);
    StartListViewDrives->setRootIsDecorated(false);
    StartListViewDrives->setItemsExpandable(false);
    StartListViewDrives->setUniformRowHeights(true);
    StartListViewDrives->setSortingEnabled(false);
    StartListViewDrives->setSelectionMode(QAbstractItemView::SingleSelection);
    StartListViewDrives->setSelectionBehavior(QAbstractItemView::SelectRows);
    StartListViewDrives->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StartListViewDrives->setAllColumnsShowFocus(true);
    // The selection stays as visible when the list loses the focus.
    QPalette Keep = StartListViewDrives->palette();
    Keep.setColor(QPalette::Inactive, QPalette::Highlight,
                  Keep.color(QPalette::Active, QPalette::Highlight));
    Keep.setColor(QPalette::Inactive, QPalette::HighlightedText,
                  Keep.color(QPalette::Active, QPalette::HighlightedText));
    StartListViewDrives->setPalette(Keep);
    // Events on the list's viewport pass through this window's eventFilter before the list gets
    // them.
    StartListViewDrives->viewport()->installEventFilter(this);
    StartListViewDrives->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StartListViewDrives, &QWidget::customContextMenuRequested, this,
            &TMainForm::ShowDriveListMenu);

    StartLabel2 =
        new QLabel(QStringLiteral("Save the recovered files to this folder:"), TabSheetStart);
    StartLabel2->move(8, 168);
    StartLabel2->adjustSize();

    StartEditDestinationFolderView = new QLineEdit(TabSheetStart);
    // The folder line is frameless, read-only and unfocusable, with a button-coloured base and
    // shadow-coloured text. So it reads like a label while still holding a long path on one line.
    StartEditDestinationFolderView->setGeometry(24, 184, 409, 14);
    StartEditDestinationFolderView->setReadOnly(true);
    StartEditDestinationFolderView->setFrame(false);
    StartEditDestinationFolderView->setFocusPolicy(Qt::NoFocus);
    StartEditDestinationFolderView->setTextMargins(0, 0, 0, 0);
    StartEditDestinationFolderView->setContentsMargins(0, 0, 0, 0);
    QPalette View = StartEditDestinationFolderView->palette();
    View.setColor(QPalette::Base, View.color(QPalette::Button));
    View.setColor(QPalette::Text, View.color(QPalette::Shadow));
    StartEditDestinationFolderView->setPalette(View);

    StartButtonAdvParams = new QPushButton(QStringLiteral("Advanced Parameters..."), TabSheetStart);
    StartButtonAdvParams->setGeometry(288, 200, 145, 23);
    StartButtonAdvParams->setAutoDefault(false);
    connect(StartButtonAdvParams, &QPushButton::clicked, this,
            &TMainForm::StartButtonAdvParamsClick);

    StartLabel3 = new QLabel(QStringLiteral("Click Next to continue..."), TabSheetStart);
    StartLabel3->move(8, 240);
    StartLabel3->adjustSize();
}

void TMainForm::FillDrivesList() {
    // The survey and the patience timer are made on the first fill and reused by later fills. Each
    // survey's answer comes back through DriveSurveyed.
    if (!FSurvey) {
        FSurvey = std::make_unique<DriveListSurvey>(
            FDrives.Grants(), [this](const DriveSurveyAnswer& Answer) { DriveSurveyed(Answer); });
        FSurveyPatience = new QTimer(this);
        FSurveyPatience->setSingleShot(true);
        connect(FSurveyPatience, &QTimer::timeout, this, &TMainForm::SurveyTookTooLong);
    }
    BusyListUpdate Busy(StartListViewDrives);
    // Clearing deletes every row. An answer from an earlier fill's survey then finds a row only if
    // this fill made one for the same letter and identity.
    StartListViewDrives->clear();
    // Devices come and go; every fill looks at the machine afresh. The drive map knows the
    // letters, types and paths without reading a drive; the rest waits for each survey.
    FDrives.Refresh();
    for (const MappedDrive& Drive : FDrives.Drives()) {
        auto* Row = new QTreeWidgetItem(StartListViewDrives);
        Row->setText(ColDrive, QString(QLatin1Char(Drive.Letter)));
        // The identity goes with the row so that a later answer or selection can tell whether the
        // letter still names the same drive.
        Row->setData(ColDrive, Qt::UserRole, QString::fromStdString(Drive.Identity));
        Row->setText(ColType, QString::fromLocal8Bit(DriveTypeName(MappedDriveType(Drive))));
        Row->setTextAlignment(ColTotalSpace, Qt::AlignRight | Qt::AlignVCenter);
        Row->setText(ColStatus, CheckingStatus);
        SetDriveToolTip(Row, Drive, std::string());
        FSurvey->Survey(Drive);
    }
    // This runs after the rows exist, so the selected drive can be focused again on its new row.
    KeepSelectionAfterRefill();
    // start() restarts a timer that is already running, so each fill gives its rows the full
    // SurveyPatienceMs.
    FSurveyPatience->start(SurveyPatienceMs);
}

int TMainForm::SurveysRunning() const {
    return FSurvey ? FSurvey->Running() : 0;
}

void TMainForm::DriveSurveyed(const DriveSurveyAnswer& Answer) {
    QTreeWidgetItem* Row = nullptr;
    // A row matches on the first character of its Drive cell and on its identity. The first
    // character is the letter whether or not a volume label follows it.
    for (int I = 0; I < StartListViewDrives->topLevelItemCount() && !Row; ++I) {
        QTreeWidgetItem* Candidate = StartListViewDrives->topLevelItem(I);
        if (Candidate->text(ColDrive).startsWith(QLatin1Char(Answer.Letter)) &&
            RowIdentity(Candidate) == Answer.Identity)
            Row = Candidate;
    }
    const MappedDrive* Drive = FDrives.Find(Answer.Letter);
    // The answer is also dropped when the map now gives its letter to another drive.
    if (!Row || !Drive || Drive->Identity != Answer.Identity) return;  // a list filled since
    const TViewDriveParams& Params = Answer.Params;
    QString Cell{QLatin1Char(Answer.Letter)};
    if (!Params.VolumeLabel.empty())
        Cell +=
            QStringLiteral(" (") + QString::fromLocal8Bit(Params.VolumeLabel) + QLatin1Char(')');
    Row->setText(ColDrive, Cell);
    Row->setText(ColType, QString::fromLocal8Bit(Params.TypeName));
    Row->setText(ColTotalSpace, FormatSize(Params.TotalSpace));
    // The serial shows as eight upper-case hex digits with leading zeros; for example, 0x1a2b
    // gives "00001A2B".
    Row->setText(ColSerial,
                 QStringLiteral("%1").arg(Params.SerialNumber, 8, 16, QLatin1Char('0')).toUpper());
    // A late answer overwrites the "Not ready" that SurveyTookTooLong may have set.
    Row->setText(ColStatus, Params.Ready ? QStringLiteral("Ready") : QStringLiteral("No media"));
    SetDriveToolTip(Row, *Drive, Answer.AccessNote);
}

void TMainForm::SurveyTookTooLong() {
    // A drive that takes this long to answer cannot be used now; its row fills in if it ever
    // answers.
    for (int I = 0; I < StartListViewDrives->topLevelItemCount(); ++I) {
        QTreeWidgetItem* Row = StartListViewDrives->topLevelItem(I);
        // Rows that already answered keep their status; only rows still showing CheckingStatus
        // change.
        if (Row->text(ColStatus) == CheckingStatus)
            Row->setText(ColStatus, QStringLiteral("Not ready"));
    }
}

QTreeWidgetItem* TMainForm::SelectedDriveRow() const {
    // A letter outside 'A' to 'Z', such as '?' after a cleared selection, never has a row.
    if (FState.FDriveLetter < 'A' || FState.FDriveLetter > 'Z') return nullptr;
    // Letters stay with their drives, so a drive still present has its row under the same
    // letter; a letter that now names nothing (or, once all letters were used, another drive)
    // has no row.
    const MappedDrive* Drive = FDrives.Find(FState.FDriveLetter);
    if (Drive == nullptr || Drive->Identity != FSelectedDriveIdentity) return nullptr;
    for (int I = 0; I < StartListViewDrives->topLevelItemCount(); ++I) {
        QTreeWidgetItem* Row = StartListViewDrives->topLevelItem(I);
        if (Row->text(ColDrive).startsWith(QLatin1Char(FState.FDriveLetter))) return Row;
    }
    return nullptr;
}

void TMainForm::KeepSelectionAfterRefill() {
    if (FState.FDriveLetter < 'A' || FState.FDriveLetter > 'Z') return;
    // A selected drive that is gone is no longer selected, exactly as when no row is focused.
    QTreeWidgetItem* Kept = SelectedDriveRow();
    StartListViewDrives->setCurrentItem(Kept);
    if (Kept) Kept->setSelected(true);
    // On the Start page the focused row decides, as on a click. On other pages a kept drive stays
    // selected as is, and a drive that is gone is cleared to '?' with no identity.
    if (PageControlMain->currentIndex() == PageStart) {
        StartListViewDrivesClick();
    } else if (!Kept) {
        FState.FDriveLetter = '?';
        FState.FDriveNumber = 0;
        FSelectedDriveIdentity.clear();
    }
}

void TMainForm::StartButtonRescanClick() {
    FillDrivesList();
}

void TMainForm::StartListViewDrivesClick() {
    // The selection is cleared first, so a list with no focused row or an empty Drive cell leaves
    // no drive selected.
    FState.FDriveLetter = '?';
    FState.FDriveNumber = 0;
    // The focused row decides, not the selected one.
    if (QTreeWidgetItem* Focused = StartListViewDrives->currentItem()) {
        const QString Cell = Focused->text(ColDrive);
        if (!Cell.isEmpty()) FState.FDriveLetter = Cell.at(0).toLatin1();
    }
    const MappedDrive* Drive = FDrives.Find(FState.FDriveLetter);
    FSelectedDriveIdentity = Drive ? Drive->Identity : std::string();
    if (FState.FDriveLetter >= 'A' && FState.FDriveLetter <= 'Z') {
        // Drive numbers count from 1: 'A' is 1 and 'E' is 5, while 0 means none.
        FState.FDriveNumber = static_cast<uint8_t>(FState.FDriveLetter - 'A' + 1);
        // Back is off on the Start page either way. Next is on only when a letter from 'A' to 'Z'
        // was found.
        ButtonBack->setEnabled(false);
        ButtonNext->setEnabled(true);
        ButtonClose->setEnabled(true);
    } else {
        FState.FDriveNumber = 0;
        ButtonBack->setEnabled(false);
        ButtonNext->setEnabled(false);
        ButtonClose->setEnabled(true);
    }
}

void TMainForm::TabSheetStartShow() {
    StartListViewDrives->setFocus();
    // The drive the user chose (a click, the command line, Add Disk Image) stays chosen when
    // the page comes back; the first drive is chosen only when there is none.
    QTreeWidgetItem* Row = SelectedDriveRow();
    // With no kept drive, the first row is chosen. On an empty list none is, and the click handler
    // below then turns Next off.
    if (!Row) Row = StartListViewDrives->topLevelItem(0);
    if (Row) {
        StartListViewDrives->setCurrentItem(Row);
        Row->setSelected(true);
    }
    StartListViewDrivesClick();
}

void TMainForm::SelectDrive(char Letter) {
    const MappedDrive* Drive = FDrives.Find(Letter);
    if (!Drive) return;
    FState.FDriveLetter = Drive->Letter;
    FState.FDriveNumber = static_cast<uint8_t>(Drive->Letter - 'A' + 1);
    FSelectedDriveIdentity = Drive->Identity;
    // On another page the choice is only stored. TabSheetStartShow finds it through
    // SelectedDriveRow when the Start page comes back.
    if (PageControlMain->currentIndex() == PageStart) TabSheetStartShow();
}

bool TMainForm::StartAddDiskImage(const QString& Path) {
    std::string Error;
    const char Letter = FDrives.Attach(Path.toLocal8Bit().toStdString(), 512, Error);
    // A letter of 0 from Attach means the image was not attached, and Error says why.
    if (Letter == 0) {
        QMessageBox::warning(this, QStringLiteral("Add Disk Image"),
                             QStringLiteral("Cannot add the disk image \"%1\": %2")
                                 .arg(Path, QString::fromLocal8Bit(Error)));
        return false;
    }
    // The list is refilled before SelectDrive so that the new letter has a row to focus.
    FillDrivesList();
    SelectDrive(Letter);
    return true;
}

void TMainForm::ShowDriveListMenu(const QPoint& Pos) {
    QMenu Menu(this);
    QAction* Add = Menu.addAction(QStringLiteral("Add Disk Image..."));
    // exec returns null when the menu is dismissed, so only choosing the entry goes on to the file
    // dialog.
    if (Menu.exec(StartListViewDrives->viewport()->mapToGlobal(Pos)) != Add) return;
    const QString Path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Add Disk Image"), QString(),
        QStringLiteral("Disk images (*.img *.dd *.raw *.bin *.iso *.E01);;All files (*)"));
    // An empty path means the file dialog was cancelled, and nothing is attached.
    if (!Path.isEmpty()) StartAddDiskImage(Path);
}
