#pragma once
// Colours as 32-bit values (0x00BBGGRR, or a system colour with the top bit set) and the
// enumerations shared by the metallic button and its glyph.
#include <QColor>
#include <QObject>
#include <QtGlobal>

namespace ts::btnmetal {
Q_NAMESPACE

using TColor = quint32;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clGray = 0x808080;
constexpr TColor clOlive = 0x008080;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clLime = 0x00FF00;

// System colours: the top bit set, the low byte names the colour.
constexpr TColor clSystemColor = 0x80000000u;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;

// Turns a system colour into its current plain colour (from the application palette);
// a plain colour is returned unchanged.
TColor ColorToRGB(TColor c);
QColor ToQColor(TColor c);
TColor FromQColor(const QColor &c);
inline int GetRValue(TColor c) { return int(c & 0xFF); }
inline int GetGValue(TColor c) { return int((c >> 8) & 0xFF); }
inline int GetBValue(TColor c) { return int((c >> 16) & 0xFF); }
inline TColor RGB(int r, int g, int b)
{
    return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}

enum TDirecao : quint8 { diTopoBaixo = 0, diEsquerdaDireita = 1 };
Q_ENUM_NS(TDirecao)

enum TButtonLayout : quint8 { blGlyphLeft = 0, blGlyphRight, blGlyphTop, blGlyphBottom };
Q_ENUM_NS(TButtonLayout)

// Button states of the glyph's images.
enum TButtonState : int { bsUp = 0, bsDisabled = 1, bsDown = 2, bsExclusive = 3 };

using TNumGlyphs = int; // 1..4

} // namespace ts::btnmetal
