// SQLite database: the 100-byte header gives the page size and, when it is current, the
// number of pages. A header whose page count is not marked current (written by versions
// before 3.7.0, or changed by a writer that does not keep it) cannot tell the end: Broken, so
// the scan cuts at the next header instead of guessing. Pages may hold any bytes: there is
// nothing to give up on; page size times page count is the claim, and the end, unchecked.
#include <cstring>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

class SqliteReader final : public FileStructureReader {
public:
    SqliteReader() { Header.Expect(100); }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        Fed += Size;
        if (Length == 0) {
            if (!Header.Fill(P, End)) return StructureAnswer::Continue();
            if (!ReadHeader()) return StructureAnswer::Broken();
        }
        return Fed >= Length ? StructureAnswer::EndsAt(Length) : StructureAnswer::Continue();
    }

    // Page size times page count, once the header gave them.
    uint64_t Claimed() const override { return Length; }

private:
    bool ReadHeader() {
        const uint8_t* H = Header.Data();
        if (std::memcmp(H, "SQLite format 3", 16) != 0) return false;
        const uint32_t Field = Be16(H + 16);
        const uint32_t PageSize = Field == 1 ? 65536 : Field;
        if (PageSize < 512 || PageSize > 65536 || (PageSize & (PageSize - 1)) != 0) return false;
        // Write and read format versions, payload fractions: fixed values in every database.
        if (H[18] < 1 || H[18] > 2 || H[19] < 1 || H[19] > 2) return false;
        if (H[21] != 64 || H[22] != 32 || H[23] != 32) return false;
        if (H[20] >= PageSize - 480) return false;  // reserved bytes per page
        const uint32_t ChangeCounter = Be32(H + 24);
        const uint32_t PageCount = Be32(H + 28);
        const uint32_t ValidFor = Be32(H + 92);
        if (ValidFor != ChangeCounter || PageCount == 0) return false;
        Length = static_cast<uint64_t>(PageSize) * PageCount;
        return true;
    }

    FieldGather<100> Header;
    uint64_t Fed = 0;
    uint64_t Length = 0;  // known once the header was read
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeSqliteReader() {
    return std::make_unique<SqliteReader>();
}
