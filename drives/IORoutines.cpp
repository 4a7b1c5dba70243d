// Raw sector reads and drive geometry over the disk platform. Two families of disk services:
// the NT family reads the drive's device like a file; the 95/98 family has the MS-DOS disk
// services run through the VWIN32 device. The family is decided once, at start-up.
#include "drives/IORoutines.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "drives/DiskPlatform.h"
#include "drives/DriveMap.h"

namespace {

constexpr uint32_t SectorBufferSize = 65536;
constexpr uint32_t MaxSectorsPerPiece = 128;

struct IOState {
    bool Started = false;
    bool ExitHookRegistered = false;
    bool WinNT = false;
    bool Win9xFat32 = false;
    DiskHandle VWin32Handle = INVALID_HANDLE_VALUE;
    // The NT handle cache.
    DiskHandle DriveHandle = INVALID_HANDLE_VALUE;
    uint8_t DriveHandleDrive = 0;
    bool DriveHandleForRead = false;
    uint64_t DriveHandleMapGeneration = 0;  // a letter may come to name another device
    std::string DriveHandleIdentity;        // what the handle reads (DiskPlatform::HandleIdentity)
    TDriveGeometry DriveHandleGeometry{};
};

IOState State;
DiskPlatform* Installed = nullptr;
// Every NT read passes through here; one buffer for the life of the program.
alignas(4096) uint8_t SectorBuffer[SectorBufferSize];

std::string DeviceName(uint8_t Drive) {
    return std::string("\\\\.\\") + static_cast<char>(0x40 + Drive) + ":";
}
std::string RootPath(uint8_t Drive) {
    return std::string(1, static_cast<char>(0x40 + Drive)) + ":/";
}

// Blanks and control characters around a service-pack text do not count.
std::string TrimBlanks(const char* Text, size_t MaxLength) {
    std::string Trimmed(Text, strnlen(Text, MaxLength));
    auto Blank = [](unsigned char C) { return C <= 0x20; };
    while (!Trimmed.empty() && Blank(Trimmed.back())) Trimmed.pop_back();
    size_t Start = 0;
    while (Start < Trimmed.size() && Blank(Trimmed[Start])) ++Start;
    return Trimmed.substr(Start);
}

bool DetectWin9xFat32(DiskPlatform& Platform) {
    OSVERSIONINFOA Info;
    std::memset(&Info, 0, sizeof Info);
    Info.dwOSVersionInfoSize = sizeof Info;
    Platform.GetVersionEx(Info);  // a zeroed record answers false
    if (Info.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS) return false;
    if (Info.dwMajorVersion >= 4 && Info.dwMinorVersion > 0) return true;  // 98 and later
    // Windows 95 OSR2 ("B") brought the FAT32 services.
    return Info.dwMajorVersion == 4 && Info.dwMinorVersion == 0 &&
           TrimBlanks(Info.szCSDVersion, sizeof Info.szCSDVersion) == "B";
}

bool DetectWinNT(DiskPlatform& Platform) {
    OSVERSIONINFOA Info;
    std::memset(&Info, 0, sizeof Info);
    Info.dwOSVersionInfoSize = sizeof Info;
    return Platform.GetVersionEx(Info) && Info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

void CloseDriveHandle(DiskPlatform& Platform) {
    if (State.DriveHandle != INVALID_HANDLE_VALUE) Platform.CloseHandle(State.DriveHandle);
    State.DriveHandle = INVALID_HANDLE_VALUE;
    State.DriveHandleDrive = 0;
    State.DriveHandleIdentity.clear();
    State.DriveHandleGeometry = TDriveGeometry{};
}

void CloseHandles(DiskPlatform& Platform) {
    CloseDriveHandle(Platform);
    if (State.VWin32Handle != INVALID_HANDLE_VALUE) Platform.CloseHandle(State.VWin32Handle);
    State.VWin32Handle = INVALID_HANDLE_VALUE;
}

void EnsureStarted() {
    if (!State.Started) IORoutinesStart();
}

bool GetDriveGeometryNT(uint8_t Drive, TDriveGeometry& Geometry) {
    DiskPlatform& Platform = CurrentDiskPlatform();
    const DiskHandle Handle =
        Platform.CreateFile(DeviceName(Drive), 0, FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (Handle == INVALID_HANDLE_VALUE) return false;

    // The exact length, where the device tells it, gives the sector count; cylinders hold
    // whole tracks only and would leave the last partial cylinder unread.
    DISK_LENGTH_INFO Length{};
    uint32_t Returned = 0;
    const bool HasLength = Platform.DeviceIoControl(Handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0,
                                                    &Length, sizeof Length, Returned) &&
                           Returned == sizeof Length && Length.Length > 0;

    if (Platform.GetDriveType(RootPath(Drive)) == DRIVE_CDROM) {
        Geometry = TDriveGeometry{};
        Geometry.MediaKind = mkCDROM;
        Geometry.Removable = 1;
        Geometry.BytesPerSector = 2048;
        if (HasLength) Geometry.TotalSectors = static_cast<uint64_t>(Length.Length) / 2048;
        Platform.CloseHandle(Handle);
        return true;
    }

    DISK_GEOMETRY Disk{};
    const bool Answered = Platform.DeviceIoControl(Handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr,
                                                   0, &Disk, sizeof Disk, Returned) &&
                          Returned == sizeof Disk;
    Platform.CloseHandle(Handle);
    if (!Answered) return false;

    Geometry.Removable = 0;
    Geometry.Cylinders = static_cast<uint32_t>(Disk.Cylinders);
    Geometry.TracksPerCylinder = Disk.TracksPerCylinder;
    Geometry.SectorsPerTrack = Disk.SectorsPerTrack;
    Geometry.BytesPerSector = Disk.BytesPerSector;
    // A last sector that the source holds only in part counts: its bytes are read too.
    Geometry.SizeBytes = HasLength ? static_cast<uint64_t>(Length.Length) : 0;
    if (HasLength && Disk.BytesPerSector > 0)
        Geometry.TotalSectors =
            (static_cast<uint64_t>(Length.Length) + Disk.BytesPerSector - 1) / Disk.BytesPerSector;
    else  // 64-bit: a product beyond 2^32 sectors stays whole
        Geometry.TotalSectors =
            static_cast<uint64_t>(Disk.Cylinders) * Disk.TracksPerCylinder * Disk.SectorsPerTrack;

    if (Disk.MediaType == MEDIA_TYPE_UNKNOWN) {
        Geometry.MediaKind = mkUnknown;
    } else if ((Disk.MediaType >= 1 && Disk.MediaType <= 10) ||
               (Disk.MediaType >= 13 && Disk.MediaType <= 22)) {
        Geometry.MediaKind = mkFloppy;
        Geometry.Removable = 1;
    } else if (Disk.MediaType == MEDIA_TYPE_REMOVABLE) {
        Geometry.MediaKind = mkRemovable;
        Geometry.Removable = 1;
    } else if (Disk.MediaType == MEDIA_TYPE_FIXED) {
        Geometry.MediaKind = mkFixed;
    }
    return true;
}

uint16_t Word(const uint8_t* Block, size_t Offset) {
    uint16_t Value;
    std::memcpy(&Value, Block + Offset, sizeof Value);
    return Value;
}

uint32_t DWord(const uint8_t* Block, size_t Offset) {
    uint32_t Value;
    std::memcpy(&Value, Block + Offset, sizeof Value);
    return Value;
}

// One VWIN32 call; success means the call went through and the service left carry clear.
bool CallVWin32(uint32_t ControlCode, DIOC_REGISTERS& Registers) {
    if (State.VWin32Handle == INVALID_HANDLE_VALUE) return false;
    uint32_t Returned = 0;
    const bool Called = CurrentDiskPlatform().DeviceIoControl(
        State.VWin32Handle, ControlCode, &Registers, sizeof Registers, &Registers, sizeof Registers,
        Returned);
    return Called && (Registers.reg_Flags & CARRY_FLAG) == 0;
}

bool GetDriveGeometry9x(uint8_t Drive, TDriveGeometry& Geometry) {
    Geometry.TotalSectors = 0;
    Geometry.BytesPerSector = 0;
    uint8_t Block[DEVICEPARAMS_SIZE] = {};
    const FlatAddress BlockAddress(Block);
    bool Succeeded = false;
    // First the medium now in the drive, then the device's defaults; the answer is the second's.
    for (const uint8_t SpecialFunctions : {uint8_t{1}, uint8_t{0}}) {
        Block[DeviceParams::SpecialFunctions] = SpecialFunctions;
        DIOC_REGISTERS Registers{};
        Registers.reg_EAX = 0x440D;
        Registers.reg_EBX = Drive;
        Registers.reg_ECX = 0x0860;
        Registers.reg_EDX = BlockAddress.Value();
        Registers.reg_Flags = CARRY_FLAG;  // a service that leaves carry set has failed
        Succeeded = CallVWin32(VWIN32_DIOC_DOS_IOCTL, Registers);
        if (!Succeeded) continue;
        const uint64_t Product = uint64_t{Word(Block, DeviceParams::Cylinders)} *
                                 Word(Block, DeviceParams::Heads) *
                                 Word(Block, DeviceParams::SectorsPerTrack);
        Geometry.TotalSectors = std::max({Geometry.TotalSectors, Product,
                                          uint64_t{Word(Block, DeviceParams::TotalSectors)},
                                          uint64_t{DWord(Block, DeviceParams::HugeSectors)}});
        Geometry.BytesPerSector =
            std::max<uint32_t>(Geometry.BytesPerSector, Word(Block, DeviceParams::BytesPerSector));
    }
    if (!Succeeded) return false;

    const bool Fixed = (Word(Block, DeviceParams::Attributes) & 1) != 0;
    Geometry.Removable = 0;
    Geometry.SectorsPerTrack = Word(Block, DeviceParams::SectorsPerTrack);
    Geometry.Cylinders = Word(Block, DeviceParams::Cylinders);
    Geometry.TracksPerCylinder = Word(Block, DeviceParams::Heads);
    const uint8_t DeviceType = Block[DeviceParams::DeviceType];
    if (DeviceType <= 4 || DeviceType == 7 || DeviceType == 8)
        Geometry.MediaKind = mkFloppy;
    else if (DeviceType == 5)
        Geometry.MediaKind = mkFixed;
    else if (DeviceType == 6 || DeviceType == 9)
        Geometry.MediaKind = Fixed ? mkUnknown : mkRemovable;
    if (!Fixed) Geometry.Removable = 1;
    return true;
}

// The packet of the absolute-read services: start sector, count, flat buffer address.
void FillDiskIo(uint8_t (&Packet)[DISKIO_SIZE], uint32_t FirstSector, uint16_t Count,
                uint32_t BufferAddress) {
    std::memcpy(Packet, &FirstSector, 4);
    std::memcpy(Packet + 4, &Count, 2);
    std::memcpy(Packet + 6, &BufferAddress, 4);
}

// The cached handle may serve Drive again: opened for it in this mode, the letter still names
// what it named then (map generation), the device behind the name is still the one open, with
// the same medium and sector size, and its geometry answered.
bool CachedHandleServes(uint8_t Drive, bool ForRead, uint64_t Generation) {
    return State.DriveHandle != INVALID_HANDLE_VALUE && State.DriveHandleDrive == Drive &&
           State.DriveHandleForRead == ForRead && State.DriveHandleMapGeneration == Generation &&
           State.DriveHandleGeometry.BytesPerSector != 0 &&
           CurrentDiskPlatform().NameIdentity(DeviceName(Drive)) == State.DriveHandleIdentity;
}

bool OpenDriveHandle(uint8_t Drive, bool ForRead) {
    const uint64_t Generation = DriveMapGeneration();
    if (CachedHandleServes(Drive, ForRead, Generation)) return true;
    DiskPlatform& Platform = CurrentDiskPlatform();
    CloseDriveHandle(Platform);
    State.DriveHandle = Platform.CreateFile(
        DeviceName(Drive), ForRead ? GENERIC_READ : GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH);
    State.DriveHandleDrive = Drive;
    State.DriveHandleForRead = ForRead;
    State.DriveHandleMapGeneration = Generation;
    if (State.DriveHandle != INVALID_HANDLE_VALUE)
        State.DriveHandleIdentity = Platform.HandleIdentity(State.DriveHandle);
    // A drive whose geometry does not answer has no known sector size: its reads fail rather
    // than use the sector size of the drive opened before.
    GetDriveGeometryNT(Drive, State.DriveHandleGeometry);
    return State.DriveHandle != INVALID_HANDLE_VALUE;
}

bool ReadSectorsNT(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer,
                   size_t BufferBytes) {
    if (!OpenDriveHandle(Drive, true)) return false;
    const uint32_t SectorSize = State.DriveHandleGeometry.BytesPerSector;
    if (SectorSize == 0 || uint64_t{Count} * SectorSize > BufferBytes) return false;
    uint64_t Offset = 0;
    if (__builtin_mul_overflow(FirstSector, uint64_t{SectorSize}, &Offset)) return false;
    DiskPlatform& Platform = CurrentDiskPlatform();
    if (!Platform.SetFilePointer(State.DriveHandle, Offset)) return false;

    // Pieces of at most 128 sectors that fit the staging buffer: fewer sectors per piece when
    // sectors are large, and part of a sector only when one sector alone exceeds it. A platform
    // that can fill the caller's memory directly gets the whole count in one piece: at 5000
    // sectors a chunk that saves 39 system calls and a copy of every byte.
    const bool Direct = Platform.ReadsIntoCallerMemory();
    const uint32_t SectorsPerPiece = std::min(MaxSectorsPerPiece, SectorBufferSize / SectorSize);
    const uint64_t MaxPiece = Direct                ? UINT32_MAX / SectorSize * SectorSize
                              : SectorsPerPiece > 0 ? SectorsPerPiece * SectorSize
                                                    : SectorBufferSize;
    uint64_t Remaining = uint64_t{Count} * SectorSize;
    auto* Into = static_cast<uint8_t*>(Buffer);
    do {
        const uint32_t Piece = static_cast<uint32_t>(std::min(Remaining, MaxPiece));
        uint32_t Read = 0;
        uint8_t* Target = Direct ? Into : SectorBuffer;
        if (!Platform.ReadFile(State.DriveHandle, Target, Piece, Read) || Read != Piece)
            return false;
        if (!Direct && Piece > 0) std::memcpy(Into, SectorBuffer, Piece);
        Into += Piece;
        Remaining -= Piece;
    } while (Remaining > 0);
    return true;
}

bool GoneError(int Error) {
    return Error == ENODEV || Error == ENXIO || Error == ENOMEDIUM || Error == ENOTCONN;
}

// The size of the source behind the cached handle now; 0 when it no longer answers.
uint64_t CachedSourceSize() {
    DISK_LENGTH_INFO Length{};
    uint32_t Returned = 0;
    if (!CurrentDiskPlatform().DeviceIoControl(State.DriveHandle, IOCTL_DISK_GET_LENGTH_INFO,
                                               nullptr, 0, &Length, sizeof Length, Returned) ||
        Returned != sizeof Length || Length.Length <= 0)
        return 0;
    return static_cast<uint64_t>(Length.Length);
}

TReadOutcome ReadSectorsCheckedNT(uint8_t Drive, uint64_t FirstSector, uint32_t Count, void* Buffer,
                                  size_t BufferBytes, uint64_t SizeBytes) {
    TReadOutcome Outcome;
    if (!OpenDriveHandle(Drive, true)) {
        Outcome.Error = ENODEV;
        Outcome.SourceGone = true;
        return Outcome;
    }
    const uint32_t SectorSize = State.DriveHandleGeometry.BytesPerSector;
    uint64_t Bytes = 0, Offset = 0;
    if (SectorSize == 0 || __builtin_mul_overflow(uint64_t{Count}, uint64_t{SectorSize}, &Bytes) ||
        Bytes > BufferBytes || Bytes > UINT32_MAX ||
        __builtin_mul_overflow(FirstSector, uint64_t{SectorSize}, &Offset)) {
        Outcome.Error = EINVAL;
        return Outcome;
    }
    DiskPlatform& Platform = CurrentDiskPlatform();
    auto* Into = static_cast<uint8_t*>(Buffer);
    uint32_t Read = 0;
    bool Answered = Platform.SetFilePointer(State.DriveHandle, Offset);
    if (Answered && Bytes > 0) {
        if (Platform.ReadsIntoCallerMemory()) {
            Answered =
                Platform.ReadFile(State.DriveHandle, Into, static_cast<uint32_t>(Bytes), Read);
        } else {
            // Through the staging buffer, a piece at a time, as ReadSectors does.
            const uint32_t Piece = std::max<uint32_t>(
                std::min(MaxSectorsPerPiece, SectorBufferSize / SectorSize) * SectorSize,
                std::min<uint32_t>(SectorSize, SectorBufferSize));
            while (Answered && Read < Bytes) {
                const uint32_t Want =
                    std::min<uint32_t>(Piece, static_cast<uint32_t>(Bytes) - Read);
                uint32_t Got = 0;
                Answered = Platform.ReadFile(State.DriveHandle, SectorBuffer, Want, Got);
                std::memcpy(Into + Read, SectorBuffer, Got);
                Read += Got;
                if (Got < Want) break;
            }
        }
    }
    Outcome.SectorsRead = Read / SectorSize;
    if (Answered && Read == Bytes) {
        Outcome.Complete = true;
        return Outcome;
    }
    if (Answered) {
        // The end of the source came first. Only a last sector held in part is read as
        // zeros after its bytes; a source shorter than that has changed its size.
        const uint64_t End = Offset + Read;
        if (Read + SectorSize > Bytes && (SizeBytes == 0 || End == SizeBytes)) {
            std::memset(Into + Read, 0, static_cast<size_t>(Bytes - Read));
            Outcome.Complete = true;
            Outcome.SectorsRead = Count;
            return Outcome;
        }
        Outcome.Error = ENXIO;
        Outcome.SourceGone = true;
        return Outcome;
    }
    Outcome.Error = Platform.LastReadError();
    if (GoneError(Outcome.Error) || (SizeBytes != 0 && CachedSourceSize() != SizeBytes))
        Outcome.SourceGone = true;
    return Outcome;
}

bool ReadSectorsInt25(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer) {
    if (FirstSector > UINT32_MAX) return false;  // beyond what the service can address
    const FlatAddress BufferAddress(Buffer);
    uint8_t Packet[DISKIO_SIZE] = {};
    FillDiskIo(Packet, static_cast<uint32_t>(FirstSector), Count, BufferAddress.Value());
    const FlatAddress PacketAddress(Packet);
    DIOC_REGISTERS Registers{};
    Registers.reg_EAX = static_cast<uint32_t>(Drive - 1);  // 0 = A
    Registers.reg_EBX = PacketAddress.Value();
    Registers.reg_ECX = 0xFFFF;  // the packet form
    return CallVWin32(VWIN32_DIOC_DOS_INT25, Registers);
}

bool ReadSectors7305(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer) {
    if (FirstSector > UINT32_MAX) return false;
    const FlatAddress BufferAddress(Buffer);
    uint8_t Packet[DISKIO_SIZE] = {};
    FillDiskIo(Packet, static_cast<uint32_t>(FirstSector), Count, BufferAddress.Value());
    const FlatAddress PacketAddress(Packet);
    DIOC_REGISTERS Registers{};
    Registers.reg_EAX = 0x7305;
    Registers.reg_EBX = PacketAddress.Value();
    Registers.reg_ECX = 0xFFFFFFFF;
    Registers.reg_EDX = Drive;  // 1 = A
    Registers.reg_ESI = 0;      // read
    return CallVWin32(VWIN32_DIOC_DOS_DRIVEINFO, Registers);
}

}  // namespace

DiskPlatform& CurrentDiskPlatform() {
    return Installed ? *Installed : LinuxDiskPlatform();
}

DiskPlatform* SetDiskPlatform(DiskPlatform* Platform) {
    DiskPlatform* Previous = &CurrentDiskPlatform();
    CloseHandles(*Previous);
    State.Started = false;
    State.WinNT = false;
    State.Win9xFat32 = false;
    Installed = Platform;
    return Previous;
}

bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer) {
    EnsureStarted();
    if (Buffer == nullptr && Count > 0) return false;
    if (State.WinNT) return ReadSectorsNT(Drive, FirstSector, Count, Buffer, SIZE_MAX);
    if (State.Win9xFat32) return ReadSectors7305(Drive, FirstSector, Count, Buffer);
    return ReadSectorsInt25(Drive, FirstSector, Count, Buffer);
}

bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer,
                 size_t BufferBytes) {
    EnsureStarted();
    if (Buffer == nullptr && Count > 0) return false;
    if (State.WinNT) return ReadSectorsNT(Drive, FirstSector, Count, Buffer, BufferBytes);
    // The older family's services write Count sectors of the medium now in the drive.
    TDriveGeometry Geometry;
    if (!GetDriveGeometry9x(Drive, Geometry) || Geometry.BytesPerSector == 0 ||
        uint64_t{Count} * Geometry.BytesPerSector > BufferBytes)
        return false;
    if (State.Win9xFat32) return ReadSectors7305(Drive, FirstSector, Count, Buffer);
    return ReadSectorsInt25(Drive, FirstSector, Count, Buffer);
}

TReadOutcome ReadSectorsChecked(uint8_t Drive, uint64_t FirstSector, uint32_t Count, void* Buffer,
                                size_t BufferBytes, uint64_t SizeBytes) {
    EnsureStarted();
    if (Buffer == nullptr && Count > 0) return TReadOutcome{false, 0, EINVAL, false};
    if (State.WinNT)
        return ReadSectorsCheckedNT(Drive, FirstSector, Count, Buffer, BufferBytes, SizeBytes);
    // The 95/98 services read at most 65535 sectors and tell nothing of why a read failed.
    TReadOutcome Outcome;
    if (Count > UINT16_MAX) {
        Outcome.Error = EINVAL;
        return Outcome;
    }
    Outcome.Complete =
        ReadSectors(Drive, FirstSector, static_cast<uint16_t>(Count), Buffer, BufferBytes);
    Outcome.SectorsRead = Outcome.Complete ? Count : 0;
    if (!Outcome.Complete) Outcome.Error = EIO;
    return Outcome;
}

bool GetDriveGeometry(uint8_t Drive, TDriveGeometry& Geometry) {
    EnsureStarted();
    if (!State.WinNT) return GetDriveGeometry9x(Drive, Geometry);
    if (!GetDriveGeometryNT(Drive, Geometry)) return false;
    // The drive behind the cached handle answers another sector size or length than when the
    // handle was opened: whatever the handle knows about it is stale.
    if (State.DriveHandle != INVALID_HANDLE_VALUE && State.DriveHandleDrive == Drive &&
        (Geometry.BytesPerSector != State.DriveHandleGeometry.BytesPerSector ||
         Geometry.TotalSectors != State.DriveHandleGeometry.TotalSectors))
        CloseDriveHandle(CurrentDiskPlatform());
    return true;
}

void IORoutinesStart() {
    DiskPlatform& Platform = CurrentDiskPlatform();
    CloseHandles(Platform);  // a second start begins afresh
    State.Win9xFat32 = DetectWin9xFat32(Platform);
    State.WinNT = DetectWinNT(Platform);
    State.ExitHookRegistered = true;
    State.Started = true;
    if (!State.WinNT) {
        State.VWin32Handle =
            Platform.CreateFile("\\\\.\\vwin32", 0, 0, 0, FILE_FLAG_DELETE_ON_CLOSE);
        if (State.VWin32Handle == INVALID_HANDLE_VALUE)
            Platform.MessageBox("Error loading \"VWIN32.VXD (INT25/26)\"", "Error", MB_ICONWARNING);
    }
}

void IORoutinesRunExitHooks() {
    if (!State.ExitHookRegistered) return;
    State.ExitHookRegistered = false;
    DiskPlatform& Platform = CurrentDiskPlatform();
    if (State.WinNT) {
        if (State.DriveHandle != INVALID_HANDLE_VALUE) Platform.CloseHandle(State.DriveHandle);
        State.DriveHandle = INVALID_HANDLE_VALUE;
    } else {
        if (State.VWin32Handle != INVALID_HANDLE_VALUE) Platform.CloseHandle(State.VWin32Handle);
        State.VWin32Handle = INVALID_HANDLE_VALUE;
    }
}
