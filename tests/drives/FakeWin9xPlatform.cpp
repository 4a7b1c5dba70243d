/*
 * A scripted 95/98 disk service: the version answer is fixed at construction, only the name
 * \\.\vwin32 opens, and that one handle takes VWIN32 service calls. Each call's registers are
 * copied in, recorded in Calls, and answered either from the ParamsAnswers queue (device
 * parameters) or from the Disk image (absolute reads). The carry flag in the returned registers
 * tells the caller whether the service failed. Ordinary seeks and file reads always fail, so reads
 * can only come through the service calls.
 */
#include "tests/drives/FakeWin9xPlatform.h"

#include <algorithm>
#include <cstring>

FakeWin9xPlatform::FakeWin9xPlatform(uint32_t Platform, uint32_t Major, uint32_t Minor,
                                     const std::string& ServicePack) {
    Version.dwPlatformId = Platform;
    Version.dwMajorVersion = Major;
    Version.dwMinorVersion = Minor;
    // Version is zero-initialised and at most 127 bytes are copied into the 128-byte field, so the
    // last byte stays zero and the service pack string stays terminated.
    std::memcpy(Version.szCSDVersion, ServicePack.data(),
                std::min<size_t>(ServicePack.size(), 127));
}

std::array<uint8_t, DEVICEPARAMS_SIZE> FakeWin9xPlatform::Params(
    uint8_t DeviceType, uint16_t Attributes, uint16_t Cylinders, uint16_t BytesPerSector,
    uint16_t TotalSectors, uint16_t SectorsPerTrack, uint16_t Heads, uint32_t Huge) {
    std::array<uint8_t, DEVICEPARAMS_SIZE> Block{};
    Block[DeviceParams::DeviceType] = DeviceType;
    std::memcpy(&Block[DeviceParams::Attributes], &Attributes, 2);
    std::memcpy(&Block[DeviceParams::Cylinders], &Cylinders, 2);
    std::memcpy(&Block[DeviceParams::BytesPerSector], &BytesPerSector, 2);
    std::memcpy(&Block[DeviceParams::TotalSectors], &TotalSectors, 2);
    std::memcpy(&Block[DeviceParams::SectorsPerTrack], &SectorsPerTrack, 2);
    std::memcpy(&Block[DeviceParams::Heads], &Heads, 2);
    std::memcpy(&Block[DeviceParams::HugeSectors], &Huge, 4);
    return Block;
}

bool FakeWin9xPlatform::GetVersionEx(OSVERSIONINFOA& Info) {
    // The caller must fill in dwOSVersionInfoSize first. The size is put back after the copy
    // because the stored Version carries zero there.
    if (Info.dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return false;
    const uint32_t Size = Info.dwOSVersionInfoSize;
    Info = Version;
    Info.dwOSVersionInfoSize = Size;
    return true;
}

DiskHandle FakeWin9xPlatform::CreateFile(const std::string& Name, uint32_t, uint32_t, uint32_t,
                                         uint32_t) {
    OpenedNames.push_back(Name);
    return (Name == "\\\\.\\vwin32" && VWin32Opens) ? VWin32 : INVALID_HANDLE_VALUE;
}

bool FakeWin9xPlatform::CloseHandle(DiskHandle Handle) {
    if (Handle != VWin32) return false;
    ++Closed;
    return true;
}

uint32_t FakeWin9xPlatform::GetDriveType(const std::string&) {
    return DRIVE_FIXED;
}

bool FakeWin9xPlatform::DeviceIoControl(DiskHandle Handle, uint32_t Code, const void* In,
                                        uint32_t InSize, void* Out, uint32_t OutSize,
                                        uint32_t& BytesReturned) {
    BytesReturned = 0;
    // Registers go in and come out as whole DIOC_REGISTERS blocks; any other size, or a handle
    // other than the VWIN32 one, fails without being recorded.
    if (Handle != VWin32 || InSize != sizeof(DIOC_REGISTERS) || OutSize != sizeof(DIOC_REGISTERS))
        return false;
    DIOC_REGISTERS Registers;
    std::memcpy(&Registers, In, sizeof Registers);
    ServiceCall Call;
    Call.Code = Code;
    Call.Registers = Registers;
    // Carry starts set, so a code this fake does not serve, or a read packet that cannot be found,
    // still succeeds as a call but reports a failed service.
    bool Carry = true;
    bool Succeeds = true;

    if (Code == VWIN32_DIOC_DOS_IOCTL) {
        auto* Block = static_cast<uint8_t*>(FlatPointer(Registers.reg_EDX));
        // SpecialFunctions is read before any answer is copied, so the recorded value is what the
        // caller sent, not what the script answered.
        if (Block != nullptr) Call.SpecialFunctions = Block[DeviceParams::SpecialFunctions];
        // Each get-device-parameters call uses up one scripted answer; once the queue is empty,
        // every further call fails outright.
        if (ParamsAnswers.empty() || Block == nullptr) {
            Succeeds = false;
        } else {
            const ParamsAnswer Answer = ParamsAnswers.front();
            ParamsAnswers.pop_front();
            Succeeds = Answer.CallSucceeds;
            Carry = Answer.Carry;
            if (Succeeds && !Carry) std::memcpy(Block, Answer.Block.data(), DEVICEPARAMS_SIZE);
        }
    } else if (Code == VWIN32_DIOC_DOS_INT25 || Code == VWIN32_DIOC_DOS_DRIVEINFO) {
        const auto* Packet = static_cast<const uint8_t*>(FlatPointer(Registers.reg_EBX));
        if (Packet != nullptr) {
            uint32_t BufferAddress = 0;
            // The packet holds a 4-byte starting sector, a 2-byte count and, at offset 6, a 4-byte
            // buffer address.
            std::memcpy(&Call.PacketStart, Packet, 4);
            std::memcpy(&Call.PacketCount, Packet + 4, 2);
            std::memcpy(&BufferAddress, Packet + 6, 4);
            auto* Buffer = static_cast<uint8_t*>(FlatPointer(BufferAddress));
            Call.BufferKnown = Buffer != nullptr;
            // Sectors are 512 bytes: start 2 and count 3 give From 1024 and Bytes 1536, so the
            // read is served only when Disk holds at least 2560 bytes; otherwise carry is set and
            // nothing is copied.
            const uint64_t From = uint64_t{Call.PacketStart} * 512,
                           Bytes = uint64_t{Call.PacketCount} * 512;
            Succeeds = ReadCallSucceeds;
            Carry = ReadCarry || Buffer == nullptr || From + Bytes > Disk.size();
            if (Succeeds && !Carry) std::memcpy(Buffer, Disk.data() + From, Bytes);
        }
    }
    Calls.push_back(Call);
    if (!Succeeds) return false;
    Registers.reg_Flags =
        Carry ? (Registers.reg_Flags | CARRY_FLAG) : (Registers.reg_Flags & ~CARRY_FLAG);
    std::memcpy(Out, &Registers, sizeof Registers);
    BytesReturned = sizeof Registers;
    return true;
}

bool FakeWin9xPlatform::SetFilePointer(DiskHandle, uint64_t) {
    return false;
}
bool FakeWin9xPlatform::ReadFile(DiskHandle, void*, uint32_t, uint32_t& BytesRead) {
    BytesRead = 0;
    return false;
}

void FakeWin9xPlatform::MessageBox(const std::string& Text, const std::string& Caption,
                                   uint32_t Type) {
    // Boxes are recorded and never shown, so a test can check what the user would have been told.
    Boxes.push_back({Text, Caption, Type});
}
