/*
 * Writes recovered output files into one folder. Name parts pass through SafeNamePart, every file
 * is opened relative to the descriptor Open keeps, and a symbolic link at a name is never
 * followed. One file is open at a time, and its write position is tracked. HoldOpenFile sets that
 * file aside so CopyFromHeld can append ranges of it to newly created files. CutAndCloseHeld then
 * truncates the held file and closes it. If Open fails, the folder handle stays -1, so later
 * creates and name checks fail.
 */
#include "engine/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

std::string SafeNamePart(const std::string& Part) {
    std::string Safe = Part;
    for (size_t i = 0; i < Safe.size(); ++i) {
        char& c = Safe[i];
        if (c == '/' || c == '\\' || c == '\0') {
            c = '_';
        } else if (c == '.' && i + 1 < Safe.size() && Safe[i + 1] == '.') {
            c = '_';
            Safe[i + 1] = '_';
            ++i;
        }
    }
    return Safe;
}

OutputFolder::~OutputFolder() {
    CloseFile();
    if (HeldHandle >= 0) close(HeldHandle);
    if (FolderHandle >= 0) close(FolderHandle);
}

bool OutputFolder::Open(const std::string& Folder) {
    std::error_code Ignored;
    // Errors are ignored here because the open below decides the result, whether the folder
    // already existed or could not be made.
    std::filesystem::create_directories(Folder, Ignored);
    FolderHandle = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return FolderHandle >= 0;
}

std::string OutputFolder::FileName(const std::string& Prefix, int64_t Number,
                                   const std::string& Extension) {
    return SafeNamePart(Prefix) + std::to_string(Number) + "." + SafeNamePart(Extension);
}

bool OutputFolder::NameTaken(const std::string& Name) const {
    struct stat Info;
    // Not following links means a dangling link at the name still counts as taken.
    return fstatat(FolderHandle, Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) == 0;
}

OutputFolder::CreateResult OutputFolder::Create(const std::string& Name, bool Exclusive) {
    CloseFile();
    // With O_EXCL an existing name fails with EEXIST instead of being truncated. With O_NOFOLLOW a
    // link at the name fails rather than being written through.
    const int Mode = Exclusive ? O_EXCL : O_TRUNC;
    FileHandle =
        openat(FolderHandle, Name.c_str(), O_RDWR | O_CREAT | Mode | O_NOFOLLOW | O_CLOEXEC, 0666);
    FilePosition = 0;
    if (FileHandle >= 0) return CreateResult::Created;
    return Exclusive && errno == EEXIST ? CreateResult::Taken : CreateResult::Failed;
}

bool OutputFolder::Write(const uint8_t* Data, size_t Size) {
    if (FileHandle < 0) return false;
    while (Size > 0) {
        ssize_t Done = write(FileHandle, Data, Size);
        // An interrupted write is retried. A write that returns zero counts as failure so the loop
        // cannot spin.
        if (Done < 0 && errno == EINTR) continue;
        if (Done <= 0) return false;
        Data += Done;
        Size -= static_cast<size_t>(Done);
        FilePosition += Done;
    }
    return true;
}

bool OutputFolder::Rewind(int64_t Offset) {
    if (FileHandle < 0) return false;
    // lseek returns the new offset, so any mismatch reports failure, including the -1 a negative
    // Offset produces.
    if (lseek(FileHandle, Offset, SEEK_SET) != Offset) return false;
    // A failed bulk write may have left part of its bytes; drop them so the sector-by-sector
    // pass starts from the same file contents the run started from.
    if (ftruncate(FileHandle, Offset) != 0) return false;
    FilePosition = Offset;
    return true;
}

bool OutputFolder::CloseFile() {
    bool Closed = true;
    if (FileHandle >= 0) {
        // A failed close can mean the last bytes never reached the disk (a full quota, a
        // network folder); EINTR leaves the descriptor closed on Linux, so it is not retried.
        Closed = close(FileHandle) == 0 || errno == EINTR;
        FileHandle = -1;
    }
    FilePosition = 0;
    return Closed;
}

void OutputFolder::HoldOpenFile() {
    // A file already held is closed as it stands, without being truncated.
    if (HeldHandle >= 0) close(HeldHandle);
    HeldHandle = FileHandle;
    FileHandle = -1;
    FilePosition = 0;
}

bool OutputFolder::CopyFromHeld(int64_t Offset, int64_t Size) {
    if (HeldHandle < 0 || FileHandle < 0 || Offset < 0 || Size < 0) return false;
    loff_t From = Offset;
    while (Size > 0) {
        // The kernel copies inside the destination's file system (sharing blocks where it
        // can); a file system that cannot gets the bytes through a buffer.
        ssize_t Done =
            copy_file_range(HeldHandle, &From, FileHandle, nullptr, static_cast<size_t>(Size), 0);
        if (Done < 0 && errno == EINTR) continue;
        if (Done < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            uint8_t Bytes[65536];
            const ssize_t Got =
                pread(HeldHandle, Bytes, static_cast<size_t>(std::min<int64_t>(Size, sizeof Bytes)),
                      From);
            // Zero means the held file ended before Offset + Size.
            if (Got <= 0) return false;
            // Write adds to FilePosition itself, so this path does not add Got again.
            if (!Write(Bytes, static_cast<size_t>(Got))) return false;
            From += Got;
            Size -= Got;
            continue;
        }
        if (Done <= 0) return false;
        From += Done;
        Size -= Done;
        FilePosition += Done;
    }
    return true;
}

bool OutputFolder::CutAndCloseHeld(int64_t Length) {
    if (HeldHandle < 0) return false;
    // The close is attempted even when truncation fails, so the held handle is always released.
    const bool Cut = ftruncate(HeldHandle, Length) == 0;
    const bool Closed = close(HeldHandle) == 0 || errno == EINTR;
    HeldHandle = -1;
    return Cut && Closed;
}
