// Opening things with the desktop, and the icons of file types.
#include "ui/ShellUtils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>

namespace {
// The program the desktop services of this platform start first to open a folder.
constexpr char FolderOpener[] = "xdg-open";

// The name callers use for "show this folder in the file manager".
bool IsFileManager(const QString& File) {
    return File.compare(QStringLiteral("explorer.exe"), Qt::CaseInsensitive) == 0 ||
           File.compare(QStringLiteral("explorer"), Qt::CaseInsensitive) == 0;
}

// What File (and for the file manager, Parameters) names, as an address; empty when nothing
// that exists or that the desktop can open.
QUrl TargetOf(const QString& File, const QString& Parameters) {
    if (IsFileManager(File)) {
        if (Parameters.isEmpty() || !QFileInfo(Parameters).isDir()) return {};
        return QUrl::fromLocalFile(QFileInfo(Parameters).absoluteFilePath());
    }
    const QUrl Address(File, QUrl::StrictMode);
    const QString Scheme = Address.scheme().toLower();
    if (Address.isValid() && (Scheme == QLatin1String("http") || Scheme == QLatin1String("https") ||
                              Scheme == QLatin1String("mailto") || Scheme == QLatin1String("ftp")))
        return Address;
    if (Scheme == QLatin1String("file"))
        return QFileInfo::exists(Address.toLocalFile()) ? Address : QUrl();
    if (!File.isEmpty() && QFileInfo::exists(File))
        return QUrl::fromLocalFile(QFileInfo(File).absoluteFilePath());
    return {};
}
}  // namespace

bool ExecuteFile(const std::string& File, const std::string& Parameters) {
    const QString Name = QString::fromLocal8Bit(File);
    const QString Folder = QString::fromLocal8Bit(Parameters);
    const QUrl Target = TargetOf(Name, Folder);
    if (Target.isValid() && !Target.isEmpty() && QDesktopServices::openUrl(Target)) return true;
    QString Message;
    if (IsFileManager(Name) && !Folder.isEmpty() && !QFileInfo(Folder).isDir())
        Message = QStringLiteral("The folder \"%1\" does not exist.").arg(Folder);
    else if (IsFileManager(Name) && !Folder.isEmpty())
        // The desktop opens folders with this program; no file manager is called by name.
        Message = QStandardPaths::findExecutable(QLatin1String(FolderOpener)).isEmpty()
                      ? QStringLiteral(
                            "Unable to open the folder \"%1\": the program \"%2\", "
                            "which opens folders, was not found.")
                            .arg(Folder, QLatin1String(FolderOpener))
                      : QStringLiteral("Unable to open the folder \"%1\" with \"%2\".")
                            .arg(Folder, QLatin1String(FolderOpener));
    else
        Message = QStringLiteral("Unable to execute external program \"%1\".").arg(Name);
    QMessageBox::critical(nullptr, QStringLiteral("Error"), Message);
    return false;
}

QIcon GetFileTypeIcon(const std::string& Name, bool Small) {
    // "*.jpg" is asked about as a file called "x.jpg" that need not exist.
    QString FileName = QString::fromLocal8Bit(Name);
    if (FileName.startsWith(QLatin1Char('*'))) FileName.replace(0, 1, QStringLiteral("x"));
    const QMimeDatabase Types;
    const QMimeType Type = Types.mimeTypeForFile(FileName, QMimeDatabase::MatchExtension);
    const QIcon Generic = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    QIcon Icon =
        QIcon::fromTheme(Type.iconName(), QIcon::fromTheme(Type.genericIconName(), Generic));
    if (Icon.isNull()) Icon = Generic;
    // Hand out a single size so that small and large icons draw as asked.
    const int Side = Small ? 16 : 32;
    QIcon Sized;
    Sized.addPixmap(Icon.pixmap(Side, Side));
    return Sized.isNull() ? Icon : Sized;
}
