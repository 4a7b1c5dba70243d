// A scripted fake of the 95/98 family's disk services (the VWIN32 device): it answers the
// version query as told, records every service call with its registers and packet, serves
// absolute reads from a byte image, and answers get-device-parameters calls from a script.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "drives/DiskPlatform.h"

class FakeWin9xPlatform : public DiskPlatform {
public:
    // What one get-device-parameters call answers.
    struct ParamsAnswer {
        bool CallSucceeds = true;
        bool Carry = false;
        std::array<uint8_t, DEVICEPARAMS_SIZE> Block{};
    };
    // One VWIN32 call as the service saw it.
    struct ServiceCall {
        uint32_t Code = 0;
        DIOC_REGISTERS Registers{};
        uint8_t SpecialFunctions = 0;  // get-device-parameters calls
        uint32_t PacketStart = 0;      // absolute reads
        uint16_t PacketCount = 0;
        bool BufferKnown = false;  // the packet's buffer address named real memory
    };

    FakeWin9xPlatform(uint32_t Platform, uint32_t Major, uint32_t Minor,
                      const std::string& ServicePack);

    bool VWin32Opens = true;
    bool ReadCallSucceeds = true;
    bool ReadCarry = false;
    std::vector<uint8_t> Disk;  // served by absolute reads, 512-byte sectors
    std::deque<ParamsAnswer> ParamsAnswers;

    std::vector<ServiceCall> Calls;
    std::vector<std::string> OpenedNames;
    int Closed = 0;
    struct Box {
        std::string Text, Caption;
        uint32_t Type;
    };
    std::vector<Box> Boxes;

    // A block of device parameters with the fields the drive routines read.
    static std::array<uint8_t, DEVICEPARAMS_SIZE> Params(
        uint8_t DeviceType, uint16_t Attributes, uint16_t Cylinders, uint16_t BytesPerSector,
        uint16_t TotalSectors, uint16_t SectorsPerTrack, uint16_t Heads, uint32_t Huge);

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

private:
    OSVERSIONINFOA Version{};
    static constexpr DiskHandle VWin32 = 42;
};
