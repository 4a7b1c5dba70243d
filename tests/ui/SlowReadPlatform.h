// Test helper: a slow disk. Wraps the Linux disk platform and runs a hook before every read
// (on the scan's thread), where a test sleeps to make reads slow or holds one read as a
// failing disk does. Everything else goes to the real platform.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "drives/DiskPlatform.h"
#include "tests/support/ScopedDiskPlatform.h"

class SlowReadPlatform : public DiskPlatform {
public:
    // Before the read numbered Index (0, 1, ...) of the platform's life.
    explicit SlowReadPlatform(std::function<void(int Index)> BeforeRead)
        : Hook(std::move(BeforeRead)), Real(LinuxDiskPlatform()) {}

    int Reads() const { return Count.load(); }

    bool GetVersionEx(OSVERSIONINFOA& Info) override { return Real.GetVersionEx(Info); }
    DiskHandle CreateFile(const std::string& Name, uint32_t Access, uint32_t Share,
                          uint32_t Disposition, uint32_t Flags) override {
        return Real.CreateFile(Name, Access, Share, Disposition, Flags);
    }
    bool CloseHandle(DiskHandle Handle) override { return Real.CloseHandle(Handle); }
    uint32_t GetDriveType(const std::string& RootPath) override {
        return Real.GetDriveType(RootPath);
    }
    bool DeviceIoControl(DiskHandle Handle, uint32_t Code, const void* In, uint32_t InSize,
                         void* Out, uint32_t OutSize, uint32_t& BytesReturned) override {
        return Real.DeviceIoControl(Handle, Code, In, InSize, Out, OutSize, BytesReturned);
    }
    bool SetFilePointer(DiskHandle Handle, uint64_t To) override {
        return Real.SetFilePointer(Handle, To);
    }
    bool ReadFile(DiskHandle Handle, void* Buffer, uint32_t Bytes, uint32_t& BytesRead) override {
        Hook(Count++);
        return Real.ReadFile(Handle, Buffer, Bytes, BytesRead);
    }
    int LastReadError() const override { return Real.LastReadError(); }
    void MessageBox(const std::string& Text, const std::string& Caption, uint32_t Type) override {
        Real.MessageBox(Text, Caption, Type);
    }
    bool ReadsIntoCallerMemory() const override { return Real.ReadsIntoCallerMemory(); }

private:
    std::function<void(int)> Hook;
    DiskPlatform& Real;
    std::atomic<int> Count{0};
};
