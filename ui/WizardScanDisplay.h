// The wizard's side of a scan that runs on a worker thread. The scan's events are queued and
// carried to the window's thread, where they are drawn in the order they came, at most about
// 25 times a second; the two questions are asked on the window's thread while the scan waits.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/ScanEvents.h"

class TMainForm;

class WizardScanDisplay : public QObject, public ScanEvents {
public:
    explicit WizardScanDisplay(TMainForm& Form, int IntervalMs = 40);

    // Window's thread: draws everything that is waiting, now.
    void Flush();
    // How many times waiting events were drawn (for the curious and the tests).
    int RedrawCount() const { return FRedraws; }
    void SetInterval(int IntervalMs) { FIntervalMs = IntervalMs; }
    // The window goes away: questions asked from now on are answered at once (OK, No).
    void Abandon();

    // The scan's thread.
    void Started(const ScanProgress& Start, const std::string& TargetFolder) override;
    void Progress(const ScanProgress& Now) override;
    void LogLine(const std::string& Line) override;
    void Ended(const ScanOutcome& Outcome) override;
    void WarnSameDrive(const std::string& Text) override;
    bool ConfirmOverwrite(const std::string& Text) override;
    // The drive could not be opened for the scan (before it started): Problem says why and
    // what else the user can do.
    void AccessRefused(const std::string& Problem);

    // Before the scan, on its thread, which waits for the answer.
    enum class UnfinishedScanChoice { Continue, StartOver, Cancel };
    // Folder holds an unfinished scan of this drive that can be continued.
    UnfinishedScanChoice AskAboutUnfinishedScan(const std::string& Folder);
    // Folder holds an unfinished scan that cannot be continued, for Reason: true when the user
    // starts a new scan instead.
    bool OfferNewScan(const std::string& Folder, const std::string& Reason);
    // The scan cannot start, for Problem; said in a box.
    void RefuseStart(const std::string& Problem);

private:
    struct Event {
        enum Kind { Start, Log, End, Refused } What;
        ScanProgress Figures;
        std::string Text;  // the log line, or the destination folder
        ScanOutcome Outcome;
    };

    TMainForm& FForm;
    int FIntervalMs;
    QElapsedTimer FClock;  // since the last redraw
    int FRedraws = 0;

    std::mutex FLock;  // guards the members below
    std::vector<Event> FEvents;
    std::optional<ScanProgress> FProgress;
    bool FRedrawPlanned = false;
    bool FAbandoned = false;
    std::condition_variable FAnswered;

    // Scan's thread, FLock held: makes sure a redraw is on its way.
    void PlanRedraw(bool Urgent);
    void PlannedRedraw();
    void ShowProgress(const ScanProgress& Figures);
    // Runs Question on the window's thread and waits for its answer, or for Abandon.
    bool Ask(bool Default, std::function<bool()> Question);
};
