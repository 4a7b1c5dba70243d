/*
 * Cuts the strip into frames once and shows the first. A timer calls Step every 110 ms, which
 * moves FCurrent round the frames. Start and Stop both rewind to frame 0 before starting or
 * halting that timer.
 */
#include "ui/BusyAnimation.h"

namespace {
constexpr int FrameIntervalMs = 110;
}

BusyAnimation::BusyAnimation(const QPixmap& Strip, int FrameWidth, QWidget* Parent)
    : QLabel(Parent) {
    if (FrameWidth > 0) {
        // A partial frame at the right edge is dropped. For example, a 250-wide strip with
        // FrameWidth 100 gives two frames.
        for (int X = 0; X + FrameWidth <= Strip.width(); X += FrameWidth)
            FFrames.push_back(Strip.copy(X, 0, FrameWidth, Strip.height()));
    }
    if (!FFrames.empty()) {
        setPixmap(FFrames.front());
        resize(FFrames.front().size());
    }
    FTimer.setInterval(FrameIntervalMs);
    connect(&FTimer, &QTimer::timeout, this, &BusyAnimation::Step);
}

void BusyAnimation::Start() {
    FCurrent = 0;
    if (!FFrames.empty()) setPixmap(FFrames.front());
    FTimer.start();
}

void BusyAnimation::Stop() {
    FTimer.stop();
    FCurrent = 0;
    if (!FFrames.empty()) setPixmap(FFrames.front());
}

void BusyAnimation::Step() {
    if (FFrames.empty()) return;
    FCurrent = (FCurrent + 1) % static_cast<int>(FFrames.size());
    setPixmap(FFrames[static_cast<size_t>(FCurrent)]);
}
