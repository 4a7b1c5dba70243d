// Closes descriptors on a thread of its own. A small file written again and again by renaming
// a new one over it frees the old one's blocks when the old one is let go; on a file system
// mounted to discard freed blocks at once, that waits for the disk, hundreds of times a scan.
// Held open across the rename and handed here, the old file is let go off the scan's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class LateCloser {
public:
    LateCloser() = default;
    LateCloser(const LateCloser&) = delete;
    LateCloser& operator=(const LateCloser&) = delete;
    // Closes what it was given, then ends its thread.
    ~LateCloser();

    // Takes Fd (ignored when negative) and closes it soon.
    void Close(int Fd);

private:
    void Work();

    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<int> Waiting;
    bool Stopping = false;
    std::thread Worker;  // started with the first descriptor
};
