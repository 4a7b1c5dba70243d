// Test helper: prints what the drive layer tells about one device, one "key=value" per line, so
// a test can run it as another user and compare with what root is told.
//   survey_probe DEVICE          the survey and the geometry, which must ask no password
//   survey_probe --gain DEVICE   then the open at the start of a scan (GainDriveAccess) and a
//                                hash of every sector read through the drive routines
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drives/DriveMap.h"
#include "drives/FileUtils.h"
#include "drives/IORoutines.h"
#include "drives/SourceAccess.h"

namespace {

// FNV-1a over the bytes; enough to tell two readings apart.
uint64_t Hash(uint64_t Value, const uint8_t* Bytes, size_t Size) {
    for (size_t I = 0; I < Size; ++I) Value = (Value ^ Bytes[I]) * 1099511628211ull;
    return Value;
}

void PrintGeometry(DriveMap& Drives, uint8_t Number) {
    TDriveGeometry Geometry;
    const bool Answered = GetDriveGeometry(Drives, Number, Geometry);
    std::printf("geometry=%d %u %llu\n", Answered, Geometry.BytesPerSector,
                static_cast<unsigned long long>(Geometry.TotalSectors));
}

}  // namespace

int main(int argc, char** argv) {
    const bool Gain = argc == 3 && std::strcmp(argv[1], "--gain") == 0;
    if (argc != 2 && !Gain) {
        std::fprintf(stderr, "usage: survey_probe [--gain] DEVICE\n");
        return 2;
    }
    const std::string Device = argv[argc - 1];
    DriveMap Drives;
    std::string Error;
    const char Letter = Drives.Attach(Device, 512, Error);
    if (Letter == 0) {
        std::printf("attach=%s\n", Error.c_str());
        return 1;
    }
    const uint8_t Number = static_cast<uint8_t>(Letter - 'A' + 1);
    TViewDriveParams Params;
    GetDriveInfo(Drives, Letter, Params);
    std::printf("ready=%d\ntype=%s\naccess=%s\ntotal=%lld\nlabel=%s\nserial=%08X\n", Params.Ready,
                Params.TypeName.c_str(), Params.Access.c_str(),
                static_cast<long long>(Params.TotalSpace), Params.VolumeLabel.c_str(),
                Params.SerialNumber);
    PrintGeometry(Drives, Number);
    std::printf("note=%s\n", SourceAccessNote(Device, Drives.Grants().get()).c_str());
    if (!Gain) return 0;

    std::string Problem;
    const bool Gained = GainDriveAccess(*Drives.FindNumber(Number), *Drives.Grants(), Problem);
    std::printf("gained=%d\n", Gained);
    if (!Gained) std::printf("problem=%s\n", Problem.c_str());
    PrintGeometry(Drives, Number);
    TDriveGeometry Geometry;
    if (!Gained || !GetDriveGeometry(Drives, Number, Geometry) || Geometry.BytesPerSector == 0)
        return 1;
    std::vector<uint8_t> Chunk(uint64_t{Geometry.BytesPerSector} * 128);
    uint64_t Sum = 14695981039346656037ull;
    for (uint64_t Sector = 0; Sector < Geometry.TotalSectors; Sector += 128) {
        const uint16_t Count = static_cast<uint16_t>(
            Geometry.TotalSectors - Sector < 128 ? Geometry.TotalSectors - Sector : 128);
        if (!ReadSectors(Drives, Number, Sector, Count, Chunk.data(), Chunk.size())) {
            std::printf("read failed at sector %llu\n", static_cast<unsigned long long>(Sector));
            return 1;
        }
        Sum = Hash(Sum, Chunk.data(), uint64_t{Count} * Geometry.BytesPerSector);
    }
    std::printf("hash=%016llx\n", static_cast<unsigned long long>(Sum));
    return 0;
}
