// The destination folder of a scan and the one output file open in it. Every output file is
// created directly inside the folder: names are made safe first, files are opened relative to
// the folder's descriptor, and a symbolic link planted at a name is never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Replaces every '/', '\', NUL and each character of a ".." pair with '_', so that a prefix or
// extension taken from the editable catalogue cannot name another folder.
std::string SafeNamePart(const std::string& Part);

class OutputFolder {
public:
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // Creates Folder (ending in '/') with every missing parent and opens it. False when it
    // cannot be opened; later creates then fail, which is how the scan reports it.
    bool Open(const std::string& Folder);

    // The file name (without folder) for one output file: prefix, number, '.', extension.
    static std::string FileName(const std::string& Prefix, int64_t Number,
                                const std::string& Extension);

    // True when anything (file, folder, link, dangling or not) has this name in the folder.
    bool NameTaken(const std::string& Name) const;

    // Creates Name for writing (and reading back: candidates are copied out of it) and makes
    // it the open file. Exclusive: only when nothing has
    // that name (Taken otherwise: another process took it since it was found free); not
    // exclusive: an existing file is truncated. With any answer but Created, no file is open.
    enum class CreateResult { Created, Taken, Failed };
    CreateResult Create(const std::string& Name, bool Exclusive);
    // Appends Size bytes to the open file. False unless every byte was written.
    bool Write(const uint8_t* Data, size_t Size);
    // Where the next Write lands (the open file's length so far).
    int64_t Position() const { return FilePosition; }
    // Moves the write position back to Offset, discarding what stands after it.
    bool Rewind(int64_t Offset);
    bool FileOpen() const { return FileHandle >= 0; }
    // Closes the open file; false when the system reported that closing it failed.
    bool CloseFile();

    // A file whose bytes others are copied out of: the open file is held (kept open, no
    // longer the open file) while other files are created and filled from it.
    void HoldOpenFile();
    bool Holding() const { return HeldHandle >= 0; }
    // Appends Size bytes of the held file, from Offset on, to the open file.
    bool CopyFromHeld(int64_t Offset, int64_t Size);
    // Cuts the held file to Length bytes and closes it; false when either failed.
    bool CutAndCloseHeld(int64_t Length);

private:
    int FolderHandle = -1;
    int FileHandle = -1;
    int64_t FilePosition = 0;
    int HeldHandle = -1;
};
