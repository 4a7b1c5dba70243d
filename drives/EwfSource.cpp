#include "drives/EwfSource.h"

#include <libewf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// libewf's message for Error, which is freed; its last line says most about the cause.
std::string TakeMessage(libewf_error_t*& Error) {
    if (Error == nullptr) return "unknown error";
    char Text[2048] = {};
    libewf_error_sprint(Error, Text, sizeof Text);
    libewf_error_free(&Error);
    std::string Message(Text);
    while (!Message.empty() && (Message.back() == '\n' || Message.back() == ' '))
        Message.pop_back();
    const size_t LastLine = Message.rfind('\n');
    return LastLine == std::string::npos ? Message : Message.substr(LastLine + 1);
}

// A read is cut into pieces of about this size, each read by whichever handle is free.
constexpr uint64_t PieceBytes = 128 * 1024;

}  // namespace

struct EwfSource::Handle {
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (Ewf == nullptr) return;
        libewf_error_t* Error = nullptr;
        libewf_handle_close(Ewf, &Error);
        if (Error != nullptr) libewf_error_free(&Error);
        libewf_handle_free(&Ewf, &Error);
        if (Error != nullptr) libewf_error_free(&Error);
    }
    // Opens the set named by Names; false with libewf's error in Error.
    bool Open(char** Names, int Count, libewf_error_t** Error) {
        return libewf_handle_initialize(&Ewf, Error) == 1 &&
               libewf_handle_open(Ewf, Names, Count, LIBEWF_OPEN_READ, Error) == 1;
    }
    // Room for chunks of ChunkBytes as stored: their bytes, a checksum, and what a compressor
    // may add.
    void MakeRoom(uint32_t ChunkBytes) {
        for (std::vector<uint8_t>* Buffer : {&Stored, &Last, &Media})
            Buffer->resize(2 * size_t{ChunkBytes} + 64);
    }
    // The last chunk's media bytes: a chunk stored without compression is its own media.
    const uint8_t* MediaData() const { return LastCompressed != 0 ? Media.data() : Last.data(); }

    libewf_handle_t* Ewf = nullptr;
    uint64_t NextChunk = UINT64_MAX;  // the chunk the handle's offset stands at
    // The last chunk read, as the set stores it and as media bytes. Empty media and other
    // runs of the same bytes are stored as the same chunk again and again: one stored
    // exactly as the last one is the same media, already decompressed and checked.
    std::vector<uint8_t> Stored, Last, Media;
    size_t LastSize = 0, MediaSize = 0;
    int8_t LastCompressed = -1;  // -1: no chunk kept
    uint32_t LastChecksum = 0;
};

// One read cut into pieces on boundaries of PieceBytes, which the handles take one after
// another as each is free: how long a piece takes depends on how its chunks are stored (empty
// space is quick, data is decompressed), and slices fixed in advance left one thread waiting
// for the other.
struct EwfSource::Pieces {
    uint64_t Offset = 0;
    uint8_t* Into = nullptr;
    size_t Bytes = 0;
    uint64_t PieceBytes = 0;
    size_t Count = 0;
    std::atomic<size_t> Next{0};
    std::atomic<size_t> FirstFailed{SIZE_MAX};  // the lowest piece that could not be read

    // Where piece Index begins and ends within the read.
    uint64_t PieceStart(size_t Index) const { return std::max(Offset, Boundary(Index)); }
    uint64_t PieceEnd(size_t Index) const { return std::min(Offset + Bytes, Boundary(Index + 1)); }

private:
    uint64_t Boundary(size_t Index) const {
        return Offset / PieceBytes * PieceBytes + Index * PieceBytes;
    }
};

// A thread of its own for one of the further handles: it takes pieces of the reads it is given,
// one read at a time, for as long as the set is open.
class EwfSource::Helper {
public:
    Helper(EwfSource& Set, Handle& Through)
        : Thread([this, &Set, &Through] {
              std::unique_lock<std::mutex> Guard(Lock);
              while (true) {
                  Changed.wait(Guard, [this] { return Quit || Current != nullptr; });
                  if (Quit) return;
                  Pieces* Work = Current;
                  Guard.unlock();
                  Set.ReadPieces(Through, *Work);
                  Guard.lock();
                  Current = nullptr;
                  Changed.notify_all();
              }
          }) {}
    ~Helper() {
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Quit = true;
        }
        Changed.notify_all();
        Thread.join();
    }
    void Give(Pieces& Work) {
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Current = &Work;
        }
        Changed.notify_all();
    }
    // Returns once the helper takes no more pieces of the read given last.
    void Wait() {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [this] { return Current == nullptr; });
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    Pieces* Current = nullptr;
    bool Quit = false;
    std::thread Thread;  // last: it starts once the rest is made
};

bool IsEwfImage(int Fd) {
    static constexpr unsigned char Ewf1[8] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};
    static constexpr unsigned char Ewf2[8] = {'E', 'V', 'F', '2', 0x0D, 0x0A, 0x81, 0x00};
    unsigned char Start[8] = {};
    if (::pread(Fd, Start, sizeof Start, 0) != static_cast<ssize_t>(sizeof Start)) return false;
    return std::memcmp(Start, Ewf1, 8) == 0 || std::memcmp(Start, Ewf2, 8) == 0;
}

bool NamedAsFirstEwfSegment(const std::string& Path) {
    const size_t Dot = Path.rfind('.');
    if (Dot == std::string::npos) return false;
    std::string Extension = Path.substr(Dot + 1);
    for (char& C : Extension) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Extension == "e01" || Extension == "ex01";
}

std::unique_ptr<EwfSource> EwfSource::Open(const std::string& Path, std::string& Problem,
                                           unsigned Readers) {
    libewf_error_t* Error = nullptr;
    char** Names = nullptr;
    int Count = 0;
    if (libewf_glob(Path.c_str(), Path.size(), LIBEWF_FORMAT_UNKNOWN, &Names, &Count, &Error) !=
        1) {
        Problem = "cannot find the segments of '" + Path + "': " + TakeMessage(Error);
        return nullptr;
    }
    std::unique_ptr<EwfSource> Set(new EwfSource());
    Set->Handles.push_back(std::make_unique<Handle>());
    bool Opened = Set->Handles.front()->Open(Names, Count, &Error);
    libewf_handle_t* First = Set->Handles.front()->Ewf;
    size64_t MediaSize = 0;
    uint32_t BytesPerSector = 0;
    uint32_t SectorsPerChunk = 0;
    Opened = Opened && libewf_handle_get_media_size(First, &MediaSize, &Error) == 1 &&
             libewf_handle_get_bytes_per_sector(First, &BytesPerSector, &Error) == 1 &&
             libewf_handle_get_sectors_per_chunk(First, &SectorsPerChunk, &Error) == 1;
    // The further handles, once the set is known to open whole; one that does not open only
    // means fewer threads.
    libewf_error_t* Ignored = nullptr;
    if (Opened && libewf_handle_segment_files_corrupted(First, &Ignored) == 0) {
        const unsigned Wanted = std::clamp(std::thread::hardware_concurrency(), 1U,
                                           std::clamp(Readers, 1U, MaxHandles));
        while (Set->Handles.size() < Wanted) {
            auto More = std::make_unique<Handle>();
            libewf_error_t* Failed = nullptr;
            if (!More->Open(Names, Count, &Failed)) {
                if (Failed != nullptr) libewf_error_free(&Failed);
                break;
            }
            Set->Handles.push_back(std::move(More));
        }
    }
    if (Ignored != nullptr) libewf_error_free(&Ignored);
    libewf_glob_free(Names, Count, &Ignored);
    if (Ignored != nullptr) libewf_error_free(&Ignored);
    if (!Opened) {
        Problem = "cannot read the Expert Witness image '" + Path + "': " + TakeMessage(Error);
        return nullptr;
    }
    // A set whose last segment is missing or cut short opens without its last sections; libewf
    // then counts the segment files as corrupted.
    if (libewf_handle_segment_files_corrupted(First, &Error) != 0) {
        if (Error != nullptr) libewf_error_free(&Error);
        Problem = "the Expert Witness image '" + Path +
                  "' is incomplete: a segment file is missing or damaged";
        return nullptr;
    }
    if (BytesPerSector == 0 || (BytesPerSector & (BytesPerSector - 1)) != 0) {
        Problem = "the Expert Witness image '" + Path + "' names a sector size of " +
                  std::to_string(BytesPerSector) + " bytes";
        return nullptr;
    }
    if (SectorsPerChunk == 0 || SectorsPerChunk > (uint32_t{1} << 20) / BytesPerSector) {
        Problem = "the Expert Witness image '" + Path + "' names a chunk of " +
                  std::to_string(SectorsPerChunk) + " sectors";
        return nullptr;
    }
    struct stat St {};
    ::stat(Path.c_str(), &St);
    Set->Size = MediaSize;
    Set->Sector = BytesPerSector;
    Set->ChunkBytes = SectorsPerChunk * BytesPerSector;
    Set->Ident = "ewf " + Path + " inode " + std::to_string(St.st_dev) + ":" +
                 std::to_string(St.st_ino) + " segments " + std::to_string(Count) + " size " +
                 std::to_string(MediaSize);
    for (const std::unique_ptr<Handle>& Each : Set->Handles) Each->MakeRoom(Set->ChunkBytes);
    for (size_t i = 1; i < Set->Handles.size(); ++i)
        Set->Helpers.push_back(std::make_unique<Helper>(*Set, *Set->Handles[i]));
    return Set;
}

EwfSource::~EwfSource() {
    // The helpers' threads end before the handles they read through are closed.
    Helpers.clear();
}

bool EwfSource::ReadChunk(Handle& Through, uint64_t Index, const uint8_t*& Data, size_t& Bytes) {
    libewf_error_t* Error = nullptr;
    const auto Failed = [&] {
        if (Error != nullptr) libewf_error_free(&Error);
        Through.NextChunk = UINT64_MAX;
        Through.LastCompressed = -1;
        return false;
    };
    if (Through.NextChunk != Index &&
        libewf_handle_seek_offset(Through.Ewf, static_cast<off64_t>(Index * ChunkBytes), SEEK_SET,
                                  &Error) < 0)
        return Failed();
    int8_t Compressed = 0, ChecksumRead = 0;
    uint32_t Checksum = 0;
    uint8_t ChecksumBytes[4] = {};
    const ssize_t Got =
        libewf_handle_read_chunk(Through.Ewf, Through.Stored.data(), Through.Stored.size(),
                                 &Compressed, ChecksumBytes, &Checksum, &ChecksumRead, &Error);
    if (Got <= 0) return Failed();
    Through.NextChunk = Index + 1;
    const size_t Size = static_cast<size_t>(Got);
    const bool Again = Compressed == Through.LastCompressed && Checksum == Through.LastChecksum &&
                       Size == Through.LastSize &&
                       std::memcmp(Through.Stored.data(), Through.Last.data(), Size) == 0;
    if (!Again) {
        size_t Unpacked = Through.Media.size();
        const ssize_t Made = libewf_handle_prepare_read_chunk(
            Through.Ewf, Through.Stored.data(), Size, Through.Media.data(), &Unpacked, Compressed,
            Checksum, ChecksumRead, &Error);
        if (Made <= 0 || static_cast<size_t>(Made) > Through.Media.size()) return Failed();
        // The chunk as stored becomes the last one; the next is read into the other buffer.
        std::swap(Through.Stored, Through.Last);
        Through.LastSize = Size;
        Through.LastCompressed = Compressed;
        Through.LastChecksum = Checksum;
        Through.MediaSize = static_cast<size_t>(Made);
    }
    Data = Through.MediaData();
    Bytes = Through.MediaSize;
    return true;
}

bool EwfSource::ReadSlice(Handle& Through, uint64_t Offset, uint8_t* Into, size_t Bytes) {
    // Chunk by chunk, each decompressed and checked by libewf, or known from the one before. A
    // chunk that cannot be read, or whose checksum does not match, fails in ReadChunk.
    size_t Done = 0;
    while (Done < Bytes) {
        const uint64_t At = Offset + Done;
        const uint64_t Index = At / ChunkBytes;
        const uint64_t Within = At % ChunkBytes;
        const uint8_t* Data = nullptr;
        size_t Available = 0;
        if (!ReadChunk(Through, Index, Data, Available) || Available <= Within) return false;
        const size_t Take = std::min<size_t>(Available - Within, Bytes - Done);
        std::memcpy(Into + Done, Data + Within, Take);
        Done += Take;
    }
    return true;
}

void EwfSource::ReadPieces(Handle& Through, Pieces& Work) {
    while (true) {
        const size_t Index = Work.Next.fetch_add(1);
        // Pieces after one that failed are not delivered: they are not read either.
        if (Index >= Work.Count || Index > Work.FirstFailed.load()) return;
        const uint64_t Begin = Work.PieceStart(Index);
        const uint64_t End = Work.PieceEnd(Index);
        if (!ReadSlice(Through, Begin, Work.Into + (Begin - Work.Offset),
                       static_cast<size_t>(End - Begin))) {
            size_t Seen = Work.FirstFailed.load();
            while (Index < Seen && !Work.FirstFailed.compare_exchange_weak(Seen, Index)) {
            }
            return;
        }
    }
}

SourceRead EwfSource::ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) {
    SourceRead Read;
    if (Offset >= Size || Bytes == 0) return Read;
    const size_t Wanted = static_cast<size_t>(std::min<uint64_t>(Bytes, Size - Offset));
    const std::lock_guard<std::mutex> Guard(Lock);
    Pieces Work;
    Work.Offset = Offset;
    Work.Into = static_cast<uint8_t*>(Buffer);
    Work.Bytes = Wanted;
    Work.PieceBytes = std::max<uint64_t>(ChunkBytes, PieceBytes / ChunkBytes * ChunkBytes);
    Work.Count =
        static_cast<size_t>((Offset + Wanted - 1) / Work.PieceBytes - Offset / Work.PieceBytes + 1);
    // The caller's thread takes pieces too, through the first handle.
    const size_t Helping = std::min(Helpers.size(), Work.Count - 1);
    for (size_t i = 0; i < Helping; ++i) Helpers[i]->Give(Work);
    ReadPieces(*Handles[0], Work);
    for (size_t i = 0; i < Helping; ++i) Helpers[i]->Wait();
    // What is delivered is what precedes the first piece that failed.
    const size_t Failed = Work.FirstFailed.load();
    if (Failed == SIZE_MAX) {
        Read.Bytes = Wanted;
        return Read;
    }
    Read.Bytes = static_cast<size_t>(Work.PieceStart(Failed) - Offset);
    Read.Failure = ReadFailure::Gone;
    Read.Error = EIO;
    return Read;
}
