// Opening files, folders and addresses through the desktop, and file-type icons.
#pragma once

#include <QIcon>
#include <string>

// Opens File (a folder, a document, a web or mailto address) with the desktop. "explorer.exe"
// with a folder in Parameters opens that folder in the file manager. On failure shows the
// "Error" box and answers false: the box names the folder when the file manager was asked for
// one that does not exist, the folder and the program the desktop tried to open it with when
// that failed, File otherwise.
bool ExecuteFile(const std::string& File, const std::string& Parameters);

// The theme icon for a file name or pattern such as "*.jpg"; a generic icon when none fits.
QIcon GetFileTypeIcon(const std::string& Name, bool Small);
