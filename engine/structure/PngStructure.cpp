// PNG: the signature, then chunks (length, type, data, CRC) up to IEND and its CRC.
// Other data is given up on at the next chunk header (four letters, the third upper case): the rest
// of the chunk being passed over, whose length it claims (at most 2 GiB), and 8 bytes.
#include "engine/structure/RecordGatherer.h"
#include "engine/structure/StructureReaders.h"

namespace {

using record::Be32;

constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// IEND carries no data, so its CRC is always the same.
constexpr uint8_t IendCrc[4] = {0xAE, 0x42, 0x60, 0x82};

bool IsLetter(uint8_t C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

class PngReader final : public FileStructureReader {
public:
    PngReader() { Walk.Gather(8); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        size_t Pos = 0;
        while (const uint8_t* Record = Walk.Next(Data, Size, Pos)) {
            switch (Step) {
                case Expect::Signature:
                    if (std::memcmp(Record, Signature, 8) != 0) return StructureAnswer::Broken();
                    Step = Expect::ChunkHeader;
                    Walk.Gather(8);
                    break;
                case Expect::ChunkHeader: {
                    const uint32_t Length = Be32(Record);
                    const uint8_t* Type = Record + 4;
                    // The third letter's case bit is reserved: upper case in every PNG.
                    if (Length > 0x7FFFFFFFu || !IsLetter(Type[0]) || !IsLetter(Type[1]) ||
                        !IsLetter(Type[2]) || !IsLetter(Type[3]) || (Type[2] & 0x20) != 0)
                        return StructureAnswer::Broken();
                    const bool Iend = std::memcmp(Type, "IEND", 4) == 0;
                    // The first chunk is always IHDR: anything else is another format.
                    if (First && std::memcmp(Type, "IHDR", 4) != 0)
                        return StructureAnswer::Broken();
                    First = false;
                    if (Iend) {
                        if (Length != 0) return StructureAnswer::Broken();
                        Step = Expect::IendCrc;
                        Walk.Gather(4);
                    } else {
                        Walk.Skip(uint64_t{Length} + 4);  // data and CRC
                        Walk.Gather(8);
                    }
                    break;
                }
                case Expect::IendCrc:
                    if (std::memcmp(Record, IendCrc, 4) != 0) return StructureAnswer::Broken();
                    return StructureAnswer::EndsAt(Walk.Position());
            }
        }
        return StructureAnswer::Continue();
    }
    // IEND is reached by following every chunk's length from the signature on.
    bool EndChecked() const override { return true; }

    uint64_t Claimed() const override { return Walk.NextAt(); }

private:
    enum class Expect { Signature, ChunkHeader, IendCrc };
    record::RecordGatherer<8> Walk;
    Expect Step = Expect::Signature;
    bool First = true;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakePngReader() {
    return std::make_unique<PngReader>();
}
