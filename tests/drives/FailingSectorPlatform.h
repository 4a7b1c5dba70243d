// Test helper: a failing disk. Wraps the Linux disk platform and makes every read that
// overlaps one of the given sectors fail, as a disk with unreadable sectors does. Everything
// else (opening, geometry, good reads) goes to the real platform.
//
//   FailingSectorPlatform Disk({100, 101});          // 512-byte sectors
//   ScopedDiskPlatform Use(Disk);                     // restored when Use goes
//   ReadSectors(Drive, 96, 8, Buffer);                // false: covers sector 100
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "drives/DiskPlatform.h"

class FailingSectorPlatform : public DiskPlatform {
public:
    explicit FailingSectorPlatform(std::set<uint64_t> BadSectors, uint32_t BytesPerSector = 512,
                                   DiskPlatform& Inner = LinuxDiskPlatform())
        : Bad(std::move(BadSectors)), SectorSize(BytesPerSector), Real(Inner) {}

    void SetBadSectors(std::set<uint64_t> BadSectors) { Bad = std::move(BadSectors); }
    // Reads that were refused because they covered a bad sector.
    int FailedReads() const { return Failed; }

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
        return Real.DeviceIoControl(Handle, Code, In, InSize, Out, OutSize, BytesReturned);
    }
    bool SetFilePointer(DiskHandle Handle, uint64_t To) override {
        if (!Real.SetFilePointer(Handle, To)) return false;
        Position[Handle] = To;
        return true;
    }
    bool ReadFile(DiskHandle Handle, void* Buffer, uint32_t Bytes, uint32_t& BytesRead) override {
        const uint64_t From = Position[Handle];
        if (Bytes > 0 && SectorSize > 0) {
            const uint64_t FirstSector = From / SectorSize;
            const uint64_t LastSector = (From + Bytes - 1) / SectorSize;
            auto It = Bad.lower_bound(FirstSector);
            if (It != Bad.end() && *It <= LastSector) {
                ++Failed;
                BytesRead = 0;
                return false;
            }
        }
        if (!Real.ReadFile(Handle, Buffer, Bytes, BytesRead)) return false;
        Position[Handle] = From + BytesRead;
        return true;
    }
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
};

// Installs a platform for the length of a scope and puts the previous one back.
class ScopedDiskPlatform {
public:
    explicit ScopedDiskPlatform(DiskPlatform& Platform) : Previous(SetDiskPlatform(&Platform)) {}
    ~ScopedDiskPlatform() { SetDiskPlatform(Previous); }
    ScopedDiskPlatform(const ScopedDiskPlatform&) = delete;
    ScopedDiskPlatform& operator=(const ScopedDiskPlatform&) = delete;

private:
    DiskPlatform* Previous;
};
