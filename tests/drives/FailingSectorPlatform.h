// Test helper: a failing disk. Wraps the Linux disk platform and makes every read that
// overlaps one of the given sectors fail, as a disk with unreadable sectors does. Everything
// else (opening, geometry, good reads) goes to the real platform. Every read is recorded.
//
//   FailingSectorPlatform Disk({100, 101});          // 512-byte sectors
//   ScopedDiskPlatform Use(Disk);                     // restored when Use goes
//   ReadSectors(Drive, 96, 8, Buffer);                // false: covers sector 100
//
// Other ways a source fails: FailWith(ENODEV) makes the bad sectors fail as a device that went
// away; GoneAfterReads(N) fails every read after the first N; ReportSizeAfterReads(N, Bytes)
// changes the size the source answers with after N reads.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drives/DiskPlatform.h"
#include "tests/support/ScopedDiskPlatform.h"

class FailingSectorPlatform : public DiskPlatform {
public:
    // One ReadFile call as the caller made it and as it ended.
    struct ReadCall {
        uint64_t Offset = 0;
        uint32_t Bytes = 0;      // asked for
        uint32_t BytesRead = 0;  // delivered into the caller's buffer
        bool Succeeded = false;
        int Error = 0;  // with a failure: what LastReadError answered
    };

    explicit FailingSectorPlatform(std::set<uint64_t> BadSectors, uint32_t BytesPerSector = 512,
                                   DiskPlatform& Inner = LinuxDiskPlatform())
        : Bad(std::move(BadSectors)), SectorSize(BytesPerSector), Real(Inner) {}

    void SetBadSectors(std::set<uint64_t> BadSectors) { Bad = std::move(BadSectors); }
    // The error number a read of a bad sector fails with; EIO unless told.
    void FailWith(int Error) { BadSectorError = Error; }
    // With true, a read that covers a bad sector first delivers the sectors before it (as a
    // read of a real disk may) and then fails.
    void DeliverUpToTheBadSector(bool Deliver) { Partial = Deliver; }
    // Every read after the first Count fails with Error, whatever it covers.
    void GoneAfterReads(int Count, int Error = ENODEV) {
        GoneAfter = Count;
        GoneError = Error;
    }
    // After the first Count reads, the length query answers Bytes.
    void ReportSizeAfterReads(int Count, int64_t Bytes) {
        ResizeAfter = Count;
        ReportedSize = Bytes;
    }

    // Reads that were refused because they covered a bad sector or the source was gone.
    int FailedReads() const { return Failed; }
    const std::vector<ReadCall>& Reads() const { return Log; }

    // How often Sector reached the caller: inside the bytes delivered by a read.
    int TimesDelivered(uint64_t Sector) const {
        int Times = 0;
        for (const ReadCall& Call : Log) {
            const uint64_t First = Call.Offset / SectorSize;
            const uint64_t Whole = Call.BytesRead / SectorSize;
            if (Call.Offset % SectorSize == 0 && Sector >= First && Sector < First + Whole) ++Times;
        }
        return Times;
    }
    // Failed reads of Sector alone.
    int FailedSingleReads(uint64_t Sector) const {
        int Times = 0;
        for (const ReadCall& Call : Log) {
            if (!Call.Succeeded && Call.Bytes == SectorSize && Call.Offset == Sector * SectorSize)
                ++Times;
        }
        return Times;
    }
    // Failed reads of more than one sector.
    int FailedLargerReads() const {
        int Times = 0;
        for (const ReadCall& Call : Log) {
            if (!Call.Succeeded && Call.Bytes > SectorSize) ++Times;
        }
        return Times;
    }

    bool GetVersionEx(OSVERSIONINFOA& Info) override { return Real.GetVersionEx(Info); }
    DiskHandle CreateFile(const std::string& Name, uint32_t Access, uint32_t Share,
                          uint32_t Disposition, uint32_t Flags) override {
        DiskHandle Handle = Real.CreateFile(Name, Access, Share, Disposition, Flags);
        if (Handle != INVALID_HANDLE_VALUE) Position[Handle] = 0;
        return Handle;
    }
    bool CloseHandle(DiskHandle Handle) override {
        Position.erase(Handle);
        return Real.CloseHandle(Handle);
    }
    uint32_t GetDriveType(const std::string& RootPath) override {
        return Real.GetDriveType(RootPath);
    }
    bool DeviceIoControl(DiskHandle Handle, uint32_t Code, const void* In, uint32_t InSize,
                         void* Out, uint32_t OutSize, uint32_t& BytesReturned) override {
        if (!Real.DeviceIoControl(Handle, Code, In, InSize, Out, OutSize, BytesReturned))
            return false;
        if (Code == IOCTL_DISK_GET_LENGTH_INFO && ResizeAfter >= 0 &&
            static_cast<int>(Log.size()) >= ResizeAfter && OutSize >= sizeof(DISK_LENGTH_INFO)) {
            DISK_LENGTH_INFO Length{ReportedSize};
            std::memcpy(Out, &Length, sizeof Length);
        }
        return true;
    }
    bool SetFilePointer(DiskHandle Handle, uint64_t To) override {
        if (!Real.SetFilePointer(Handle, To)) return false;
        Position[Handle] = To;
        return true;
    }
    bool ReadFile(DiskHandle Handle, void* Buffer, uint32_t Bytes, uint32_t& BytesRead) override {
        ReadCall Call;
        Call.Offset = Position[Handle];
        Call.Bytes = Bytes;
        BytesRead = 0;
        int Error = 0;
        if (GoneAfter >= 0 && static_cast<int>(Log.size()) >= GoneAfter) {
            Error = GoneError;
        } else if (Bytes > 0 && SectorSize > 0) {
            const uint64_t FirstSector = Call.Offset / SectorSize;
            const uint64_t LastSector = (Call.Offset + Bytes - 1) / SectorSize;
            auto It = Bad.lower_bound(FirstSector);
            if (It != Bad.end() && *It <= LastSector) {
                Error = BadSectorError;
                // The whole sectors before the bad one, from the real source.
                const uint64_t Before = *It * SectorSize - Call.Offset;
                if (Partial && Before > 0 &&
                    Real.ReadFile(Handle, Buffer, static_cast<uint32_t>(Before), BytesRead)) {
                    Position[Handle] = Call.Offset + BytesRead;
                }
            }
        }
        if (Error != 0) {
            ++Failed;
            LastError = Error;
        } else {
            Call.Succeeded = Real.ReadFile(Handle, Buffer, Bytes, BytesRead);
            if (!Call.Succeeded) LastError = Real.LastReadError();
            Position[Handle] = Call.Offset + BytesRead;
        }
        Call.BytesRead = BytesRead;
        Call.Error = Call.Succeeded ? 0 : LastError;
        Log.push_back(Call);
        return Call.Succeeded;
    }
    int LastReadError() const override { return LastError; }
    void MessageBox(const std::string& Text, const std::string& Caption, uint32_t Type) override {
        Real.MessageBox(Text, Caption, Type);
    }
    bool ReadsIntoCallerMemory() const override { return Real.ReadsIntoCallerMemory(); }
    std::string HandleIdentity(DiskHandle Handle) override { return Real.HandleIdentity(Handle); }
    std::string NameIdentity(const std::string& Name) override { return Real.NameIdentity(Name); }

private:
    std::set<uint64_t> Bad;
    uint32_t SectorSize;
    DiskPlatform& Real;
    std::map<DiskHandle, uint64_t> Position;
    int Failed = 0;
    int LastError = 0;
    int BadSectorError = EIO;
    bool Partial = false;
    int GoneAfter = -1;
    int GoneError = ENODEV;
    int ResizeAfter = -1;
    int64_t ReportedSize = 0;
    std::vector<ReadCall> Log;
};
