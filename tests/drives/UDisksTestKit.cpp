/*
 * Runs real processes for tests that read a device as a user without rights to it.
 * PrivateSystemBus writes a bus configuration into its folder, starts dbus-daemon on it and learns
 * the bus address from the daemon's first output line; only once that worked can StartFakeUDisks
 * launch the fake UDisks2 on that bus and wait for its "ready" line. Calls reads back the fake's
 * log. UnprivilegedUser creates a throwaway system user whose RunAs words drop to that user's ids,
 * and deletes the user again when it goes.
 */
#include "tests/drives/UDisksTestKit.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// Starts Argv with standard output into a pipe (answered in Out) and standard error into
// ErrorFile; Bus, when given, becomes its DBUS_SYSTEM_BUS_ADDRESS.
pid_t Spawn(std::vector<std::string> Argv, const std::string& Bus, const std::string& ErrorFile,
            int& Out) {
    Out = -1;
    int Pipe[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program; dup2 onto standard output gives a
    // copy without that flag, so only that copy survives exec.
    if (pipe2(Pipe, O_CLOEXEC) != 0) return -1;
    std::vector<char*> Words;
    // Words points into Argv's strings, which is why Argv is taken by value and the list is built
    // before fork.
    for (std::string& Word : Argv) Words.push_back(Word.data());
    Words.push_back(nullptr);
    const pid_t Child = fork();
    if (Child == 0) {
        const int Err = open(ErrorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(Pipe[1], STDOUT_FILENO);
        if (Err >= 0) dup2(Err, STDERR_FILENO);
        if (!Bus.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", Bus.c_str(), 1);
        execvp(Words[0], Words.data());
        // An exec that fails ends the child with 127 and prints nothing, so the parent's wait for
        // a first line runs out empty.
        _exit(127);
    }
    // The parent closes its write end so that a read sees end of file once the child exits,
    // instead of blocking on the parent's own copy.
    close(Pipe[1]);
    if (Child < 0) {
        close(Pipe[0]);
        return -1;
    }
    Out = Pipe[0];
    return Child;
}

// The first line Fd gives within Seconds, without its line break; empty when none came.
std::string FirstLine(int Fd, int Seconds) {
    std::string Line;
    char C;
    pollfd Wait{Fd, POLLIN, 0};
    // The timeout applies to each byte in turn, so a slow trickle can take longer than Seconds in
    // all. End of file, a timeout or a poll error before a line break all give an empty string,
    // even if some characters arrived.
    while (poll(&Wait, 1, Seconds * 1000) > 0 && read(Fd, &C, 1) == 1) {
        if (C == '\n') return Line;
        Line += C;
    }
    return {};
}

void Stop(pid_t& Child) {
    if (Child <= 0) return;
    kill(Child, SIGTERM);
    // Waiting after SIGTERM reaps the child; setting -1 turns any later Stop on the same variable
    // into a no-op, which lets the destructor stop what may already be stopped.
    waitpid(Child, nullptr, 0);
    Child = -1;
}

// A bus of the system bus's kind: only root may own the UDisks2 name, everyone may call it, and
// replies go back only to the caller that asked.
std::string BusConfiguration(const std::string& Socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
           Socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.UDisks2"/>
  </policy>
  <policy user="root">
    <allow own="org.freedesktop.UDisks2"/>
  </policy>
</busconfig>
)";
}

}  // namespace

PrivateSystemBus::PrivateSystemBus(const std::string& Where) : Folder(Where) {
    const std::string Config = Folder + "/system-bus.conf";
    // The socket path is set in the configuration, and the daemon prints its full address on its
    // first line because of --print-address.
    std::ofstream(Config) << BusConfiguration(Folder + "/system_bus_socket");
    int Out;
    Daemon = Spawn({"dbus-daemon", "--nofork", "--print-address", "--config-file=" + Config}, {},
                   Folder + "/dbus-daemon.err", Out);
    if (Daemon < 0) return;
    BusAddress = FirstLine(Out, 20);
    close(Out);
    // Without an address the daemon is stopped, which leaves Running false, and StartFakeUDisks
    // then refuses.
    if (BusAddress.empty()) Stop(Daemon);
}

PrivateSystemBus::~PrivateSystemBus() {
    // The fake is stopped before the daemon whose bus it is on.
    StopFakeUDisks();
    Stop(Daemon);
}

bool PrivateSystemBus::StartFakeUDisks(const std::string& Mode) {
    StopFakeUDisks();
    if (!Running()) return false;
    int Out;
    Fake = Spawn({MARROWIND_FAKE_UDISKS2, Mode, Folder + "/udisks-calls.log"}, BusAddress,
                 Folder + "/fake_udisks2.err", Out);
    if (Fake < 0) return false;
    // Anything other than exactly "ready" within 30 seconds, including an early exit, counts as a
    // failed start and the process is stopped.
    const bool Ready = FirstLine(Out, 30) == "ready";
    close(Out);
    if (!Ready) Stop(Fake);
    return Ready;
}

void PrivateSystemBus::StopFakeUDisks() {
    Stop(Fake);
}

std::vector<std::string> PrivateSystemBus::Calls() const {
    std::vector<std::string> Lines;
    std::ifstream In(Folder + "/udisks-calls.log");
    // A log that does not exist yet, because the fake has answered nothing, gives an empty list.
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    return Lines;
}

UnprivilegedUser::UnprivilegedUser() {
    // The process id in the name keeps test processes running at the same time from creating the
    // same user.
    const std::string Wanted = "mrw-test-" + std::to_string(getpid());
    const std::string Command =
        "useradd --system --no-create-home --user-group --shell "
        "/usr/sbin/nologin '" +
        Wanted + "' >/dev/null 2>&1";
    // When useradd fails, Name stays empty, so Made stays false and the destructor deletes
    // nothing.
    if (std::system(Command.c_str()) != 0) return;
    Name = Wanted;
    if (const passwd* Entry = getpwnam(Name.c_str())) {
        Uid = Entry->pw_uid;
        Gid = Entry->pw_gid;
    }
}

UnprivilegedUser::~UnprivilegedUser() {
    if (!Name.empty()) std::system(("userdel '" + Name + "' >/dev/null 2>&1").c_str());
}

std::vector<std::string> UnprivilegedUser::RunAs(
    const std::vector<std::string>& Environment) const {
    // setpriv sets real and effective ids and clears supplementary groups; env then adds the
    // assignments, and the caller appends the program and its arguments.
    std::vector<std::string> Words = {"setpriv", "--reuid=" + std::to_string(Uid),
                                      "--regid=" + std::to_string(Gid), "--clear-groups", "env"};
    Words.insert(Words.end(), Environment.begin(), Environment.end());
    return Words;
}

size_t CallsOf(const std::vector<std::string>& Calls, const std::string& Call) {
    size_t Count = 0;
    // rfind from position 0 checks only for a prefix: "OpenDevice /dev/loop3 r uid=999" counts for
    // "OpenDevice ", while "ResolveDevice /dev/loop3" does not.
    for (const std::string& Line : Calls) Count += Line.rfind(Call, 0) == 0;
    return Count;
}
