// The rescue image: every sector the scan read, at its own offset in a file as large as the
// source. Sectors never read, unreadable ones, and sectors of zeros stay holes (they read as
// zeros and take no room); which is which, the map says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class RescueImage {
public:
    RescueImage() = default;
    RescueImage(const RescueImage&) = delete;
    RescueImage& operator=(const RescueImage&) = delete;
    ~RescueImage();

    // Opens Path, making it Size bytes long. Keep: what the file holds stays (a scan that goes
    // on, or an image that ddrescue continued); otherwise it is emptied first. False with the
    // reason in Problem.
    bool Open(const std::string& Path, uint64_t Size, bool Keep, std::string& Problem);
    // Writes Count sectors of SectorSize bytes from Data at byte Offset, leaving out sectors
    // that hold only zeros, and has the system start writing them to the disk at once. False
    // when a write failed (Problem says why).
    //
    // Writing starts at once so that the image reaches the disk as the scan goes, rather than
    // all at a Flush (or at the end), which would then wait for seconds of it.
    bool WriteSectors(uint64_t Offset, const uint8_t* Data, size_t Count, uint32_t SectorSize,
                      std::string& Problem);
    // Waits until what was written is on the disk.
    bool Flush();
    bool Close();

private:
    int Fd = -1;
    std::string FilePath;
};
