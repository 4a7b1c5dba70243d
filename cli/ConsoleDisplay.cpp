#include "cli/ConsoleDisplay.h"

#include <unistd.h>

#include <cstdio>

volatile std::sig_atomic_t StopSignalled = 0;

namespace {

// How often the progress line is redrawn, and how many pumps pass between looks at the clock.
constexpr std::chrono::milliseconds RedrawInterval(250);
constexpr uint32_t PumpsPerClockLook = 1024;

}  // namespace

ConsoleDisplay::ConsoleDisplay(ScanState& State)
    : State(State), ProgressShown(isatty(STDERR_FILENO) == 1), CanAsk(isatty(STDIN_FILENO) == 1) {}

void ConsoleDisplay::SetAnimation(bool Running) {
    if (Running) {
        Started = Clock::now();
        NextDraw = Started;
    } else {
        ClearProgress();
    }
}

void ConsoleDisplay::AppendLog(const std::string& Line) {
    ClearProgress();
    LastLine = Line;
    std::fwrite(Line.data(), 1, Line.size(), stdout);
    std::fputc('\n', stdout);
    if (ProgressShown) std::fflush(stdout);
}

void ConsoleDisplay::Pump() {
    if (StopSignalled) State.FStopRequested = true;
    if (!ProgressShown || ++PumpsSinceClock < PumpsPerClockLook) return;
    PumpsSinceClock = 0;
    const Clock::time_point Now = Clock::now();
    if (Now < NextDraw) return;
    NextDraw = Now + RedrawInterval;
    DrawProgress();
}

void ConsoleDisplay::DrawProgress() {
    const double Seconds = std::chrono::duration<double>(Clock::now() - Started).count();
    const double SectorsPerSecond = Seconds > 0 ? static_cast<double>(CurrentSector) / Seconds : 0;
    const double BytesPerSector = static_cast<double>(State.FGeometry.BytesPerSector);
    const double MegabytesPerSecond = SectorsPerSecond * BytesPerSector / 1e6;
    std::string Left = "--:--";
    if (SectorsPerSecond > 0 && CurrentSector > 0) {
        const uint64_t Remaining = static_cast<uint64_t>(
            static_cast<double>(TotalSectors - CurrentSector) / SectorsPerSecond);
        char Text[32];
        std::snprintf(Text, sizeof Text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(Remaining / 3600),
                      static_cast<unsigned long long>(Remaining / 60 % 60),
                      static_cast<unsigned long long>(Remaining % 60));
        Left = Text;
    }
    std::fprintf(stderr,
                 "\r\033[K%3d%%  sector %llu of %llu  files %d  read errors %d  %.1f MB/s  %s left",
                 ProgressPercent, static_cast<unsigned long long>(CurrentSector),
                 static_cast<unsigned long long>(TotalSectors), FilesFound, ReadErrors,
                 MegabytesPerSecond, Left.c_str());
    std::fflush(stderr);
    LineDrawn = true;
}

void ConsoleDisplay::ClearProgress() {
    if (!LineDrawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    LineDrawn = false;
}

void ConsoleDisplay::WarnSameDrive(const std::string& Text) {
    ClearProgress();
    Refused = true;
    std::fprintf(stderr, "marrowind-scan: %s\n", Text.c_str());
}

bool ConsoleDisplay::ConfirmOverwrite(const std::string& Text) {
    ClearProgress();
    if (!CanAsk) return false;
    std::fflush(stdout);
    std::fprintf(stderr, "%s [y/N] ", Text.c_str());
    std::fflush(stderr);
    char Answer[64] = {};
    if (std::fgets(Answer, sizeof Answer, stdin) == nullptr) return false;
    return Answer[0] == 'y' || Answer[0] == 'Y';
}
