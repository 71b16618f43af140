#pragma once
// Pictures of the update window, drawn by code.
#include <QImage>
#include <QPixmap>

namespace ts::update::artwork {

// The four 16 x 16 step images: 0 a faint grey tick (pending), 1 a green tick (done), 2 a red
// disc with a white cross (failed), 3 a green arrow pointing right (running).
QImage StepImage(int index);

// The picture on the left of the update window.
QPixmap Picture(const QSize &size);

enum class Glyph { Historico, Iniciar, Fechar };
// 16 x 16 pictures of the window's buttons.
QPixmap ButtonGlyph(Glyph glyph);

} // namespace ts::update::artwork
