#pragma once
// The recorder's pictures, drawn by code so that they stay sharp and can be changed in one place.
#include <QIcon>
#include <QPixmap>

namespace Artwork {

enum class Glyph { Sobre, Config, SomAtivo, SomDesativo, VideoAtivo, VideoDesativo, Gravar, Parar,
                   Minimizar, Ocultar, Sair };

// The window's skin, 665 x 461; everything outside its outline is pure green (0, 255, 0).
QPixmap Skin();
// A round 34 x 34 (or 22 x 22 for the window buttons) button face with its symbol.
QPixmap Button(Glyph glyph);
// The product logo shown in the lower left corner.
QPixmap Logo();
// The program icon ("MAINICON").
QIcon ProgramIcon();
// Notification-area animation frame 1..8, 32 x 32.
QPixmap TrayFrame(int frame);
// The nine 16 x 16 menu images: 0/1 fit to screen chosen/not, 2/3 100 % not chosen/chosen,
// 4 close, 5 hide, 6 restore, 7 record, 8 stop.
QPixmap MenuImage(int index);

} // namespace Artwork
