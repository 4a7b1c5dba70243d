// The scan's display on a terminal: log lines on standard output, a live progress line on
// standard error when that is a terminal, the name-taken question on standard input when that
// is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/ScanEvents.h"

class ConsoleDisplay : public ScanEvents {
public:
    explicit ConsoleDisplay(uint32_t BytesPerSector);

    void Started(const ScanProgress& Start, const std::string& TargetFolder) override;
    void Progress(const ScanProgress& Now) override;
    void LogLine(const std::string& Line) override;
    void Ended(const ScanOutcome& Outcome) override;
    void WarnSameDrive(const std::string& Text) override;
    bool ConfirmOverwrite(const std::string& Text) override;

private:
    using Clock = std::chrono::steady_clock;

    const uint32_t BytesPerSector;
    const bool ProgressShown;  // standard error is a terminal
    const bool CanAsk;         // standard input is a terminal
    ScanProgress Last;
    bool LineDrawn = false;
    Clock::time_point StartTime;
    Clock::time_point NextDraw;

    void DrawProgress();
    void ClearProgress();
};
