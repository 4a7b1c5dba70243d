// The disk platform on Linux: device names go through the drive map to a block device or an
// image file, which is opened read-only and read with pread.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "drives/DiskPlatform.h"
#include "drives/DriveMap.h"
#include "drives/SourceAccess.h"
#include "drives/SourceDevice.h"
#include "drives/SourceIdentity.h"

namespace {

// The letter of a device name "\\.\E:"; 0 for any other name.
char LetterOfDeviceName(const std::string& Name) {
    if (Name.size() != 6 || Name.compare(0, 4, "\\\\.\\") != 0 || Name[5] != ':') return 0;
    const char Letter = Name[4];
    if (Letter >= 'A' && Letter <= 'Z') return Letter;
    if (Letter >= 'a' && Letter <= 'z') return static_cast<char>(Letter - 'a' + 'A');
    return 0;
}

std::string ImageSectorText(uint32_t ImageSectorSize) {
    return ImageSectorSize ? " image sector " + std::to_string(ImageSectorSize) : std::string();
}

class LinuxPlatform final : public DiskPlatform {
public:
    bool GetVersionEx(OSVERSIONINFOA& Info) override {
        if (Info.dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return false;
        Info.dwMajorVersion = 10;
        Info.dwMinorVersion = 0;
        Info.dwBuildNumber = 0;
        Info.dwPlatformId = VER_PLATFORM_WIN32_NT;
        Info.szCSDVersion[0] = 0;
        return true;
    }

    DiskHandle CreateFile(const std::string& Name, uint32_t DesiredAccess, uint32_t, uint32_t,
                          uint32_t) override {
        // Sources are read, never written: any access beyond reading is refused.
        if ((DesiredAccess & ~GENERIC_READ) != 0) return INVALID_HANDLE_VALUE;
        const MappedDrive* Drive = FindDrive(LetterOfDeviceName(Name));
        if (Drive == nullptr || LetterOfDeviceName(Name) == 0) return INVALID_HANDLE_VALUE;
        const int Fd = OpenSourceReadOnly(Drive->Path);
        OpenSource Source;
        if (Fd < 0) {
            // A query without read access (access 0) about a device that only UDisks2 may open
            // for us is answered from sysfs: asking for the geometry must not ask for a password.
            if (DesiredAccess != 0 || Drive->IsImage ||
                !FactsOfAskableSource(Drive->Path, Source.QueryFacts))
                return INVALID_HANDLE_VALUE;
            Source.QueryOnly = true;
        } else if (!Drive->IsImage && !OpenSourceIsDevice(Fd, Drive->Identity)) {
            // Another device has come under the name since the last refresh: the letter's own
            // device is gone, and this one has not been given a letter yet.
            ::close(Fd);
            return INVALID_HANDLE_VALUE;
        }
        Source.Fd = Fd;
        Source.ImageSectorSize = Drive->IsImage ? Drive->ImageSectorSize : 0;
        Source.Floppy = Drive->Floppy;
        Source.Removable = Drive->Removable;
        const std::lock_guard<std::mutex> Guard(Lock);
        const DiskHandle Handle = Source.QueryOnly ? NextQueryHandle-- : Fd;
        Handles[Handle] = Source;
        return Handle;
    }

    bool CloseHandle(DiskHandle Handle) override {
        const std::lock_guard<std::mutex> Guard(Lock);
        auto It = Handles.find(Handle);
        if (It == Handles.end()) return false;
        if (It->second.Fd >= 0) ::close(It->second.Fd);
        Handles.erase(It);
        return true;
    }

    uint32_t GetDriveType(const std::string& RootPath) override {
        if (RootPath.size() < 2 || RootPath[1] != ':') return DRIVE_NO_ROOT_DIR;
        const MappedDrive* Drive = FindDrive(RootPath[0]);
        if (Drive == nullptr) return DRIVE_NO_ROOT_DIR;
        return MappedDriveType(*Drive);
    }

    bool DeviceIoControl(DiskHandle Handle, uint32_t Code, const void*, uint32_t, void* Out,
                         uint32_t OutSize, uint32_t& BytesReturned) override {
        BytesReturned = 0;
        std::unique_lock<std::mutex> Guard(Lock);
        auto It = Handles.find(Handle);
        if (It == Handles.end() || Out == nullptr) return false;
        const OpenSource Source = It->second;
        Guard.unlock();
        SourceFacts Facts = Source.QueryFacts;
        if ((!Source.QueryOnly && !ReadSourceFacts(Source.Fd, Facts)) || Facts.SizeBytes == 0)
            return false;
        if (Code == IOCTL_DISK_GET_LENGTH_INFO) {
            if (OutSize < sizeof(DISK_LENGTH_INFO)) return false;
            const DISK_LENGTH_INFO Length{static_cast<int64_t>(Facts.SizeBytes)};
            std::memcpy(Out, &Length, sizeof Length);
            BytesReturned = sizeof Length;
            return true;
        }
        if (Code != IOCTL_DISK_GET_DRIVE_GEOMETRY || OutSize < sizeof(DISK_GEOMETRY)) return false;
        DISK_GEOMETRY Geometry{};
        Geometry.BytesPerSector = Facts.IsBlockDevice
                                      ? (Facts.LogicalSectorSize ? Facts.LogicalSectorSize : 512)
                                      : Source.ImageSectorSize;
        // Block devices that know no geometry (loop, device mapper) and images get the usual
        // translation of 255 heads and 63 sectors per track.
        Geometry.TracksPerCylinder = Facts.HasGeometry ? Facts.Heads : 255;
        Geometry.SectorsPerTrack = Facts.HasGeometry ? Facts.SectorsPerTrack : 63;
        const uint64_t CylinderBytes = uint64_t{Geometry.TracksPerCylinder} *
                                       Geometry.SectorsPerTrack * Geometry.BytesPerSector;
        Geometry.Cylinders = static_cast<int64_t>(Facts.SizeBytes / CylinderBytes);
        Geometry.MediaType = Source.Floppy      ? MEDIA_TYPE_F3_1Pt44_512
                             : Source.Removable ? MEDIA_TYPE_REMOVABLE
                                                : MEDIA_TYPE_FIXED;
        std::memcpy(Out, &Geometry, sizeof Geometry);
        BytesReturned = sizeof Geometry;
        return true;
    }

    bool SetFilePointer(DiskHandle Handle, uint64_t Position) override {
        const std::lock_guard<std::mutex> Guard(Lock);
        auto It = Handles.find(Handle);
        if (It == Handles.end() || Position > static_cast<uint64_t>(INT64_MAX)) return false;
        It->second.Position = Position;
        return true;
    }

    // Reads until Bytes are in or the end of the source; a short count means the end was
    // reached, false means the device reported an error. The lock is not held while the
    // device reads (a failing disk can take seconds), so other threads may open and query
    // other handles meanwhile; a handle itself is used by one thread at a time.
    bool ReadFile(DiskHandle Handle, void* Buffer, uint32_t Bytes, uint32_t& BytesRead) override {
        BytesRead = 0;
        std::unique_lock<std::mutex> Guard(Lock);
        auto It = Handles.find(Handle);
        if (It == Handles.end() || It->second.QueryOnly) return false;
        const int Fd = It->second.Fd;
        const uint64_t Position = It->second.Position;
        Guard.unlock();
        auto* Into = static_cast<uint8_t*>(Buffer);
        bool Failed = false;
        while (BytesRead < Bytes) {
            const ssize_t Got = ::pread(Fd, Into + BytesRead, Bytes - BytesRead,
                                        static_cast<off_t>(Position + BytesRead));
            if (Got < 0 && errno == EINTR) continue;
            if (Got < 0) {
                LastError = errno;
                Failed = true;
                break;
            }
            if (Got == 0) break;
            BytesRead += static_cast<uint32_t>(Got);
        }
        Guard.lock();
        if (auto Again = Handles.find(Handle); Again != Handles.end())
            Again->second.Position = Position + BytesRead;
        return !Failed;
    }

    int LastReadError() const override { return LastError; }

    bool ReadsIntoCallerMemory() const override { return true; }

    // An image's sector size is the map's, not the file's: it is part of what a handle reads.
    std::string HandleIdentity(DiskHandle Handle) override {
        auto It = Handles.find(Handle);
        if (It == Handles.end()) return {};
        return OpenSourceIdentity(It->second.Fd) + ImageSectorText(It->second.ImageSectorSize);
    }

    std::string NameIdentity(const std::string& Name) override {
        const MappedDrive* Drive = FindDrive(LetterOfDeviceName(Name));
        if (Drive == nullptr || LetterOfDeviceName(Name) == 0) return {};
        return PathSourceIdentity(Drive->Path) +
               ImageSectorText(Drive->IsImage ? Drive->ImageSectorSize : 0);
    }

    void MessageBox(const std::string& Text, const std::string& Caption, uint32_t) override {
        std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
    }

private:
    struct OpenSource {
        int Fd = -1;
        uint64_t Position = 0;
        uint32_t ImageSectorSize = 0;
        bool Floppy = false;
        bool Removable = false;
        bool QueryOnly = false;  // no descriptor: answers only the geometry, from QueryFacts
        SourceFacts QueryFacts;
    };
    std::mutex Lock;  // guards Handles
    std::map<DiskHandle, OpenSource> Handles;
    DiskHandle NextQueryHandle = -2;  // descriptors are never negative, -1 means invalid
    static thread_local int LastError;
};

thread_local int LinuxPlatform::LastError = 0;

}  // namespace

DiskPlatform& LinuxDiskPlatform() {
    static LinuxPlatform Platform;
    return Platform;
}
