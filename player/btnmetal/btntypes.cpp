/*
 * Converts between TColor and QColor. Plain colours keep their low three bytes, system colours are
 * looked up in the Active group of the application palette, and FromQColor packs red, green and
 * blue back into 0x00BBGGRR.
 */
#include "btntypes.h"

#include <QGuiApplication>
#include <QPalette>

namespace ts::btnmetal {

TColor ColorToRGB(TColor c)
{
    if (!(c & clSystemColor))
        return c & 0x00FFFFFF;
    const QPalette pal = QGuiApplication::palette();
    QPalette::ColorRole role = QPalette::Button;
    // The low byte picks a palette role, and any number not listed falls back to Button.
    switch (c & 0xFF) {
    case 5: role = QPalette::Base; break;
    case 8: role = QPalette::Text; break;
    case 13: role = QPalette::Highlight; break;
    case 15: role = QPalette::Button; break;
    case 16: role = QPalette::Dark; break;
    case 18: role = QPalette::ButtonText; break;
    case 20: role = QPalette::Light; break;
    default: role = QPalette::Button; break;
    }
    return FromQColor(pal.color(QPalette::Active, role));
}

QColor ToQColor(TColor c)
{
    const TColor p = ColorToRGB(c);
    return QColor(GetRValue(p), GetGValue(p), GetBValue(p));
}

TColor FromQColor(const QColor &c) { return RGB(c.red(), c.green(), c.blue()); }

} // namespace ts::btnmetal
