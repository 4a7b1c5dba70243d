/*
 * Shows a scan on a terminal. Started resets the timer and the last progress snapshot. Progress
 * stores each snapshot but redraws the line on standard error at most once per RedrawInterval, and
 * only when standard error is a terminal. Every other output first calls ClearProgress, so log
 * lines, warnings and questions never land in the middle of a half-drawn progress line. LineDrawn
 * ties DrawProgress and ClearProgress together: a line is erased only after one was drawn.
 */
#include "cli/ConsoleDisplay.h"

#include <unistd.h>

#include <cstdio>

namespace {
// How often the progress line is redrawn.
constexpr std::chrono::milliseconds RedrawInterval(250);
}  // namespace

// Both flags are fixed once, here: whether standard error and standard input were terminals when
// the display was made.
ConsoleDisplay::ConsoleDisplay(uint32_t BytesPerSector)
    : BytesPerSector(BytesPerSector),
      ProgressShown(isatty(STDERR_FILENO) == 1),
      CanAsk(isatty(STDIN_FILENO) == 1) {}

void ConsoleDisplay::Started(const ScanProgress& Start, const std::string&) {
    Last = Start;
    StartTime = Clock::now();
    // NextDraw starts at StartTime, so the first Progress call draws at once.
    NextDraw = StartTime;
}

void ConsoleDisplay::Progress(const ScanProgress& Now) {
    Last = Now;
    if (!ProgressShown) return;
    const Clock::time_point Time = Clock::now();
    // Calls at 0, 100 and 260 ms draw at 0 and 260 ms only, since each draw pushes NextDraw 250 ms
    // ahead.
    if (Time < NextDraw) return;
    NextDraw = Time + RedrawInterval;
    DrawProgress();
}

void ConsoleDisplay::LogLine(const std::string& Line) {
    ClearProgress();
    std::fwrite(Line.data(), 1, Line.size(), stdout);
    std::fputc('\n', stdout);
    // stdout is flushed only when a progress line is in use, so the log line reaches the terminal
    // before the next progress line is drawn on standard error.
    if (ProgressShown) std::fflush(stdout);
}

void ConsoleDisplay::Ended(const ScanOutcome&) {
    ClearProgress();
}

void ConsoleDisplay::DrawProgress() {
    // The rate is averaged over the whole scan: 1,000,000 sectors in 10 s is 100,000 sectors/s,
    // which is 51.2 MB/s at 512 bytes per sector; 4,000,000 sectors still to go then show "0:00:40
    // left".
    const double Seconds = std::chrono::duration<double>(Clock::now() - StartTime).count();
    const double SectorsPerSecond =
        Seconds > 0 ? static_cast<double>(Last.CurrentSector) / Seconds : 0;
    const double MegabytesPerSecond = SectorsPerSecond * BytesPerSector / 1e6;
    std::string Left = "--:--";
    if (SectorsPerSecond > 0 && Last.CurrentSector > 0) {
        const uint64_t Remaining = static_cast<uint64_t>(
            static_cast<double>(Last.TotalSectors - Last.CurrentSector) / SectorsPerSecond);
        char Text[32];
        std::snprintf(Text, sizeof Text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(Remaining / 3600),
                      static_cast<unsigned long long>(Remaining / 60 % 60),
                      static_cast<unsigned long long>(Remaining % 60));
        Left = Text;
    }
    // "\r\033[K" returns to the start of the line and erases it, so each draw overwrites the last
    // one in place.
    std::fprintf(stderr,
                 "\r\033[K%3d%%  sector %llu of %llu  files %d  read errors %d  %.1f MB/s  %s left",
                 Last.Percent, static_cast<unsigned long long>(Last.CurrentSector),
                 static_cast<unsigned long long>(Last.TotalSectors), Last.FilesFound,
                 Last.ReadErrors, MegabytesPerSecond, Left.c_str());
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
    std::fprintf(stderr, "marrowind-scan: %s\n", Text.c_str());
}

bool ConsoleDisplay::ConfirmOverwrite(const std::string& Text) {
    ClearProgress();
    // Without a terminal on standard input, the answer is no at once, without waiting for input.
    if (!CanAsk) return false;
    std::fflush(stdout);
    std::fprintf(stderr, "%s [y/N] ", Text.c_str());
    std::fflush(stderr);
    char Answer[64] = {};
    if (std::fgets(Answer, sizeof Answer, stdin) == nullptr) return false;
    // Only a first character of y or Y means yes; an empty line, end of input or anything else
    // means no.
    return Answer[0] == 'y' || Answer[0] == 'Y';
}
