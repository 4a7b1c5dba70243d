// The wizard's side of reading a device the user may not open: the open through UDisks2 when a
// scan starts, and the reason in a message box when it fails.
#pragma once

#include <cstdint>

class QWidget;

// Makes sure the scan may read Drive; UDisks2 may ask for the password meanwhile (polkit shows
// its own window). False after telling the user why not and what else to do.
bool EnsureDriveReadable(QWidget* Parent, uint8_t Drive);
