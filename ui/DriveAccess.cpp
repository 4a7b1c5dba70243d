/*
 * Wraps GainDriveAccess in a wait cursor and shows any failure text it reports in a warning box.
 * Returns whether the drive can be read.
 */
#include "ui/DriveAccess.h"

#include <QApplication>
#include <QMessageBox>
#include <string>

#include "drives/SourceAccess.h"

bool EnsureDriveReadable(QWidget* Parent, uint8_t Drive) {
    std::string Problem;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool Readable = GainDriveAccess(Drive, Problem);
    QApplication::restoreOverrideCursor();
    if (!Readable)
        QMessageBox::warning(Parent, QStringLiteral("Cannot read the drive"),
                             QString::fromLocal8Bit(Problem));
    return Readable;
}
