// The user's special folders, the one place in the drive layer that asks Qt.
#include <QStandardPaths>

#include "drives/FileUtils.h"

void GetSpecialFolder(int Folder, std::string& Path) {
    Path.clear();
    if (Folder != CSIDL_PERSONAL) return;
    Path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
               .toLocal8Bit()
               .toStdString();
}
