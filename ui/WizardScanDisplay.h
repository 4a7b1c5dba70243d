// The wizard's side of the scan's display: it keeps the per-sector values the scan reports and
// draws them, and lets the window process its events, at most once per interval, so that the
// scan is not slowed by a redraw for every sector. Everything else is shown at once.
#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "engine/RecoveryScan.h"

class TMainForm;

class WizardScanDisplay : public ScanDisplay {
public:
    explicit WizardScanDisplay(TMainForm& Form, int IntervalMs = 30);

    // Call before a scan: the first pump then redraws and processes events at once.
    void Begin();
    // Draws every value that is waiting.
    void Flush();
    // How many times the window has processed its events through Pump (for the curious).
    int PumpCount() const { return FPumps; }
    void SetInterval(int IntervalMs) { FIntervalMs = IntervalMs; }

    void SetStartEnabled(bool Enabled) override;
    void SetStopEnabled(bool Enabled) override;
    void ShowReadErrors(int32_t Count) override;
    void ShowTotalSectors(uint64_t Total) override;
    void ShowStatus(const std::string& Word) override;
    void SetAnimation(bool Running) override;
    void ShowCurrentSector(uint64_t Sector) override;
    void SetProgress(int Percent) override;
    void ShowFilesFound(int32_t Count) override;
    void AppendLog(const std::string& Line) override;
    void Pump() override;
    void CheckState() override;
    void WarnSameDrive(const std::string& Text) override;
    bool ConfirmOverwrite(const std::string& Text) override;

private:
    TMainForm& FForm;
    int FIntervalMs;
    QElapsedTimer FClock;
    int FPumps = 0;
    std::optional<uint64_t> FCurrentSector;
    std::optional<int> FPercent;
    std::optional<int32_t> FFilesFound;
    std::optional<int32_t> FReadErrors;
    QStringList FPendingLog;
};
