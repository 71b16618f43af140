#pragma once
// The Play and Stop buttons of the player window: their glyph pictures and their set-up.
#include "btnmetal.h"

namespace ts::btnmetal {

// 25 x 16: a play triangle pointing right, mid grey with a black left and upper edge and a
// white lower edge, on (191, 191, 191).
QImage PlayGlyph();
// 19 x 15: a black stop square with a grey upper-left edge and a white lower-right edge, on
// (192, 192, 192).
QImage StopGlyph();

// Gives a button the name, place, size, caption, hint, colours and glyph of the player's
// BPlay (2, 2, 80 x 25, "F10") or BStop (80, 2, 35 x 25, no caption).
void SetupPlayButton(TBtnMetal *button);
void SetupStopButton(TBtnMetal *button);

} // namespace ts::btnmetal
