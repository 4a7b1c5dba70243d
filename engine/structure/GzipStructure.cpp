// gzip: members one after another, each a header (with its optional extra field, name,
// comment and header CRC), a deflate stream that zlib inflates into a throwaway buffer to
// find where it ends, and an 8-byte trailer whose length field must match what was inflated.
// The trailer's CRC is not recomputed: counting the output is free, a CRC of it is not, and a
// wrong length already catches a stream that ended in the wrong place. A member followed by
// the three bytes that open another member continues the file.
//
// Other data is given up on where zlib refuses it (usually within a few bytes of a block
// header), and at the latest when a deflate block runs on for more than LongestBlock bytes:
// encoders end a block every few dozen to a few hundred KiB of output (zlib after 16 Ki
// symbols, libdeflate and zopfli after at most a megabyte of input), while the decoder,
// once it is past the data, may read other bytes as codes of one endless block.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/structure/StructureBytes.h"
#include "engine/structure/StructureReaders.h"

namespace {

constexpr uint8_t HeaderCrcFlag = 0x02, ExtraFlag = 0x04, NameFlag = 0x08, CommentFlag = 0x10,
                  ReservedFlags = 0xE0;
// Longest file name or comment believed; real ones are a few hundred bytes at most.
constexpr uint64_t LongestText = 64 * 1024;
// Longest deflate block believed, in compressed bytes: a megabyte of input stays below it
// even when it does not compress (stored blocks hold at most 64 KiB each).
constexpr uint64_t LongestBlock = 4 * 1024 * 1024;
constexpr size_t ScratchSize = 64 * 1024;

class GzipReader final : public FileStructureReader {
public:
    GzipReader() : Scratch(new uint8_t[ScratchSize]) { Field.Expect(10); }
    ~GzipReader() override {
        if (InflateReady) inflateEnd(&Stream);
    }

    StructureAnswer Feed(const uint8_t* Data, size_t Size) override {
        const uint8_t* P = Data;
        const uint8_t* End = Data + Size;
        const uint64_t Base = Position;
        StructureAnswer Answer = Walk(P, End, Base, Data);
        Position = Base + static_cast<uint64_t>(P - Data);
        return Answer;
    }

    // Each member's trailer agrees with the length its deflate stream inflated to.
    bool EndChecked() const override { return true; }

private:
    enum class Step {
        Header,
        ExtraLength,
        Extra,
        Name,
        Comment,
        HeaderCrc,
        Deflate,
        Trailer,
        Next
    };

    StructureAnswer Walk(const uint8_t*& P, const uint8_t* End, uint64_t Base,
                         const uint8_t* Data) {
        while (P < End) {
            switch (At) {
                case Step::Header:
                    if (!Field.Fill(P, End)) break;
                    if (!ReadHeader()) return StructureAnswer::Broken();
                    break;
                case Step::ExtraLength:
                    if (!Field.Fill(P, End)) break;
                    Skip = Le16(Field.Data());
                    At = Step::Extra;
                    break;
                case Step::Extra:
                    SkipBytes(P, End, Skip);
                    if (Skip == 0) AfterExtra();
                    break;
                case Step::Name:
                case Step::Comment: {
                    const void* Nul = std::memchr(P, 0, static_cast<size_t>(End - P));
                    const uint8_t* Stop = Nul ? static_cast<const uint8_t*>(Nul) + 1 : End;
                    TextLength += static_cast<uint64_t>(Stop - P);
                    P = Stop;
                    if (TextLength > LongestText) return StructureAnswer::Broken();
                    if (!Nul) break;
                    TextLength = 0;
                    if (At == Step::Name && (Flags & CommentFlag)) {
                        At = Step::Comment;
                    } else {
                        AfterText();
                    }
                    break;
                }
                case Step::HeaderCrc:
                    if (!Field.Fill(P, End)) break;
                    StartDeflate();
                    break;
                case Step::Deflate:
                    if (!Inflate(P, End)) return StructureAnswer::Broken();
                    break;
                case Step::Trailer:
                    if (!Field.Fill(P, End)) break;
                    if (Le32(Field.Data() + 4) != static_cast<uint32_t>(Stream.total_out))
                        return StructureAnswer::Broken();
                    MemberEnd = Base + static_cast<uint64_t>(P - Data);
                    Field.Expect(3);
                    At = Step::Next;
                    break;
                case Step::Next: {
                    if (!Field.Fill(P, End)) break;
                    const uint8_t* M = Field.Data();
                    if (M[0] != 0x1F || M[1] != 0x8B || M[2] != 8)
                        return StructureAnswer::EndsAt(MemberEnd);
                    // Another member: these three bytes are its first.
                    At = Step::Header;
                    Field.Extend(10);
                    break;
                }
            }
        }
        return StructureAnswer::Continue();
    }

    bool ReadHeader() {
        const uint8_t* H = Field.Data();
        if (H[0] != 0x1F || H[1] != 0x8B || H[2] != 8) return false;
        Flags = H[3];
        if (Flags & ReservedFlags) return false;
        if (Flags & ExtraFlag) {
            Field.Expect(2);
            At = Step::ExtraLength;
        } else {
            AfterExtra();
        }
        return true;
    }
    void AfterExtra() {
        if (Flags & NameFlag) {
            At = Step::Name;
        } else if (Flags & CommentFlag) {
            At = Step::Comment;
        } else {
            AfterText();
        }
    }
    void AfterText() {
        if (Flags & HeaderCrcFlag) {
            Field.Expect(2);
            At = Step::HeaderCrc;
        } else {
            StartDeflate();
        }
    }
    void StartDeflate() {
        if (!InflateReady) {
            Stream = z_stream{};
            InflateReady = inflateInit2(&Stream, -15) == Z_OK;
        } else {
            inflateReset(&Stream);
        }
        At = Step::Deflate;
        BlockStart = 0;  // zlib counts the member's deflate bytes from 0 again (total_in)
    }

    // Inflates what the piece holds of the deflate stream; false for a stream zlib refuses or
    // a block longer than LongestBlock. zlib stops at every block's end (Z_BLOCK), and is never
    // given more bytes than the current block may still have, so the limit is met at the same
    // byte however the file was split.
    bool Inflate(const uint8_t*& P, const uint8_t* End) {
        if (!InflateReady) return false;
        while (P < End) {
            const uint64_t Allowed = BlockStart + LongestBlock + 1 - Stream.total_in;
            Stream.next_in = const_cast<Bytef*>(P);
            Stream.avail_in = static_cast<uInt>(
                std::min<uint64_t>({static_cast<uint64_t>(End - P), Allowed, 1u << 30}));
            int Result = Z_OK;
            bool BlockEnded = false;
            do {
                Stream.next_out = Scratch.get();
                Stream.avail_out = ScratchSize;
                Result = inflate(&Stream, Z_BLOCK);
                BlockEnded = Result == Z_OK && (Stream.data_type & 128) != 0;
            } while (Result == Z_OK && !BlockEnded &&
                     (Stream.avail_in > 0 || Stream.avail_out == 0));
            const uint64_t Used = static_cast<uint64_t>(Stream.next_in - P);
            P = Stream.next_in;
            if (Result == Z_STREAM_END) {
                Field.Expect(8);
                At = Step::Trailer;
                return true;
            }
            if (Result != Z_OK && Result != Z_BUF_ERROR) return false;
            if (BlockEnded) {
                BlockStart = Stream.total_in;
            } else if (Stream.total_in - BlockStart > LongestBlock) {
                return false;
            } else if (Used == 0) {
                break;
            }
        }
        return true;
    }

    Step At = Step::Header;
    FieldGather<10> Field;
    uint8_t Flags = 0;
    uint64_t Skip = 0;
    uint64_t TextLength = 0;
    uint64_t Position = 0;    // bytes fed before the current piece
    uint64_t MemberEnd = 0;   // end of the last complete member
    uint64_t BlockStart = 0;  // where the block being inflated began, in the member's deflate bytes
    z_stream Stream{};
    bool InflateReady = false;
    std::unique_ptr<uint8_t[]> Scratch;
};

}  // namespace

std::unique_ptr<FileStructureReader> MakeGzipReader() {
    return std::make_unique<GzipReader>();
}
