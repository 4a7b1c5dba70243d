// 7z archive: the 32-byte signature header points at the header database at the end of the
// archive (offset from byte 32, and size); both CRCs are checked with zlib, the second over
// the header database as it streams by. Other data is given up on at the database's CRC, at
// the end the start header claims.
#include <zlib.h>

#include <cstring>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

class SevenZipReader final : public FileStructureReader {
public:
    SevenZipReader() { Header.Expect(32); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        if (Length == 0) {
            if (!Header.Fill(P, End)) return StructureAnswer::Continue();
            if (!ReadHeader()) return StructureAnswer::Broken();
            Position = 32;
        }
        // Bytes before the header database are only skipped; the database's are checked.
        if (Position < DatabaseStart) {
            uint64_t Skip = DatabaseStart - Position;
            const uint64_t Before = Skip;
            SkipBytes(P, End, Skip);
            Position += Before - Skip;
        }
        while (P < End && Position < Length) {
            const uint64_t Take = std::min<uint64_t>(
                {Length - Position, static_cast<uint64_t>(End - P), uint64_t{1} << 30});
            Crc = crc32(Crc, P, static_cast<uInt>(Take));
            P += Take;
            Position += Take;
        }
        if (Position < Length) return StructureAnswer::Continue();
        return Crc == DatabaseCrc ? StructureAnswer::EndsAt(Length) : StructureAnswer::Broken();
    }

    // The start header points at the header database, whose CRC agrees.
    bool EndChecked() const override { return true; }
    // The end of the header database, once the start header named it.
    uint64_t Claimed() const override { return Length; }

private:
    bool ReadHeader() {
        const uint8_t* H = Header.Data();
        static const uint8_t Signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
        if (std::memcmp(H, Signature, 6) != 0 || H[6] != 0) return false;
        if (crc32(0, H + 12, 20) != Le32(H + 8)) return false;
        const uint64_t Offset = Le64(H + 12);
        const uint64_t DatabaseSize = Le64(H + 20);
        DatabaseCrc = Le32(H + 28);
        if (DatabaseSize == 0) return false;  // an archive always has its header database
        if (!AddChecked(32, Offset, DatabaseStart)) return false;
        if (!AddChecked(DatabaseStart, DatabaseSize, Length)) return false;
        Crc = crc32(0, nullptr, 0);
        return true;
    }

    FieldGather<32> Header;
    uint64_t Position = 0;
    uint64_t DatabaseStart = 0;
    uint64_t Length = 0;  // known once the signature header was read
    uint32_t DatabaseCrc = 0;
    uLong Crc = 0;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeSevenZipReader() {
    return std::make_unique<SevenZipReader>();
}
