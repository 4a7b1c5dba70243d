// UDisks2 on the system bus: whether it is there, and a read-only open of a block device
// through it. UDisks2 runs as root; it asks polkit whether this user may open the device, and
// polkit asks for the user's password through the desktop's own agent. Only two calls are made:
// org.freedesktop.UDisks2.Manager.ResolveDevice and org.freedesktop.UDisks2.Block.OpenDevice.
#pragma once

#include <string>

// True when the name org.freedesktop.UDisks2 has an owner on the system bus or can be started
// there. Asks only the bus itself: no password prompt, no UDisks2 call.
bool UDisksOnSystemBus();

// Asks UDisks2 for a descriptor of the block device DevicePath, opened for reading. Blocks for
// as long as the user takes to answer the password prompt (minutes at most). Answers a
// descriptor (O_RDONLY, close-on-exec, the same device as DevicePath) or -1 with the reason in
// plain words in Problem: UDisks2 absent, not authorized, no agent to ask, a bus error, or a
// descriptor that is not a read-only one of that device (refused and closed).
int OpenThroughUDisks(const std::string& DevicePath, std::string& Problem);
