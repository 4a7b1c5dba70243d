// The scan's display on a terminal: log lines on standard output, a live progress line on
// standard error when that is a terminal, the name-taken question on standard input when that
// is a terminal. A stop request (Ctrl-C) reaches the scan through Pump.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

#include "engine/RecoveryScan.h"

// Set by the signal handler; Pump hands it to the scan.
extern volatile std::sig_atomic_t StopSignalled;

class ConsoleDisplay : public ScanDisplay {
public:
    explicit ConsoleDisplay(ScanState& State);

    void SetStartEnabled(bool) override {}
    void SetStopEnabled(bool) override {}
    void ShowReadErrors(int32_t Count) override { ReadErrors = Count; }
    void ShowTotalSectors(uint64_t Total) override { TotalSectors = Total; }
    void ShowStatus(const std::string&) override {}
    void SetAnimation(bool Running) override;
    void ShowCurrentSector(uint64_t Sector) override { CurrentSector = Sector; }
    void SetProgress(int Percent) override { ProgressPercent = Percent; }
    void ShowFilesFound(int32_t Count) override { FilesFound = Count; }
    void AppendLog(const std::string& Line) override;
    void Pump() override;
    void CheckState() override {}
    void WarnSameDrive(const std::string& Text) override;
    bool ConfirmOverwrite(const std::string& Text) override;

    const std::string& LastLogLine() const { return LastLine; }
    bool SameDriveRefused() const { return Refused; }

private:
    using Clock = std::chrono::steady_clock;

    ScanState& State;
    const bool ProgressShown;  // standard error is a terminal
    const bool CanAsk;         // standard input is a terminal
    uint64_t TotalSectors = 0;
    uint64_t CurrentSector = 0;
    int ProgressPercent = 0;
    int32_t FilesFound = 0;
    int32_t ReadErrors = 0;
    std::string LastLine;
    bool Refused = false;
    bool LineDrawn = false;
    uint32_t PumpsSinceClock = 0;
    Clock::time_point Started;
    Clock::time_point NextDraw;

    void DrawProgress();
    void ClearProgress();
};
