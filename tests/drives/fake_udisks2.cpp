// A FAKE UDisks2, for tests only. It owns org.freedesktop.UDisks2 on the bus that
// DBUS_SYSTEM_BUS_ADDRESS names (a private dbus-daemon the test started) and answers the only
// two calls the drive layer makes:
//   /org/freedesktop/UDisks2/Manager  org.freedesktop.UDisks2.Manager.ResolveDevice({"path"}, {})
//   /org/freedesktop/UDisks2/block_devices/NAME  org.freedesktop.UDisks2.Block.OpenDevice(mode, {})
// It asks no polkit: how it answers OpenDevice is chosen on its command line.
//   fake_udisks2 MODE LOGFILE
//   MODE open        opens the device O_RDONLY (it runs as root) and hands the descriptor over
//        refuse      answers org.freedesktop.UDisks2.Error.NotAuthorized
//        no-agent    answers org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain
//        writable    hands over a descriptor opened O_RDWR (a service fault the caller must catch)
// Every call is appended to LOGFILE as one line ("ResolveDevice /dev/loop3 uid=999", "OpenDevice
// /dev/loop3 r uid=999"), so a test can tell which calls were made and by whom. "ready" on
// standard output says the name is owned.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QVariantMap>
#include <cstdio>
#include <memory>

namespace {

QString Mode;
QString LogFile;

void Log(const QString& Line) {
    QFile File(LogFile);
    if (File.open(QIODevice::Append | QIODevice::Text)) File.write((Line + "\n").toLocal8Bit());
}

// Uid of the sender of Message.
QString CallerUid(const QDBusConnection& Bus, const QDBusMessage& Message) {
    const auto Uid = Bus.interface()->serviceUid(Message.service());
    return Uid.isValid() ? QString::number(Uid.value()) : QStringLiteral("?");
}

}  // namespace

class FakeBlock : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Block")
public:
    explicit FakeBlock(const QString& DevicePath) : Device(DevicePath) {}

public slots:
    QDBusUnixFileDescriptor OpenDevice(const QString& AccessMode, const QVariantMap&) {
        Log(QStringLiteral("OpenDevice %1 %2 uid=%3")
                .arg(Device, AccessMode, CallerUid(connection(), message())));
        if (Mode == QLatin1String("refuse")) {
            sendErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized"),
                           QStringLiteral("Not authorized to perform operation"));
            return {};
        }
        if (Mode == QLatin1String("no-agent")) {
            sendErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"),
                           QStringLiteral("Authentication is required"));
            return {};
        }
        const int Flags = (Mode == QLatin1String("writable") ? O_RDWR : O_RDONLY) | O_CLOEXEC;
        const int Fd = ::open(Device.toLocal8Bit().constData(), Flags);
        if (Fd < 0) {
            sendErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"),
                           QStringLiteral("Error opening %1").arg(Device));
            return {};
        }
        QDBusUnixFileDescriptor Answer(Fd);  // keeps a copy of its own
        ::close(Fd);
        return Answer;
    }

private:
    QString Device;
};

class FakeManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Manager")
public slots:
    QList<QDBusObjectPath> ResolveDevice(const QVariantMap& DeviceSpec, const QVariantMap&) {
        const QString Path = DeviceSpec.value(QStringLiteral("path")).toString();
        Log(QStringLiteral("ResolveDevice %1 uid=%2")
                .arg(Path, CallerUid(connection(), message())));
        struct stat St {};
        if (!Path.startsWith(QLatin1String("/dev/")) ||
            ::stat(Path.toLocal8Bit().constData(), &St) != 0 || !S_ISBLK(St.st_mode))
            return {};
        const QString Name = Path.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
        const QString Object = QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + Name;
        if (!Blocks.contains(Object)) {
            auto Block = std::make_shared<FakeBlock>(Path);
            connection().registerObject(Object, Block.get(), QDBusConnection::ExportAllSlots);
            Blocks.insert(Object, Block);
        }
        return {QDBusObjectPath(Object)};
    }

private:
    QMap<QString, std::shared_ptr<FakeBlock>> Blocks;
};

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: fake_udisks2 open|refuse|no-agent|writable LOGFILE\n");
        return 2;
    }
    Mode = QString::fromLocal8Bit(argv[1]);
    LogFile = QString::fromLocal8Bit(argv[2]);
    QDBusConnection Bus = QDBusConnection::systemBus();
    FakeManager Manager;
    if (!Bus.isConnected() ||
        !Bus.registerObject(QStringLiteral("/org/freedesktop/UDisks2/Manager"), &Manager,
                            QDBusConnection::ExportAllSlots) ||
        !Bus.registerService(QStringLiteral("org.freedesktop.UDisks2"))) {
        std::fprintf(stderr, "fake_udisks2: cannot serve on the bus: %s\n",
                     qPrintable(Bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return App.exec();
}

#include "fake_udisks2.moc"
