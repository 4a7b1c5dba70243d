// The sources read through a file descriptor with pread(2): a block device, a disk image
// file, and a block device whose descriptor UDisks2 handed over. Each is opened read-only
// (drives/SourceDevice.h is the one place that opens a source).
#pragma once

#include <memory>
#include <string>

#include "drives/Source.h"

class SourceGrants;

class DescriptorSource : public Source {
public:
    ~DescriptorSource() override;
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;

    uint64_t SizeBytes() const override { return Size; }
    uint32_t SectorSize() const override { return Sector; }
    std::string Identity() const override { return Ident; }
    // A failure with ENODEV, ENXIO, ENOMEDIUM or ENOTCONN, or after which the source answers
    // another size than it had when opened, is the source gone; any other failure is an
    // unreadable range. So is an end of file before the size the source was opened with.
    SourceRead ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) override;

protected:
    // Takes Fd, which is closed with the source.
    DescriptorSource(int Fd, uint64_t SizeBytes, uint32_t SectorSize, std::string Identity);
    // The size the source answers now; 0 when it no longer answers.
    virtual uint64_t SizeNow() const = 0;
    int Descriptor() const { return Fd; }

private:
    int Fd;
    uint64_t Size;
    uint32_t Sector;
    std::string Ident;
};

// A block device: its size from BLKGETSIZE64, its sector size from BLKSSZGET.
class BlockDeviceSource : public DescriptorSource {
public:
    // Opens Path read-only, through a grant of Grants (may be null) when this user may not
    // open it; null with the reason in Problem when it cannot be opened or is no block device.
    // DriveIdentity, when given, is the identity the drive map knows the device by
    // (BlockDevice::Identity): another device that has come under the name is refused.
    static std::unique_ptr<BlockDeviceSource> Open(const std::string& Path,
                                                   const SourceGrants* Grants, std::string& Problem,
                                                   const std::string& DriveIdentity = {});
    // Adopts a read-only descriptor of a block device (one UDisks2 handed over); null, with
    // Fd closed, when it is not one.
    static std::unique_ptr<BlockDeviceSource> Adopt(int Fd, std::string& Problem);

protected:
    using DescriptorSource::DescriptorSource;
    uint64_t SizeNow() const override;
};

// A disk image file, read in sectors of the size the user gave it (512 unless told).
class ImageFileSource : public DescriptorSource {
public:
    static std::unique_ptr<ImageFileSource> Open(const std::string& Path, uint32_t SectorSize,
                                                 std::string& Problem);

protected:
    using DescriptorSource::DescriptorSource;
    uint64_t SizeNow() const override;
};
