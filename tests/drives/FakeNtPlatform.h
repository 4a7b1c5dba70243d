// A scripted fake of the NT family's disk services, to test the NT read path's own logic
// (handle cache, seeks, pieces, geometry translation) call by call. Drives are made up;
// every byte a drive serves is a function of its position (PatternByte).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drives/DiskPlatform.h"

uint8_t PatternByte(uint64_t Position);

struct FakeNtDrive {
    bool CdRom = false;
    bool GeometryAnswers = true;
    DISK_GEOMETRY Geometry{1000, MEDIA_TYPE_FIXED, 16, 63, 512};
    int64_t Length = -1;  // answered by the length query; -1: the query fails
    int Medium = 0;       // a new number: another medium (or device) under the same letter
};

class FakeNtPlatform : public DiskPlatform {
public:
    struct Call {
        std::string What;  // CreateFile, CloseHandle, SetFilePointer, ReadFile, DeviceIoControl
        std::string Name;  // CreateFile: the device name
        uint32_t Access = 0;
        DiskHandle Handle = INVALID_HANDLE_VALUE;
        uint64_t Value = 0;  // SetFilePointer: the position; ReadFile: the bytes asked for
    };

    std::map<char, FakeNtDrive> Drives;
    std::vector<Call> Calls;
    int FailReadCall = -1;  // the ReadFile call (counted from 0) that reports an error

    int CountOf(const std::string& What, uint32_t Access = 0xFFFFFFFF) const;
    std::vector<uint64_t> ValuesOf(const std::string& What) const;
    int OpenHandles() const { return static_cast<int>(Open.size()); }

    bool GetVersionEx(OSVERSIONINFOA& Info) override;
    DiskHandle CreateFile(const std::string& Name, uint32_t Access, uint32_t Share,
                          uint32_t Disposition, uint32_t Flags) override;
    bool CloseHandle(DiskHandle Handle) override;
    uint32_t GetDriveType(const std::string& RootPath) override;
    bool DeviceIoControl(DiskHandle Handle, uint32_t Code, const void* In, uint32_t InSize,
                         void* Out, uint32_t OutSize, uint32_t& BytesReturned) override;
    bool SetFilePointer(DiskHandle Handle, uint64_t Position) override;
    bool ReadFile(DiskHandle Handle, void* Buffer, uint32_t Bytes, uint32_t& BytesRead) override;
    void MessageBox(const std::string& Text, const std::string& Caption, uint32_t Type) override;
    // The letter and the medium number, as it was when the handle was opened or as it is now.
    std::string HandleIdentity(DiskHandle Handle) override;
    std::string NameIdentity(const std::string& Name) override;

private:
    struct OpenDrive {
        char Letter;
        int Medium = 0;
        uint64_t Position = 0;
    };
    std::map<DiskHandle, OpenDrive> Open;
    DiskHandle NextHandle = 100;
    int ReadCalls = 0;
};
