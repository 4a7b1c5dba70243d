/*
 * Hashes queued files one at a time, in order, on a worker thread that the first Add starts. Work
 * takes each job from the front under Lock, then hashes it and calls Done with the lock released,
 * so Add is never held up. It clears Busy afterwards, which is what Drain waits on.
 */
#include "engine/keep/DigestQueue.h"

#include <utility>

#include "engine/keep/Sha1.h"

DigestQueue::DigestQueue(Deliver Done) : Done(std::move(Done)) {}

DigestQueue::~DigestQueue() {
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    if (Worker.joinable()) Worker.join();
}

void DigestQueue::Add(std::string Path, uint64_t Tag) {
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Jobs.push_back({std::move(Path), Tag});
        if (!Worker.joinable()) Worker = std::thread([this] { Work(); });
    }
    Changed.notify_all();
}

void DigestQueue::Drain() {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [this] { return Jobs.empty() && !Busy; });
}

void DigestQueue::Work() {
    std::unique_lock<std::mutex> Guard(Lock);
    while (true) {
        // Stopping still finishes what was given: the report must not keep placeholders.
        Changed.wait(Guard, [this] { return !Jobs.empty() || Stopping; });
        // Reached only once Stopping is set and nothing is left, so every job added before
        // destruction is delivered before the thread ends.
        if (Jobs.empty()) return;
        Job Next = std::move(Jobs.front());
        Jobs.pop_front();
        Busy = true;
        Guard.unlock();
        std::string Hex;
        if (!Sha1OfFile(Next.Path, Hex)) Hex.clear();
        Done(Next.Tag, Hex);
        Guard.lock();
        Busy = false;
        Changed.notify_all();
    }
}
