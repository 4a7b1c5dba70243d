#include "drives/EwfSource.h"

#include <libewf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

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

}  // namespace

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

std::unique_ptr<EwfSource> EwfSource::Open(const std::string& Path, std::string& Problem) {
    libewf_error_t* Error = nullptr;
    char** Names = nullptr;
    int Count = 0;
    if (libewf_glob(Path.c_str(), Path.size(), LIBEWF_FORMAT_UNKNOWN, &Names, &Count, &Error) !=
        1) {
        Problem = "cannot find the segments of '" + Path + "': " + TakeMessage(Error);
        return nullptr;
    }
    std::unique_ptr<EwfSource> Set(new EwfSource());
    bool Opened = libewf_handle_initialize(&Set->Handle, &Error) == 1 &&
                  libewf_handle_open(Set->Handle, Names, Count, LIBEWF_OPEN_READ, &Error) == 1;
    size64_t MediaSize = 0;
    uint32_t BytesPerSector = 0;
    Opened = Opened && libewf_handle_get_media_size(Set->Handle, &MediaSize, &Error) == 1 &&
             libewf_handle_get_bytes_per_sector(Set->Handle, &BytesPerSector, &Error) == 1;
    libewf_error_t* Ignored = nullptr;
    libewf_glob_free(Names, Count, &Ignored);
    if (Ignored != nullptr) libewf_error_free(&Ignored);
    if (!Opened) {
        Problem = "cannot read the Expert Witness image '" + Path + "': " + TakeMessage(Error);
        return nullptr;
    }
    // A set whose last segment is missing or cut short opens without its last sections; libewf
    // then counts the segment files as corrupted.
    if (libewf_handle_segment_files_corrupted(Set->Handle, &Error) != 0) {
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
    struct stat St {};
    ::stat(Path.c_str(), &St);
    Set->Size = MediaSize;
    Set->Sector = BytesPerSector;
    Set->Ident = "ewf " + Path + " inode " + std::to_string(St.st_dev) + ":" +
                 std::to_string(St.st_ino) + " segments " + std::to_string(Count) + " size " +
                 std::to_string(MediaSize);
    return Set;
}

EwfSource::~EwfSource() {
    if (Handle == nullptr) return;
    libewf_error_t* Error = nullptr;
    libewf_handle_close(Handle, &Error);
    if (Error != nullptr) libewf_error_free(&Error);
    libewf_handle_free(&Handle, &Error);
    if (Error != nullptr) libewf_error_free(&Error);
}

SourceRead EwfSource::ReadAt(uint64_t Offset, void* Buffer, size_t Bytes) {
    SourceRead Read;
    if (Offset >= Size || Bytes == 0) return Read;
    const size_t Wanted = static_cast<size_t>(std::min<uint64_t>(Bytes, Size - Offset));
    const std::lock_guard<std::mutex> Guard(Lock);
    libewf_error_t* Error = nullptr;
    while (Read.Bytes < Wanted) {
        const ssize_t Got = libewf_handle_read_random(
            Handle, static_cast<uint8_t*>(Buffer) + Read.Bytes, Wanted - Read.Bytes,
            static_cast<off64_t>(Offset + Read.Bytes), &Error);
        if (Got <= 0) {
            if (Error != nullptr) libewf_error_free(&Error);
            Read.Failure = ReadFailure::Gone;
            Read.Error = EIO;
            return Read;
        }
        Read.Bytes += static_cast<size_t>(Got);
    }
    // libewf hands over a chunk whose checksum does not match and notes it: the segment that
    // holds it is damaged, and what it delivered is not the media's bytes.
    uint32_t Damaged = 0;
    if (libewf_handle_get_number_of_checksum_errors(Handle, &Damaged, &Error) != 1) {
        if (Error != nullptr) libewf_error_free(&Error);
    } else if (Damaged > ChecksumErrors) {
        ChecksumErrors = Damaged;
        Read.Bytes = 0;
        Read.Failure = ReadFailure::Gone;
        Read.Error = EIO;
    }
    return Read;
}
