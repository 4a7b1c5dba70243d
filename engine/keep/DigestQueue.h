// The SHA-1 of each recovered file for the report, worked out on a thread of its own: read back
// and hashed on the scan's thread, the digests held up the carving as long as the hashing took,
// which on a fast source was a good part of the scan. Files are hashed in the order they were
// given, each read back from where it lies, and every digest is handed on from the queue's
// thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class DigestQueue {
public:
    // Called on the queue's thread with a job's Tag and the file's digest in hex, empty when
    // the file could not be read to its end.
    using Deliver = std::function<void(uint64_t Tag, const std::string& Sha1Hex)>;

    explicit DigestQueue(Deliver Done);
    DigestQueue(const DigestQueue&) = delete;
    DigestQueue& operator=(const DigestQueue&) = delete;
    // Waits for the files already given.
    ~DigestQueue();

    void Add(std::string Path, uint64_t Tag);
    // Returns once every file given so far has been hashed and delivered.
    void Drain();

private:
    struct Job {
        std::string Path;
        uint64_t Tag;
    };
    void Work();

    Deliver Done;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<Job> Jobs;
    bool Busy = false;  // a job taken off the queue is being hashed
    bool Stopping = false;
    std::thread Worker;  // started with the first file
};
