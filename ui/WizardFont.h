// The face every window of the program is laid out for.
#pragma once

#include <QFont>

// Close to the classic eight-point dialog font (11 pixels high), in a face Debian ships.
inline QFont WizardFont() {
    QFont Font;
    Font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
    Font.setPixelSize(11);
    Font.setStyleHint(QFont::SansSerif);
    return Font;
}
