// The thin platform layer beneath the raw drive routines. Its calls are shaped like the
// desktop disk services the drive routines were first written for, so each read path reads
// the same on every platform; the Linux implementation maps them onto the drive map, open(2)
// and pread(2). Tests install a fake of their own with SetDiskPlatform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drives/FileUtils.h"  // the DRIVE_* type codes

using DiskHandle = intptr_t;
inline constexpr DiskHandle INVALID_HANDLE_VALUE = -1;

// Access rights, share modes and flags given to CreateFile.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t FILE_SHARE_READ = 0x1u;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2u;
inline constexpr uint32_t OPEN_EXISTING = 3u;
inline constexpr uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;

// Platform ids reported by GetVersionEx.
inline constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;  // the 95/98 family
inline constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

// Device control codes.
inline constexpr uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000u;
inline constexpr uint32_t IOCTL_DISK_GET_LENGTH_INFO = 0x0007405Cu;  // answers a DISK_LENGTH_INFO
inline constexpr uint32_t VWIN32_DIOC_DOS_IOCTL = 1;                 // INT 21h function 44h
inline constexpr uint32_t VWIN32_DIOC_DOS_INT25 = 2;                 // absolute disk read
inline constexpr uint32_t VWIN32_DIOC_DOS_INT26 = 3;      // absolute disk write: never sent
inline constexpr uint32_t VWIN32_DIOC_DOS_DRIVEINFO = 6;  // INT 21h function 73h

inline constexpr uint32_t MB_ICONWARNING = 0x30;

struct OSVERSIONINFOA {
    uint32_t dwOSVersionInfoSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// MediaType values of DISK_GEOMETRY that the drive routines tell apart.
inline constexpr uint32_t MEDIA_TYPE_UNKNOWN = 0;
inline constexpr uint32_t MEDIA_TYPE_F3_1Pt44_512 = 2;  // a 3.5" 1.44 MB floppy
inline constexpr uint32_t MEDIA_TYPE_REMOVABLE = 11;
inline constexpr uint32_t MEDIA_TYPE_FIXED = 12;

struct DISK_GEOMETRY {
    int64_t Cylinders;
    uint32_t MediaType;
    uint32_t TracksPerCylinder;
    uint32_t SectorsPerTrack;
    uint32_t BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

struct DISK_LENGTH_INFO {
    int64_t Length;  // bytes
};

// Register block of the 95/98 disk services: input and output of one VWIN32 call. Bit 0 of
// reg_Flags is the carry flag, set on return when the service failed.
struct DIOC_REGISTERS {
    uint32_t reg_EBX;
    uint32_t reg_EDX;
    uint32_t reg_ECX;
    uint32_t reg_EAX;
    uint32_t reg_EDI;
    uint32_t reg_ESI;
    uint32_t reg_Flags;
};
static_assert(sizeof(DIOC_REGISTERS) == 28);
inline constexpr uint32_t CARRY_FLAG = 1;

// The packet of the absolute-read services, 10 bytes packed: start sector (32-bit), sector
// count (16-bit), flat address of the data buffer (32-bit). Kept as bytes, never cast.
inline constexpr size_t DISKIO_SIZE = 10;
// The get-device-parameters block and the offsets read from it.
inline constexpr size_t DEVICEPARAMS_SIZE = 38;
namespace DeviceParams {
inline constexpr size_t SpecialFunctions = 0;  // byte
inline constexpr size_t DeviceType = 1;        // byte
inline constexpr size_t Attributes = 2;        // word; bit 0 set: the medium is not removable
inline constexpr size_t Cylinders = 4;         // word
inline constexpr size_t BytesPerSector = 7;    // word
inline constexpr size_t TotalSectors = 15;     // word
inline constexpr size_t SectorsPerTrack = 20;  // word
inline constexpr size_t Heads = 22;            // word
inline constexpr size_t HugeSectors = 28;      // 32-bit
}  // namespace DeviceParams

// A pointer does not fit the 32-bit registers and packets of the 95/98 disk services in a
// 64-bit process. A FlatAddress lends a 32-bit token for a block of memory for as long as it
// lives; the platform turns the token back into the pointer (FlatPointer). Single-threaded,
// like everything in the drive layer.
class FlatAddress {
public:
    explicit FlatAddress(void* Pointer);
    ~FlatAddress();
    FlatAddress(const FlatAddress&) = delete;
    FlatAddress& operator=(const FlatAddress&) = delete;
    uint32_t Value() const { return Token; }

private:
    uint32_t Token = 0;
};
// The memory a token stands for; null for an unknown or released token.
void* FlatPointer(uint32_t Token);

class DiskPlatform {
public:
    virtual ~DiskPlatform() = default;

    // Fills Info (whose dwOSVersionInfoSize the caller set); false when it cannot.
    virtual bool GetVersionEx(OSVERSIONINFOA& Info) = 0;
    // Opens a device by name ("\\.\E:", "\\.\vwin32"); INVALID_HANDLE_VALUE on failure.
    virtual DiskHandle CreateFile(const std::string& Name, uint32_t DesiredAccess,
                                  uint32_t ShareMode, uint32_t CreationDisposition,
                                  uint32_t FlagsAndAttributes) = 0;
    virtual bool CloseHandle(DiskHandle Handle) = 0;
    // Drive type code (DRIVE_* of drives/FileUtils.h) of a root path such as "E:/" or "E:\".
    virtual uint32_t GetDriveType(const std::string& RootPath) = 0;
    // Runs one control code; Out receives the answer. False on failure.
    virtual bool DeviceIoControl(DiskHandle Handle, uint32_t ControlCode, const void* In,
                                 uint32_t InSize, void* Out, uint32_t OutSize,
                                 uint32_t& BytesReturned) = 0;
    // Sets the byte position of the next ReadFile, from the start of the device.
    virtual bool SetFilePointer(DiskHandle Handle, uint64_t Position) = 0;
    // Reads up to Bytes at the current position and advances it. True with BytesRead < Bytes
    // at the end of the device; false on a read error.
    virtual bool ReadFile(DiskHandle Handle, void* Buffer, uint32_t Bytes, uint32_t& BytesRead) = 0;
    // The system's error number of this thread's last failed ReadFile (0 when unknown), so a
    // caller can tell a bad sector (EIO) from a device that went away (ENODEV, ENXIO, ...).
    virtual int LastReadError() const { return 0; }
    virtual void MessageBox(const std::string& Text, const std::string& Caption, uint32_t Type) = 0;

    // What an open handle reads, and what opening Name would read now (told without opening
    // it): equal texts mean the same device or image file, with the same medium and sector size.
    // The drive routines compare them before they reuse a cached handle. A platform that cannot
    // tell answers an empty text for both.
    virtual std::string HandleIdentity(DiskHandle) { return {}; }
    virtual std::string NameIdentity(const std::string&) { return {}; }

    // True when ReadFile may fill any memory, in pieces of any size. The raw devices the read
    // routines were written for want sector-aligned memory, hence their staging buffer; a
    // platform that reads through the page cache skips it and reads each chunk in one call.
    virtual bool ReadsIntoCallerMemory() const { return false; }
};

// The platform every drive routine uses; the Linux one unless a test installed another.
DiskPlatform& CurrentDiskPlatform();
// Installs Platform (null: the Linux one) and answers the one it replaces. Closes the raw
// drive routines' open handles through the old platform first; the next call starts afresh.
DiskPlatform* SetDiskPlatform(DiskPlatform* Platform);
// The Linux implementation, for wrappers that add faults to it.
DiskPlatform& LinuxDiskPlatform();
