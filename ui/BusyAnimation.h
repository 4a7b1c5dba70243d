// A small looping animation (a magnifier searching a document) that shows a scan is busy.
// The frames come side by side in one picture; a timer steps through them while it runs, so
// they move whenever the window gets to process its events.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <vector>

class BusyAnimation : public QLabel {
    Q_OBJECT
public:
    // Strip: the frames side by side, each FrameWidth wide and as tall as the strip.
    BusyAnimation(const QPixmap& Strip, int FrameWidth, QWidget* Parent);

    // Plays the frames over and over from the first; Stop halts it at the first frame.
    void Start();
    void Stop();
    bool IsRunning() const { return FTimer.isActive(); }
    int FrameCount() const { return static_cast<int>(FFrames.size()); }
    int CurrentFrame() const { return FCurrent; }

private:
    void Step();

    std::vector<QPixmap> FFrames;
    QTimer FTimer;
    int FCurrent = 0;
};
