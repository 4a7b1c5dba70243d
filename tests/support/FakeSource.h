// Test fake: a source with failing sectors. Wraps a real source (an image file opened as the
// scan would open it) and makes every read that overlaps one of the given sectors fail, as a
// disk with unreadable sectors does; everything else is read from the real source. Every read
// is recorded. Reads may come from the scan's reader thread.
//
//   FakeSource Disk(std::move(Real), {100, 101});    // reads covering 100 or 101 fail
//   Job.From = &Disk;
//
// Other ways a source fails: FailWith(ENODEV) makes the bad sectors fail as a device that went
// away; GoneAfterReads(N) fails every read after the first N; ReportSizeAfterReads(N) makes a
// failed read after the first N find the source resized. BeforeRead runs a hook first (a test
// sleeps there, holds a read, or cuts the image short).
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drives/Source.h"

class FakeSource : public Source {
public:
    struct ReadCall {
        uint64_t Offset = 0;
        uint64_t Bytes = 0;      // asked for
        uint64_t BytesRead = 0;  // delivered into the caller's buffer
        bool Succeeded = false;
        ReadFailure Failure = ReadFailure::None;
    };

    explicit FakeSource(std::unique_ptr<Source> Inner, std::set<uint64_t> BadSectors = {})
        : Real(std::move(Inner)), Bad(std::move(BadSectors)), SectorBytes(Real->SectorSize()) {}

    void FailWith(int Error) { BadSectorError = Error; }
    // With true, a read that covers a bad sector first delivers the sectors before it (as a
    // read of a real disk may) and then fails.
    void DeliverUpToTheBadSector(bool Deliver) { Partial = Deliver; }
    void GoneAfterReads(int Count, int Error = ENODEV) {
        GoneAfter = Count;
        GoneError = Error;
    }
    void ReportSizeAfterReads(int Count) { ResizeAfter = Count; }
    // Runs before the read numbered Index (0, 1, ...), on the reading thread, without the lock.
    void BeforeRead(std::function<void(int Index)> Hook) { Before = std::move(Hook); }

    std::vector<ReadCall> Reads() const {
        const std::lock_guard<std::mutex> Guard(Lock);
        return Log;
    }
    int FailedReads() const {
        int Times = 0;
        for (const ReadCall& Call : Reads()) Times += Call.Succeeded ? 0 : 1;
        return Times;
    }
    // How often Sector reached the caller: inside the bytes delivered by a read.
    int TimesDelivered(uint64_t Sector) const {
        int Times = 0;
        for (const ReadCall& Call : Reads()) {
            const uint64_t First = Call.Offset / SectorBytes;
            const uint64_t Whole = Call.BytesRead / SectorBytes;
            if (Call.Offset % SectorBytes == 0 && Sector >= First && Sector < First + Whole)
                ++Times;
        }
        return Times;
    }
    // Failed reads of Sector alone.
    int FailedSingleReads(uint64_t Sector) const {
        int Times = 0;
        for (const ReadCall& Call : Reads())
            if (!Call.Succeeded && Call.Bytes == SectorBytes && Call.Offset == Sector * SectorBytes)
                ++Times;
        return Times;
    }
    // Failed reads of more than one sector.
    int FailedLargerReads() const {
        int Times = 0;
        for (const ReadCall& Call : Reads())
            if (!Call.Succeeded && Call.Bytes > SectorBytes) ++Times;
        return Times;
    }

    uint64_t SizeBytes() const override { return Real->SizeBytes(); }
    uint32_t SectorSize() const override { return SectorBytes; }
    std::string Identity() const override { return "fake " + Real->Identity(); }

    SourceRead ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) override {
        int Index;
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Index = Started++;
        }
        if (Before) Before(Index);
        SourceRead Read;
        int Error = 0;
        if (GoneAfter >= 0 && Index >= GoneAfter) {
            Error = GoneError;
        } else if (Bytes > 0) {
            const uint64_t FirstSector = Offset / SectorBytes;
            const uint64_t LastSector = (Offset + Bytes - 1) / SectorBytes;
            auto It = Bad.lower_bound(FirstSector);
            if (It != Bad.end() && *It <= LastSector) {
                Error = BadSectorError;
                const uint64_t Before = *It * SectorBytes - Offset;
                if (Partial && Before > 0) Read.Bytes = Real->ReadAt(Offset, Buffer, Before).Bytes;
            }
        }
        if (Error != 0) {
            Read.Error = Error;
            const bool Resized = ResizeAfter >= 0 && Index >= ResizeAfter;
            const bool Gone = Error == ENODEV || Error == ENXIO || Error == ENOMEDIUM ||
                              Error == ENOTCONN || Resized;
            Read.Failure = Gone ? ReadFailure::Gone : ReadFailure::Unreadable;
        } else {
            Read = Real->ReadAt(Offset, Buffer, Bytes);
        }
        ReadCall Call{Offset, Bytes, Read.Bytes, Read.Failure == ReadFailure::None, Read.Failure};
        const std::lock_guard<std::mutex> Guard(Lock);
        Log.push_back(Call);
        return Read;
    }

private:
    std::unique_ptr<Source> Real;
    std::set<uint64_t> Bad;
    const uint32_t SectorBytes;
    std::function<void(int)> Before;
    int BadSectorError = EIO;
    bool Partial = false;
    int GoneAfter = -1;
    int GoneError = ENODEV;
    int ResizeAfter = -1;
    mutable std::mutex Lock;
    int Started = 0;
    std::vector<ReadCall> Log;
};
