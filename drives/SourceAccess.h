// Reading a block device that this user may not open: UDisks2 opens it on the user's behalf
// once polkit has asked for the password, and hands over a read-only descriptor. The descriptor
// is kept as a grant for the device, and every later open of the same device (the survey, the
// geometry, the reads) gets a copy of it from OpenSourceReadOnly. The password is only ever
// asked for by GainSourceAccess, which the front ends call when a scan starts; everything else
// here asks nobody.
#pragma once

#include <cstdint>
#include <string>

#include "drives/SourceDevice.h"

// True for the errors with which open(2) says that rights, not the device, stand in the way.
bool OpenRefusedByRights(int Error);

// Makes DevicePath readable for this process. True when it opens directly, when a grant for it
// is held, or when UDisks2 opened it now (which may ask for the password and so may block for
// minutes); the grant is then held for the rest of the program. False with the reason and what
// else the user can do in Problem, in plain words; LastSourceOpenProblem answers it too.
bool GainSourceAccess(const std::string& DevicePath, std::string& Problem);

// GainSourceAccess for a drive of the drive map. True for any drive whose open fails for
// another reason than rights (no medium, gone, an image file): the reads report those as always.
bool GainDriveAccess(uint8_t Drive, std::string& Problem);

// Why the last GainSourceAccess failed; empty after a success.
std::string LastSourceOpenProblem();

// A copy (close-on-exec) of the descriptor granted for DevicePath, or -1 when none is held or
// the path has come to name another device since.
int GrantedSourceDescriptor(const std::string& DevicePath);

// The facts of a block device this user may not open but UDisks2 could open on request: size,
// sector size and write protection from sysfs. False for anything else (a device that opens, an
// image file, no UDisks2 on the system bus); asks no password.
bool FactsOfAskableSource(const std::string& DevicePath, SourceFacts& Facts);

// What stands between the user and reading DevicePath, in a sentence for a tooltip; empty when
// it opens.
std::string SourceAccessNote(const std::string& DevicePath);

// Closes every descriptor UDisks2 handed over: the program's last step in the drive layer.
// A later open asks UDisks2 again.
void ReleaseSourceGrants();
