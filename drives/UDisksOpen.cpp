// The two UDisks2 calls, over QtDBus. Blocking calls on the system bus connection: they need no
// event loop, so the scanner and the wizard's scan thread make them alike.
#include "drives/UDisksOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace {

// The one service name used for the ownership check, as the destination of both calls, and in the
// Problem texts.
const QString Service = QStringLiteral("org.freedesktop.UDisks2");
const QString ManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString ManagerInterface = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString BlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");

// ResolveDevice only looks the device up; OpenDevice waits while polkit asks the user for the
// password, which may take a while (the user may first have to find the window).
constexpr int ResolveTimeoutMs = 30 * 1000;
constexpr int OpenTimeoutMs = 5 * 60 * 1000;

// The reason of an error answer, in words for the user.
std::string ErrorReason(const QDBusMessage& Reply) {
    // Known error names become a sentence of their own; any other name falls through to the last
    // line, which keeps the service's own message and the name for diagnosis.
    const QString Name = Reply.errorName();
    if (Name == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorized"))
        return "UDisks2 refused to open it: this user is not authorized to (polkit said no)";
    if (Name == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"))
        return "UDisks2 needs your password to open it, but no password agent is running in this "
               "session to ask for it";
    if (Name == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"))
        return "the password request was dismissed";
    // A blocking QtDBus call that outlives its timeout comes back as an error message with one of
    // these names, so both timeouts end up here.
    if (Name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        Name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return "UDisks2 gave no answer in time";
    if (Name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        Name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return "UDisks2 is not running on the system bus";
    return "UDisks2 could not open it: " + Reply.errorMessage().toStdString() + " (" +
           Name.toStdString() + ")";
}

// True when Fd is open for reading only and refers to the same block device as DevicePath.
bool ReadOnlyDescriptorOf(int Fd, const std::string& DevicePath, std::string& Why) {
    // F_GETFL holds the access mode in the bits O_ACCMODE masks: a descriptor opened O_RDWR or
    // O_WRONLY fails here, as does a failed fcntl.
    const int Flags = ::fcntl(Fd, F_GETFL);
    if (Flags < 0 || (Flags & O_ACCMODE) != O_RDONLY) {
        Why = "UDisks2 handed over a descriptor that is not read-only; it was closed unused";
        return false;
    }
    struct stat Given {};
    struct stat Named {};
    // The device numbers are compared, not the paths, so a symlink or another node naming the same
    // block device still matches; both sides must be block devices.
    if (::fstat(Fd, &Given) != 0 || ::stat(DevicePath.c_str(), &Named) != 0 ||
        !S_ISBLK(Given.st_mode) || !S_ISBLK(Named.st_mode) || Given.st_rdev != Named.st_rdev) {
        Why = "UDisks2 handed over a descriptor of another device; it was closed unused";
        return false;
    }
    return true;
}

}  // namespace

// A name with an owner answers at once; otherwise one the bus lists as activatable counts too,
// since the bus can start UDisks2 on the first call to it.
bool UDisksOnSystemBus() {
    QDBusConnection Bus = QDBusConnection::systemBus();
    if (!Bus.isConnected()) return false;
    QDBusConnectionInterface* Daemon = Bus.interface();
    if (Daemon == nullptr) return false;
    const QDBusReply<bool> Owned = Daemon->isServiceRegistered(Service);
    if (Owned.isValid() && Owned.value()) return true;
    const QDBusReply<QStringList> Activatable = Daemon->activatableServiceNames();
    return Activatable.isValid() && Activatable.value().contains(Service);
}

int OpenThroughUDisks(const std::string& DevicePath, std::string& Problem) {
    // Every Problem starts with this prefix so the path is named in each message; Problem is
    // cleared so a success leaves it empty.
    const std::string Prefix = "cannot read '" + DevicePath + "': ";
    Problem.clear();
    if (!UDisksOnSystemBus()) {
        Problem = Prefix +
                  "you may not open it yourself, and UDisks2, which could open it for you, is not "
                  "running on the system bus";
        return -1;
    }
    QDBusConnection Bus = QDBusConnection::systemBus();

    QDBusMessage Resolve =
        QDBusMessage::createMethodCall(Service, ManagerPath, ManagerInterface, "ResolveDevice");
    // ResolveDevice takes a device spec and an options map, both a{sv}; the path is matched by its
    // local 8-bit bytes and no options are passed.
    const QVariantMap DeviceSpec{{QStringLiteral("path"), QString::fromLocal8Bit(DevicePath)}};
    Resolve << DeviceSpec << QVariantMap{};
    // QDBus::Block waits on this thread without an event loop, which is what lets a scan thread
    // make the call.
    const QDBusMessage Resolved = Bus.call(Resolve, QDBus::Block, ResolveTimeoutMs);
    if (Resolved.type() != QDBusMessage::ReplyMessage) {
        Problem = Prefix + ErrorReason(Resolved);
        return -1;
    }
    // The first reply argument is the list of matching object paths; an empty list means no block
    // object matched.
    const QList<QDBusObjectPath> Objects =
        qdbus_cast<QList<QDBusObjectPath>>(Resolved.arguments().value(0));
    if (Objects.isEmpty()) {
        Problem = Prefix + "UDisks2 does not know this device";
        return -1;
    }

    // Only the first matching object is opened.
    QDBusMessage Open = QDBusMessage::createMethodCall(Service, Objects.front().path(),
                                                       BlockInterface, "OpenDevice");
    // Mode "r" asks for a read-only open; the options map is left empty.
    Open << QStringLiteral("r") << QVariantMap{};
    Open.setInteractiveAuthorizationAllowed(true);  // polkit may ask the user
    const QDBusMessage Opened = Bus.call(Open, QDBus::Block, OpenTimeoutMs);
    if (Opened.type() != QDBusMessage::ReplyMessage) {
        Problem = Prefix + ErrorReason(Opened);
        return -1;
    }
    const QDBusUnixFileDescriptor Given =
        qdbus_cast<QDBusUnixFileDescriptor>(Opened.arguments().value(0));
    if (!Given.isValid()) {
        Problem = Prefix + "UDisks2 answered without a descriptor";
        return -1;
    }
    // The message owns its descriptor; keep a copy of our own.
    const int Fd = ::fcntl(Given.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (Fd < 0) {
        Problem = Prefix + "no descriptor left for it in this process";
        return -1;
    }
    std::string Why;
    // The check runs on the copy, which is closed when it fails so no descriptor leaks and the
    // caller only ever sees -1.
    if (!ReadOnlyDescriptorOf(Fd, DevicePath, Why)) {
        ::close(Fd);
        Problem = Prefix + Why;
        return -1;
    }
    // The caller owns this descriptor and must close it.
    return Fd;
}
