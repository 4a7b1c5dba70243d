/*
 * Carries a scan that runs on another thread to the window and draws it there. The scan's calls
 * append an event to FEvents, or replace FProgress, under FLock, then PlanRedraw queues
 * PlannedRedraw onto the thread this object lives in. PlannedRedraw waits out the interval unless
 * a non-log event is waiting, and Flush takes the whole queue and draws it in order. Questions go
 * through Ask, which queues a dialog onto the window's thread and blocks the scan's thread on
 * FAnswered until the answer comes or Abandon is called.
 */
#include "ui/WizardScanDisplay.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <memory>

#include "ui/BusyAnimation.h"
#include "ui/Main.h"

WizardScanDisplay::WizardScanDisplay(TMainForm& Form, int IntervalMs)
    : FForm(Form), FIntervalMs(IntervalMs) {}

void WizardScanDisplay::Started(const ScanProgress& Start, const std::string& TargetFolder) {
    const std::lock_guard<std::mutex> Guard(FLock);
    FEvents.push_back({Event::Start, Start, TargetFolder, {}});
    PlanRedraw(true);
}

void WizardScanDisplay::Progress(const ScanProgress& Now) {
    const std::lock_guard<std::mutex> Guard(FLock);
    // Only the latest figures are kept between redraws. Progress is not an event, so it never
    // makes a redraw urgent.
    FProgress = Now;
    PlanRedraw(false);
}

void WizardScanDisplay::LogLine(const std::string& Line) {
    const std::lock_guard<std::mutex> Guard(FLock);
    FEvents.push_back({Event::Log, {}, Line, {}});
    PlanRedraw(false);
}

void WizardScanDisplay::Ended(const ScanOutcome& Outcome) {
    const std::lock_guard<std::mutex> Guard(FLock);
    FEvents.push_back({Event::End, {}, {}, Outcome});
    PlanRedraw(true);
}

void WizardScanDisplay::AccessRefused(const std::string& Problem) {
    const std::lock_guard<std::mutex> Guard(FLock);
    FEvents.push_back({Event::Refused, {}, Problem, {}});
    PlanRedraw(true);
}

void WizardScanDisplay::PlanRedraw(bool Urgent) {
    // A planned redraw may be waiting out the interval on a timer. An urgent event queues one more
    // PlannedRedraw, which sees that event and flushes at once instead of waiting.
    if (FRedrawPlanned && !Urgent) return;
    FRedrawPlanned = true;
    QMetaObject::invokeMethod(
        this, [this] { PlannedRedraw(); }, Qt::QueuedConnection);
}

void WizardScanDisplay::PlannedRedraw() {
    bool Urgent = false;
    {
        const std::lock_guard<std::mutex> Guard(FLock);
        // A Start, End or Refused event makes the redraw urgent. Log lines and progress alone wait
        // for the interval.
        for (const Event& E : FEvents) Urgent = Urgent || E.What != Event::Log;
    }
    // Coalesce: while the last redraw is recent, wait out the interval; the start and the
    // end of a scan are drawn at once.
    if (!Urgent && FClock.isValid() && FClock.elapsed() < FIntervalMs) {
        // With a 40 ms interval and 15 ms since the last Flush, the timer fires after 25 ms.
        // FClock is invalid until the first Flush, so the first redraw is never delayed.
        // FRedrawPlanned stays true during the wait, so further log lines add no calls.
        const int Left = FIntervalMs - static_cast<int>(FClock.elapsed());
        QTimer::singleShot(Left, this, [this] { PlannedRedraw(); });
        return;
    }
    Flush();
}

void WizardScanDisplay::ShowProgress(const ScanProgress& Figures) {
    SetLabelText(FForm.ProgressLabelCurSector, QString::number(Figures.CurrentSector));
    FForm.ProgressBar->setValue(Figures.Percent);
    SetLabelText(FForm.ProgressLabelFilesFound, QString::number(Figures.FilesFound));
    SetLabelText(FForm.ProgressLabelReadErrors, QString::number(Figures.ReadErrors));
    // The form's own state also keeps the count of files found, beside the label.
    FForm.FState.FFilesFound = Figures.FilesFound;
}

void WizardScanDisplay::Flush() {
    std::vector<Event> Events;
    std::optional<ScanProgress> Figures;
    {
        const std::lock_guard<std::mutex> Guard(FLock);
        // Taking the queue and the figures by swap leaves both empty for the scan's thread. The
        // drawing then happens outside the lock, so widgets and message boxes never hold up the
        // scan. Clearing FRedrawPlanned lets the next event plan a new redraw.
        Events.swap(FEvents);
        Figures.swap(FProgress);
        FRedrawPlanned = false;
    }
    ++FRedraws;
    // Restarts the interval that PlannedRedraw measures against.
    FClock.start();
    QStringList Lines;
    auto AppendLines = [&] {
        if (Lines.isEmpty()) return;
        // One append for all waiting lines keeps a scan that finds many files quick.
        FForm.ProgressMemoLog->appendPlainText(Lines.join(QLatin1Char('\n')));
        Lines.clear();
        QScrollBar* Bar = FForm.ProgressMemoLog->verticalScrollBar();
        Bar->setValue(Bar->maximum());
    };
    // Log lines are gathered until the next non-log event, so they stay in order with the start,
    // refusal and end.
    for (Event& E : Events) {
        switch (E.What) {
            case Event::Log:
                Lines.append(QString::fromLocal8Bit(E.Text));
                break;
            case Event::Start:
                AppendLines();
                FForm.ScanStarted(E.Figures, E.Text);
                break;
            case Event::Refused:
                AppendLines();
                QMessageBox::warning(&FForm, QStringLiteral("Cannot read the drive"),
                                     QString::fromLocal8Bit(E.Text));
                break;
            case Event::End:
                AppendLines();
                // The last figures are drawn before ScanEnded, so the end sees the final counts.
                // The reset keeps them from being drawn a second time after it.
                if (Figures) ShowProgress(*Figures);
                Figures.reset();
                FForm.ScanEnded(E.Outcome);
                break;
        }
    }
    AppendLines();
    if (Figures) ShowProgress(*Figures);
}

void WizardScanDisplay::Abandon() {
    const std::lock_guard<std::mutex> Guard(FLock);
    // Every Ask that is waiting wakes, finds FAbandoned set and returns its Default.
    FAbandoned = true;
    FAnswered.notify_all();
}

bool WizardScanDisplay::Ask(bool Default, std::function<bool()> Question) {
    // Shared with the window's side, which may run after this side stopped waiting.
    struct Answer {
        bool Given = false;
        bool Value = false;
    };
    // Held by both sides, so the lambda can still write the answer after Ask has returned on
    // Abandon.
    auto Reply = std::make_shared<Answer>();
    {
        const std::lock_guard<std::mutex> Guard(FLock);
        // Once abandoned, no dialog is queued at all.
        if (FAbandoned) return Default;
    }
    QMetaObject::invokeMethod(
        this,
        [this, Reply, Question] {
            Flush();  // the lines before the question are shown first
            const bool Value = Question();
            const std::lock_guard<std::mutex> Guard(FLock);
            Reply->Value = Value;
            Reply->Given = true;
            FAnswered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> Guard(FLock);
    // The predicate makes a wakeup meant for another Ask, or a spurious one, go back to waiting.
    FAnswered.wait(Guard, [&] { return Reply->Given || FAbandoned; });
    return Reply->Given ? Reply->Value : Default;
}

void WizardScanDisplay::WarnSameDrive(const std::string& Text) {
    // The box only informs the user: the answer is ignored, and Default true matches the lambda's
    // answer.
    Ask(true, [this, Text] {
        QMessageBox::warning(&FForm, QStringLiteral("Warning"), QString::fromLocal8Bit(Text));
        return true;
    });
}

bool WizardScanDisplay::ConfirmOverwrite(const std::string& Text) {
    return Ask(false, [this, Text] {
        return QMessageBox::question(&FForm, QStringLiteral("Confirm"),
                                     QString::fromLocal8Bit(Text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    });
}

WizardScanDisplay::UnfinishedScanChoice WizardScanDisplay::AskAboutUnfinishedScan(
    const std::string& Folder) {
    // Written on the window's thread before Ask hears the answer; kept alive for a window
    // that answers after an abandoned wait.
    auto Choice = std::make_shared<std::atomic<UnfinishedScanChoice>>(UnfinishedScanChoice::Cancel);
    Ask(false, [this, Folder, Choice] {
        QMessageBox Box(QMessageBox::Question, QStringLiteral("Unfinished scan"),
                        QStringLiteral("The folder \"%1\" holds an unfinished scan of this "
                                       "drive.\n\nContinue it from where it stopped, or start "
                                       "over from the first sector? Starting over keeps the "
                                       "files already recovered and numbers the new ones after "
                                       "them.")
                            .arg(QString::fromLocal8Bit(Folder)),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, &FForm);
        Box.button(QMessageBox::Yes)->setText(QStringLiteral("Continue"));
        Box.button(QMessageBox::No)->setText(QStringLiteral("Start over"));
        Box.setDefaultButton(QMessageBox::Yes);
        Box.setEscapeButton(QMessageBox::Cancel);
        // Yes (shown as Continue) gives Continue and No (Start over) gives StartOver. Anything
        // else, including Escape, gives Cancel.
        const int Answer = Box.exec();
        *Choice = Answer == QMessageBox::Yes  ? UnfinishedScanChoice::Continue
                  : Answer == QMessageBox::No ? UnfinishedScanChoice::StartOver
                                              : UnfinishedScanChoice::Cancel;
        return true;
    });
    // Stays Cancel, its first value, when the wait was abandoned before the window answered.
    return *Choice;
}

bool WizardScanDisplay::OfferNewScan(const std::string& Folder, const std::string& Reason) {
    return Ask(false, [this, Folder, Reason] {
        QMessageBox Box(QMessageBox::Question, QStringLiteral("Unfinished scan"),
                        QStringLiteral("The unfinished scan in the folder \"%1\" cannot be "
                                       "continued: %2.\n\nStart a new scan from the first "
                                       "sector? The files already recovered are kept, and the "
                                       "new ones are numbered after them.")
                            .arg(QString::fromLocal8Bit(Folder), QString::fromLocal8Bit(Reason)),
                        QMessageBox::Yes | QMessageBox::No, &FForm);
        // The box's default is No, so a new scan starts only when Yes is chosen.
        Box.setDefaultButton(QMessageBox::No);
        return Box.exec() == QMessageBox::Yes;
    });
}

void WizardScanDisplay::RefuseStart(const std::string& Problem) {
    // Default true, like WarnSameDrive: nothing is decided here, and the caller already knows the
    // start is refused.
    Ask(true, [this, Problem] {
        QMessageBox::warning(
            &FForm, QStringLiteral("Cannot start the recovery"),
            QStringLiteral("The recovery cannot start: %1.").arg(QString::fromLocal8Bit(Problem)));
        return true;
    });
}
