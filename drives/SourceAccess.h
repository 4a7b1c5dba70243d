// Reading a block device that this user may not open: UDisks2 opens it on the user's behalf
// once polkit has asked for the password, and hands over a read-only descriptor. The
// descriptor is kept as a grant for the device, and every later open of the same device (the
// survey, the geometry, the reads) gets a copy of it from OpenSourceReadOnly. The password is
// only ever asked for by SourceGrants::Gain, which the front ends call when a scan starts;
// everything else here asks nobody.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drives/SourceDevice.h"

// True for the errors with which open(2) says that rights, not the device, stand in the way.
bool OpenRefusedByRights(int Error);

// The descriptors UDisks2 handed over, one per block device, owned by the application (it
// makes one, usually with its drive map, and hands it to whatever opens sources). Every member
// may be called from any thread: the survey threads and the scan's thread open devices through
// it while the window's thread asks for access. Gain holds no lock while UDisks2 answers.
class SourceGrants {
public:
    SourceGrants() = default;
    // Closes every descriptor still held.
    ~SourceGrants();
    SourceGrants(const SourceGrants&) = delete;
    SourceGrants& operator=(const SourceGrants&) = delete;

    // Makes DevicePath readable for this process. True when it opens directly, when a grant
    // for it is held, or when UDisks2 opened it now (which may ask for the password and so may
    // block for minutes); the grant is then held until Release. False with the reason and what
    // else the user can do in Problem, in plain words.
    bool Gain(const std::string& DevicePath, std::string& Problem);
    // A copy (close-on-exec) of the descriptor granted for DevicePath, or -1 when none is held
    // or the path has come to name another device since.
    int Descriptor(const std::string& DevicePath) const;
    // Closes every descriptor held: a later open asks UDisks2 again.
    void Release();

private:
    struct Grant {
        dev_t Device;
        uint64_t DiskSequence;  // of the medium it was opened on; 0 when the kernel tells none
        int Fd;
    };
    mutable std::mutex Lock;  // guards the members below
    std::vector<Grant> Held;
};

struct MappedDrive;

// SourceGrants::Gain for a drive of the drive map (a copy of its entry, so that the scan's
// thread can ask while the window's thread refreshes the map). True for any drive whose open
// fails for another reason than rights (no medium, gone, an image file): the reads report
// those as always.
bool GainDriveAccess(const MappedDrive& Drive, SourceGrants& Grants, std::string& Problem);

// The facts of a block device this user may not open but UDisks2 could open on request: size,
// sector size and write protection from sysfs. False for anything else (a device that opens
// directly or through Grants, an image file, no UDisks2 on the system bus); asks no password.
bool FactsOfAskableSource(const std::string& DevicePath, const SourceGrants* Grants,
                          SourceFacts& Facts);

// What stands between the user and reading DevicePath, in a sentence for a tooltip; empty when
// it opens directly or through Grants.
std::string SourceAccessNote(const std::string& DevicePath, const SourceGrants* Grants);
