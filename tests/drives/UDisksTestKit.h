// Fixtures for reading a device as a user who may not open it (root only): a private system bus
// (a dbus-daemon started with a configuration written at test time) with the fake UDisks2 on
// it, and an unprivileged user made for the test and removed afterwards.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A dbus-daemon of the system bus's kind, listening in Folder (which the test user must be able
// to reach). Root may own org.freedesktop.UDisks2; anyone may call it. Stopped when it goes.
class PrivateSystemBus {
public:
    explicit PrivateSystemBus(const std::string& Folder);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool Running() const { return !BusAddress.empty(); }
    // For DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& Address() const { return BusAddress; }
    // Starts the fake UDisks2 (tests/drives/fake_udisks2.cpp) in Mode: open, refuse, no-agent or
    // writable. True once it owns its name. A running one is stopped first.
    bool StartFakeUDisks(const std::string& Mode);
    void StopFakeUDisks();
    // The calls the fake answered so far, one line each ("OpenDevice /dev/loop3 r uid=999").
    std::vector<std::string> Calls() const;

private:
    std::string Folder;
    std::string BusAddress;
    pid_t Daemon = -1;
    pid_t Fake = -1;
};

// A system user without a home or a login shell, made with useradd and removed with userdel.
class UnprivilegedUser {
public:
    UnprivilegedUser();
    ~UnprivilegedUser();
    UnprivilegedUser(const UnprivilegedUser&) = delete;
    UnprivilegedUser& operator=(const UnprivilegedUser&) = delete;

    bool Made() const { return Uid != 0; }
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::string Name;
    // The words that run a program as this user, with no supplementary groups (so no "disk"
    // group) and with Environment ("NAME=value") added.
    std::vector<std::string> RunAs(const std::vector<std::string>& Environment) const;
};

// Counts the lines of Calls that start with Call ("OpenDevice ").
size_t CallsOf(const std::vector<std::string>& Calls, const std::string& Call);
