/*
 * Replaces a small file whole: the text goes into a temporary file beside it, is optionally
 * flushed, and is then renamed over the path; with Durable the folder is flushed too. WriteAll and
 * FolderOf serve only that writer, and ReadWholeFile reads a file back independently of it.
 */
#include "engine/keep/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/keep/LateCloser.h"

namespace {

// Loops because write may take fewer bytes than asked. EINTR retries, while a failing or zero-byte
// write gives false with errno as the call left it.
bool WriteAll(int Fd, const char* Data, size_t Size) {
    while (Size > 0) {
        const ssize_t Done = ::write(Fd, Data, Size);
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) return false;
        Data += Done;
        Size -= static_cast<size_t>(Done);
    }
    return true;
}

// Example: 'out/report.xml' gives 'out', '/report.xml' gives '/', and a bare 'report.xml' gives
// '.'.
std::string FolderOf(const std::string& Path) {
    const size_t Slash = Path.rfind('/');
    if (Slash == std::string::npos) return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

}  // namespace

bool WriteFileAtomically(const std::string& Path, const std::string& Text, bool Durable,
                         std::string& Problem, LateCloser* Closer) {
    // The temporary lies in the same folder so that the rename stays on one filesystem; O_TRUNC
    // drops whatever an earlier attempt left under that name.
    const std::string Temporary = Path + ".new";
    const int Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0) {
        Problem = "cannot create '" + Temporary + "': " + std::strerror(errno);
        return false;
    }
    bool Good = WriteAll(Fd, Text.data(), Text.size()) && (!Durable || ::fsync(Fd) == 0);
    // Kept before close, so that the reason reported is the write's or fsync's, not close's.
    const int Error = errno;
    Good = ::close(Fd) == 0 && Good;
    // A path-only descriptor: it neither reads the old file nor follows a link at its place.
    const int Replaced =
        Closer == nullptr ? -1 : ::open(Path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // On any failure the temporary is removed and the file at Path keeps its old contents; errno
    // comes from rename when writing had succeeded.
    if (!Good || ::rename(Temporary.c_str(), Path.c_str()) != 0) {
        Problem = "cannot write '" + Path + "': " + std::strerror(Good ? errno : Error);
        ::unlink(Temporary.c_str());
        if (Replaced >= 0) ::close(Replaced);
        return false;
    }
    // Replaced refers to the old file the rename displaced, or is -1 when none stood at Path;
    // Closer takes it over.
    if (Closer != nullptr) Closer->Close(Replaced);
    if (Durable) {
        // The rename itself lives in the folder.
        const int Folder = ::open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Folder >= 0) {
            ::fsync(Folder);
            ::close(Folder);
        }
    }
    return true;
}

// Reads in 64 KiB pieces until read returns 0. Text is cleared only once the file opens, and it
// holds a partial text after a read error.
bool ReadWholeFile(const std::string& Path, std::string& Text, std::string& Problem) {
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
        Problem = "cannot open '" + Path + "': " + std::strerror(errno);
        return false;
    }
    Text.clear();
    char Piece[65536];
    while (true) {
        const ssize_t Got = ::read(Fd, Piece, sizeof Piece);
        if (Got < 0 && errno == EINTR) continue;
        if (Got < 0) {
            Problem = "cannot read '" + Path + "': " + std::strerror(errno);
            ::close(Fd);
            return false;
        }
        if (Got == 0) break;
        Text.append(Piece, static_cast<size_t>(Got));
    }
    ::close(Fd);
    return true;
}
