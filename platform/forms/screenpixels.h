#pragma once
// A top-level window placed by the screen's own pixels. On a scaled screen Qt places a window
// only at whole pixels of its own (two of the screen's at scale 2), so a window that follows the
// pointer by an odd number of the screen's pixels would end one pixel off; these place it at any
// pixel of the screen.
#include <QPoint>
#include <optional>

class QWidget;

namespace ts::forms {

// The window's top-left corner on the screen, in the screen's pixels, as the X server has it;
// nothing where the program does not run on X11 or the server does not answer. Main thread only.
std::optional<QPoint> ScreenPixelPosition(QWidget *window);

// Where the pointer is on the screen, in the screen's pixels, as the X server has it now; nothing
// where the program does not run on X11. Qt's own positions are rounded to its pixels on a scaled
// screen. Main thread only.
std::optional<QPoint> PointerScreenPixel(QWidget *window);

// Asks for the window's top-left corner at `at`, in the screen's pixels (the window manager, where
// there is one, moves it). False where the program does not run on X11: the caller then moves it
// by Qt's pixels. Main thread only.
bool MoveToScreenPixel(QWidget *window, QPoint at);

} // namespace ts::forms
