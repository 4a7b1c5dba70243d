// The source a continued scan reads when the interrupted one kept a rescue image: every sector
// the image's map says was read ('+') comes from the image, every sector it says is unreadable
// ('-') fails at once as unreadable, as it did, and only the rest ('?', or ddrescue's own
// '*' and '/') is read from the drive. So a continued scan rebuilds what it carves up to the
// point it stopped at without asking a failing card again for anything it already gave, nor
// for sectors it could not give.
//
// The map is the one the interrupted scan left: what this scan reads goes on into the image and
// its map through the scan's keeper, never back into this copy (those sectors are not read
// twice by one scan anyway).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drives/Source.h"
#include "engine/keep/RescueMap.h"

class ImageFirstSource : public Source {
public:
    // Reads ImagePath, laid out as Map says, before Drive. Null with the reason in Problem when
    // the image cannot be opened for reading.
    static std::unique_ptr<ImageFirstSource> Open(Source& Drive, const std::string& ImagePath,
                                                  RescueMap Map, std::string& Problem);
    ~ImageFirstSource() override;
    ImageFirstSource(const ImageFirstSource&) = delete;
    ImageFirstSource& operator=(const ImageFirstSource&) = delete;

    // Size, sector size and identity are the drive's: the scan reads the same drive.
    uint64_t SizeBytes() const override { return Drive.SizeBytes(); }
    uint32_t SectorSize() const override { return Drive.SectorSize(); }
    std::string Identity() const override { return Drive.Identity(); }
    SourceRead ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) override;

private:
    ImageFirstSource(Source& Drive, int ImageFd, RescueMap Map);
    // Reads a run the map says is in the image; false when the image could not give all of it
    // (then the drive is asked for it).
    bool ReadImage(uint64_t Offset, uint8_t* Into, size_t Bytes) const;

    Source& Drive;
    const int ImageFd;
    const RescueMap Map;
};
