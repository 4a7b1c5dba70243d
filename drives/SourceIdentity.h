// What a source reads, as text, so that a handle kept open can be checked against what its
// drive letter names now. Equal texts: the same block device with the same medium in it and the
// same sector size, or the same image file.
#pragma once

#include <string>

// For an open source: a block device's number, the inode of the device node it was opened
// through (a device unplugged and plugged in again gets a new node), the disk sequence number
// (it changes with the medium) and the logical sector size; a file's device and inode. Empty
// when fstat fails.
std::string OpenSourceIdentity(int Fd);
// The same for what opening Path would read now, from stat and sysfs, without opening it;
// empty when Path is not there.
std::string PathSourceIdentity(const std::string& Path);

// True when the block device open as Fd is the device the drive map knows by DriveIdentity
// (BlockDevice::Identity): false once another device has come under the same name. Files are
// always what their path names.
bool OpenSourceIsDevice(int Fd, const std::string& DriveIdentity);
