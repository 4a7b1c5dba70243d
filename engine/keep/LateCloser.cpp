/*
 * Hands descriptors to a worker thread, started by the first Close, which closes them in batches
 * with the lock released; the destructor sets Stopping, lets the thread close what is queued, then
 * joins it.
 */
#include "engine/keep/LateCloser.h"

#include <unistd.h>

LateCloser::~LateCloser() {
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    if (Worker.joinable()) Worker.join();
    for (const int Fd : Waiting) ::close(Fd);
}

void LateCloser::Close(int Fd) {
    if (Fd < 0) return;
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Waiting.push_back(Fd);
        if (!Worker.joinable()) Worker = std::thread([this] { Work(); });
    }
    Changed.notify_all();
}

void LateCloser::Work() {
    std::unique_lock<std::mutex> Guard(Lock);
    while (true) {
        Changed.wait(Guard, [this] { return !Waiting.empty() || Stopping; });
        if (Waiting.empty()) return;
        std::vector<int> Now;
        // Swapping out the whole list lets Close go on queuing while this batch is being closed.
        Now.swap(Waiting);
        Guard.unlock();
        for (const int Fd : Now) ::close(Fd);
        Guard.lock();
    }
}
