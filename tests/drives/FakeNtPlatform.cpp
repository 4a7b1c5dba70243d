/*
 * A scripted NT disk service for tests: every call that touches a handle is appended to Calls, so
 * a test can count and inspect what the read path asked for. CreateFile hands out numbered handles
 * for the letters listed in Drives, recording each handle's letter, medium and position in Open.
 * SetFilePointer and ReadFile move that position, and reads fill the buffer from PatternByte, so
 * any byte can be checked against where it came from. CloseHandle drops the entry, and OpenHandles
 * then shows whether the code under test left handles open.
 */
#include "tests/drives/FakeNtPlatform.h"

#include <cstring>

uint8_t PatternByte(uint64_t Position) {
    return static_cast<uint8_t>(Position ^ (Position >> 9) ^ (Position >> 17) ^ (Position >> 33));
}

// Access 0xFFFFFFFF matches every call of that kind; any other value matches only calls recorded
// with that access. Only CreateFile records an access, so CountOf("ReadFile", 0) counts every
// read.
int FakeNtPlatform::CountOf(const std::string& What, uint32_t Access) const {
    int Count = 0;
    for (const Call& C : Calls)
        if (C.What == What && (Access == 0xFFFFFFFF || C.Access == Access)) ++Count;
    return Count;
}

std::vector<uint64_t> FakeNtPlatform::ValuesOf(const std::string& What) const {
    std::vector<uint64_t> Values;
    for (const Call& C : Calls)
        if (C.What == What) Values.push_back(C.Value);
    return Values;
}

bool FakeNtPlatform::GetVersionEx(OSVERSIONINFOA& Info) {
    Info.dwMajorVersion = 5;
    Info.dwMinorVersion = 1;
    Info.dwPlatformId = VER_PLATFORM_WIN32_NT;
    return true;
}

DiskHandle FakeNtPlatform::CreateFile(const std::string& Name, uint32_t Access, uint32_t, uint32_t,
                                      uint32_t) {
    Calls.push_back({"CreateFile", Name, Access, INVALID_HANDLE_VALUE, 0});
    if (Name.size() != 6 || Name.compare(0, 4, "\\\\.\\") != 0 || !Drives.count(Name[4]))
        return INVALID_HANDLE_VALUE;
    const DiskHandle Handle = NextHandle++;
    // The medium is copied at open time, so HandleIdentity keeps answering the old number after a
    // test changes Drives[letter].Medium, while NameIdentity answers the new one.
    Open[Handle] = {Name[4], Drives[Name[4]].Medium};
    Calls.back().Handle = Handle;
    return Handle;
}

bool FakeNtPlatform::CloseHandle(DiskHandle Handle) {
    Calls.push_back({"CloseHandle", "", 0, Handle, 0});
    return Open.erase(Handle) == 1;
}

uint32_t FakeNtPlatform::GetDriveType(const std::string& RootPath) {
    // An empty root path looks up the key 0, which no lettered drive uses, so it answers
    // DRIVE_NO_ROOT_DIR.
    auto It = Drives.find(RootPath.empty() ? 0 : RootPath[0]);
    if (It == Drives.end()) return DRIVE_NO_ROOT_DIR;
    return It->second.CdRom ? DRIVE_CDROM : DRIVE_FIXED;
}

bool FakeNtPlatform::DeviceIoControl(DiskHandle Handle, uint32_t Code, const void*, uint32_t,
                                     void* Out, uint32_t OutSize, uint32_t& BytesReturned) {
    Calls.push_back({"DeviceIoControl", "", 0, Handle, Code});
    BytesReturned = 0;
    auto It = Open.find(Handle);
    if (It == Open.end()) return false;
    const FakeNtDrive& Drive = Drives[It->second.Letter];
    // The geometry query succeeds only when the drive is set to answer it and the output buffer
    // can hold a whole DISK_GEOMETRY; any other code, or a too-small buffer, fails.
    if (Code == IOCTL_DISK_GET_DRIVE_GEOMETRY && Drive.GeometryAnswers &&
        OutSize >= sizeof(DISK_GEOMETRY)) {
        std::memcpy(Out, &Drive.Geometry, sizeof Drive.Geometry);
        BytesReturned = sizeof Drive.Geometry;
        return true;
    }
    if (Code == IOCTL_DISK_GET_LENGTH_INFO && Drive.Length >= 0 &&
        OutSize >= sizeof(DISK_LENGTH_INFO)) {
        const DISK_LENGTH_INFO Length{Drive.Length};
        std::memcpy(Out, &Length, sizeof Length);
        BytesReturned = sizeof Length;
        return true;
    }
    return false;
}

bool FakeNtPlatform::SetFilePointer(DiskHandle Handle, uint64_t Position) {
    Calls.push_back({"SetFilePointer", "", 0, Handle, Position});
    auto It = Open.find(Handle);
    if (It == Open.end()) return false;
    It->second.Position = Position;
    return true;
}

bool FakeNtPlatform::ReadFile(DiskHandle Handle, void* Buffer, uint32_t Bytes,
                              uint32_t& BytesRead) {
    Calls.push_back({"ReadFile", "", 0, Handle, Bytes});
    BytesRead = 0;
    auto It = Open.find(Handle);
    // ReadCalls counts only reads on open handles, because the short-circuit skips the increment
    // for unknown handles; with FailReadCall 1, the second read on an open handle fails and leaves
    // the position unchanged.
    if (It == Open.end() || ReadCalls++ == FailReadCall) return false;
    auto* Into = static_cast<uint8_t*>(Buffer);
    // Bytes depend only on the absolute position, so two reads of the same range match, whatever
    // pieces they were split into.
    for (uint32_t I = 0; I < Bytes; ++I) Into[I] = PatternByte(It->second.Position + I);
    It->second.Position += Bytes;
    BytesRead = Bytes;
    return true;
}

void FakeNtPlatform::MessageBox(const std::string&, const std::string&, uint32_t) {
    Calls.push_back({"MessageBox", "", 0, INVALID_HANDLE_VALUE, 0});
}

std::string FakeNtPlatform::HandleIdentity(DiskHandle Handle) {
    auto It = Open.find(Handle);
    if (It == Open.end()) return {};
    return std::string(1, It->second.Letter) + "#" + std::to_string(It->second.Medium);
}

std::string FakeNtPlatform::NameIdentity(const std::string& Name) {
    if (Name.size() != 6 || !Drives.count(Name[4])) return {};
    return std::string(1, Name[4]) + "#" + std::to_string(Drives[Name[4]].Medium);
}
