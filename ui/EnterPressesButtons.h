// Return and Enter press the focused push button in every window of the program, as on every
// Linux desktop. Qt does that by itself only for the auto-default buttons of a dialog; the
// wizard's window and the help window are not dialogs, and their buttons are not auto-default.
// Esc and every other key are left to the window.
#pragma once

class QApplication;

// Installs the application-wide key filter; a second call does nothing.
void InstallEnterPressesButtons(QApplication& App);
