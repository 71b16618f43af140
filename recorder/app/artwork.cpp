/*
 * Paints every image of the recorder in code: the window skin, the round buttons, the logo, the
 * tray lamp frames, the program icon and small menu images. Button lays a shaded disc from
 * roundFace under a mark that symbol draws for its Glyph, which uses speaker and camera for the
 * sound and video marks. transparent gives the empty starting pixmap of each image but the skin.
 * Each public function paints a new pixmap on every call and keeps nothing between calls.
 */
#include "recorder/app/artwork.h"

#include <QBitmap>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>
#include <QtMath>

namespace Artwork {
namespace {

// Filled with Qt::transparent so pixels left unpainted stay see-through.
QPixmap transparent(int w, int h)
{
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    return p;
}

// Built from fractions of r so it scales with the square: the box takes the left quarter and the
// cone reaches 55 % of the width, leaving the right side for the waves or the cross.
void speaker(QPainter &p, const QRectF &r)
{
    QPainterPath path;
    const qreal x = r.x(), y = r.y(), w = r.width(), h = r.height();
    path.moveTo(x, y + h * 0.35);
    path.lineTo(x + w * 0.25, y + h * 0.35);
    path.lineTo(x + w * 0.55, y + h * 0.08);
    path.lineTo(x + w * 0.55, y + h * 0.92);
    path.lineTo(x + w * 0.25, y + h * 0.65);
    path.lineTo(x, y + h * 0.65);
    path.closeSubpath();
    p.drawPath(path);
}

// The body takes the left 62 % of the width and the middle half of the height; the lens triangle
// runs from 66 % to the right edge.
void camera(QPainter &p, const QRectF &r)
{
    const qreal x = r.x(), y = r.y(), w = r.width(), h = r.height();
    p.drawRoundedRect(QRectF(x, y + h * 0.25, w * 0.62, h * 0.5), 2, 2);
    QPainterPath lens;
    lens.moveTo(x + w * 0.66, y + h * 0.5);
    lens.lineTo(x + w, y + h * 0.25);
    lens.lineTo(x + w, y + h * 0.75);
    lens.closeSubpath();
    p.drawPath(lens);
}

// Shapes come out filled in the ink, since the pen is off and the brush on unless a case changes
// them.
void symbol(QPainter &p, Glyph g, const QRectF &r)
{
    const QColor ink(235, 240, 245);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    const QPointF c = r.center();
    const qreal s = r.width();
    // The stroke is 11 % of the square, at least 1.6 px: the 15 px square of a large button gives
    // 1.65, the 8 px square of a small one 1.6.
    QPen line(ink, qMax<qreal>(1.6, s * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (g) {
    case Glyph::Sobre: {
        QFont f(QStringLiteral("DejaVu Serif"));
        f.setBold(true);
        f.setItalic(true);
        f.setPixelSize(int(s * 0.9));
        p.setFont(f);
        p.setPen(ink);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("i"));
        break;
    }
    case Glyph::Config: {
        p.save();
        p.translate(c);
        // Eight teeth at 45° steps round the centre; the restore undoes the translate and
        // rotations before the discs are drawn in the unrotated frame.
        for (int i = 0; i < 8; ++i) {
            p.drawRect(QRectF(-s * 0.08, -s * 0.5, s * 0.16, s * 0.22));
            p.rotate(45);
        }
        p.restore();
        p.drawEllipse(c, s * 0.33, s * 0.33);
        p.setBrush(QColor(40, 60, 80));
        p.drawEllipse(c, s * 0.13, s * 0.13);
        break;
    }
    case Glyph::SomAtivo:
    case Glyph::SomDesativo: {
        speaker(p, QRectF(r.x(), r.y(), s * 0.8, s));
        p.setBrush(Qt::NoBrush);
        p.setPen(line);
        if (g == Glyph::SomAtivo) {
            // Angles are in sixteenths of a degree, so each wave runs from -50° to +50° about the
            // right-hand side.
            p.drawArc(QRectF(r.x() + s * 0.35, r.y() + s * 0.25, s * 0.45, s * 0.5), -50 * 16, 100 * 16);
            p.drawArc(QRectF(r.x() + s * 0.3, r.y() + s * 0.05, s * 0.7, s * 0.9), -50 * 16, 100 * 16);
        } else {
            // SomDesativo gets a red cross in place of the waves.
            p.setPen(QPen(QColor(255, 90, 80), s * 0.12, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(r.x() + s * 0.66, r.y() + s * 0.3), QPointF(r.right(), r.y() + s * 0.7));
            p.drawLine(QPointF(r.x() + s * 0.66, r.y() + s * 0.7), QPointF(r.right(), r.y() + s * 0.3));
        }
        break;
    }
    case Glyph::VideoAtivo:
    case Glyph::VideoDesativo:
        camera(p, r);
        // VideoDesativo adds a red slash from corner to corner, inset by 5 % of the square.
        if (g == Glyph::VideoDesativo) {
            p.setPen(QPen(QColor(255, 90, 80), s * 0.12, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(r.topLeft() + QPointF(s * 0.05, s * 0.05), r.bottomRight() - QPointF(s * 0.05, s * 0.05));
        }
        break;
    case Glyph::Gravar: {
        // The gradient's centre is moved up and to the left of the disc's centre, so the dot looks
        // lit from that side.
        QRadialGradient rg(c - QPointF(s * 0.12, s * 0.12), s * 0.6);
        rg.setColorAt(0, QColor(255, 140, 130));
        rg.setColorAt(1, QColor(200, 0, 0));
        p.setBrush(rg);
        p.drawEllipse(c, s * 0.42, s * 0.42);
        break;
    }
    case Glyph::Parar:
        // Parar is a square of 72 % of the box around its centre.
        p.drawRoundedRect(QRectF(c.x() - s * 0.36, c.y() - s * 0.36, s * 0.72, s * 0.72), 2, 2);
        break;
    case Glyph::Minimizar:
        // Minimizar is one stroke along the bottom edge; Ocultar below is a filled triangle
        // pointing down, Sair a cross corner to corner.
        p.setPen(line);
        p.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()));
        break;
    case Glyph::Ocultar: {
        QPainterPath tri;
        tri.moveTo(r.left(), r.top() + s * 0.25);
        tri.lineTo(r.right(), r.top() + s * 0.25);
        tri.lineTo(c.x(), r.bottom() - s * 0.1);
        tri.closeSubpath();
        p.drawPath(tri);
        break;
    }
    case Glyph::Sair:
        p.setPen(line);
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
        break;
    }
}

void roundFace(QPainter &p, int size, const QColor &base)
{
    // The half-pixel offset and one pixel less in size keep the disc's edge inside the pixmap.
    const QRectF outer(0.5, 0.5, size - 1, size - 1);
    QLinearGradient rim(0, 0, 0, size);
    rim.setColorAt(0, QColor(200, 205, 215));
    rim.setColorAt(1, QColor(40, 44, 52));
    p.setPen(Qt::NoPen);
    p.setBrush(rim);
    p.drawEllipse(outer);
    // The face is drawn 2 px inside the rim, light at the top and dark at the bottom.
    QLinearGradient face(0, 0, 0, size);
    face.setColorAt(0, base.lighter(150));
    face.setColorAt(0.5, base);
    face.setColorAt(1, base.darker(170));
    p.setBrush(face);
    p.drawEllipse(outer.adjusted(2, 2, -2, -2));
    // Gloss on the upper half.
    QLinearGradient gloss(0, 2, 0, size * 0.55);
    gloss.setColorAt(0, QColor(255, 255, 255, 110));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    p.drawEllipse(QRectF(size * 0.18, 3, size * 0.64, size * 0.45));
}

} // namespace

QPixmap Skin()
{
    // The pure green fill is what is left outside the rounded body.
    const int w = 665, h = 461;
    QPixmap pm(w, h);
    pm.fill(QColor(0, 255, 0));
    QPainter p(&pm);

    // Everything is clipped to the outline in whole pixels, so that every pixel is either pure
    // green (cut away from the window) or the body, never a blend of the two.
    QPainterPath body;
    body.addRoundedRect(QRectF(0, 0, w, h), 22, 22);
    // The rounded outline is painted into an image whose alpha mask becomes a bitmap region; a
    // region has whole-pixel edges, so the clip has no blended border.
    QImage cover(w, h, QImage::Format_ARGB32);
    cover.fill(Qt::transparent);
    QPainter coverPainter(&cover);
    coverPainter.fillPath(body, Qt::black);
    coverPainter.end();
    p.setClipRegion(QRegion(QBitmap::fromImage(cover.createAlphaMask())));
    QLinearGradient metal(0, 0, 0, h);
    metal.setColorAt(0.0, QColor(92, 100, 112));
    metal.setColorAt(0.08, QColor(58, 64, 74));
    metal.setColorAt(0.75, QColor(34, 38, 46));
    metal.setColorAt(1.0, QColor(22, 25, 30));
    p.fillRect(QRect(0, 0, w, h), metal);
    // Antialiasing is turned on only after the clip and the metal fill, and the clip still bounds
    // every later stroke.
    p.setRenderHint(QPainter::Antialiasing);

    // Brushed-metal lines.
    for (int y = 0; y < h; y += 3) {
        // A faint line every 3 px whose alpha runs from 3 to 13 by (y*7)%11+3: y 0 gives 3, y 3
        // gives 13, y 6 gives 12.
        p.setPen(QColor(255, 255, 255, (y * 7) % 11 + 3));
        p.drawLine(0, y, w, y);
    }

    p.setPen(QPen(QColor(150, 160, 175), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 21, 21);
    p.setPen(QPen(QColor(10, 12, 16), 1));
    p.drawRoundedRect(QRectF(4, 4, w - 8, h - 8), 19, 19);

    // Recessed bay for the picture and the status panel.
    QRectF bay(25, 29, 612, 344);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(8, 9, 12));
    p.drawRoundedRect(bay, 8, 8);
    // The bay is filled near black, then outlined with a lighter line one pixel outside it.
    p.setPen(QPen(QColor(120, 130, 145), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bay.adjusted(-1, -1, 1, 1), 9, 9);

    // Title.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(14);
    p.setFont(f);
    // A dark copy of the title, one pixel right and down, under the light one gives it a shadow.
    p.setPen(QColor(0, 0, 0, 160));
    p.drawText(QPointF(31, 19), QStringLiteral("Tevra Sentrav Vídeo"));
    p.setPen(QColor(225, 230, 238));
    p.drawText(QPointF(30, 18), QStringLiteral("Tevra Sentrav Vídeo"));

    // A red recording lamp beside the title.
    QRadialGradient lamp(QPointF(196, 13), 6);
    // Light at the centre, dark red at the rim, drawn as a 4.5 px dot.
    lamp.setColorAt(0, QColor(255, 150, 140));
    lamp.setColorAt(1, QColor(150, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(lamp);
    p.drawEllipse(QPointF(196, 13), 4.5, 4.5);
    return pm;
}

QPixmap Button(Glyph glyph)
{
    // Minimizar, Ocultar and Sair are 22 px; every other glyph is 34 px.
    const bool small = glyph == Glyph::Minimizar || glyph == Glyph::Ocultar || glyph == Glyph::Sair;
    const int size = small ? 22 : 34;
    QPixmap pm = transparent(size, size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor base(58, 84, 120);
    if (glyph == Glyph::Gravar || glyph == Glyph::Sair)
        base = QColor(110, 40, 40);
    if (glyph == Glyph::Parar)
        base = QColor(160, 20, 20);
    roundFace(p, size, base);
    // The margin leaves an 8 px square for the mark on a small button and 15 px on a large one.
    const qreal m = small ? 7 : 9.5;
    symbol(p, glyph, QRectF(m, m, size - 2 * m, size - 2 * m));
    return pm;
}

QPixmap Logo()
{
    QPixmap pm = transparent(180, 40);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Film-reel emblem.
    QRadialGradient rg(QPointF(18, 18), 18);
    rg.setColorAt(0, QColor(240, 245, 250));
    rg.setColorAt(1, QColor(120, 130, 145));
    p.setPen(Qt::NoPen);
    p.setBrush(rg);
    p.drawEllipse(QPointF(20, 20), 16, 16);
    p.setBrush(QColor(30, 34, 40));
    // Six dark holes 9 px from the reel's centre at 60° steps, then a red hub.
    for (int i = 0; i < 6; ++i) {
        const qreal a = i * M_PI / 3;
        p.drawEllipse(QPointF(20 + 9 * qCos(a), 20 + 9 * qSin(a)), 3.2, 3.2);
    }
    p.setBrush(QColor(200, 20, 20));
    p.drawEllipse(QPointF(20, 20), 3, 3);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(17);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(f);
    p.setPen(QColor(230, 235, 242));
    p.drawText(QPointF(42, 20), QStringLiteral("TEVRA"));
    f.setPixelSize(10);
    f.setBold(false);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2.4);
    p.setFont(f);
    p.setPen(QColor(170, 180, 195));
    p.drawText(QPointF(43, 33), QStringLiteral("SENTRAV VÍDEO"));
    return pm;
}

QPixmap TrayFrame(int frame)
{
    QPixmap pm = transparent(32, 32);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Camera body.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 90, 130));
    p.drawRoundedRect(QRectF(2, 9, 20, 15), 3, 3);
    QPainterPath lens;
    lens.moveTo(22, 16.5);
    lens.lineTo(30, 11);
    lens.lineTo(30, 22);
    lens.closeSubpath();
    p.drawPath(lens);
    // A lamp that sweeps round the camera's eye: one of eight positions a frame.
    const int f = ((frame - 1) % 8 + 8) % 8;
    for (int i = 0; i < 8; ++i) {
        const qreal a = -M_PI / 2 + i * M_PI / 4;
        const int age = (f - i + 8) % 8;
        // The dot at position f is brightest and the two before it fade to 150 and 70, leaving a
        // trail behind the sweep; the rest stay at 25. Positions start at the top and step 45°
        // clockwise on screen.
        const int alpha = age == 0 ? 255 : (age == 1 ? 150 : (age == 2 ? 70 : 25));
        p.setBrush(QColor(230, 20, 20, alpha));
        p.drawEllipse(QPointF(12 + 5 * qCos(a), 16.5 + 5 * qSin(a)), 1.8, 1.8);
    }
    p.setBrush(QColor(255, 60, 50));
    p.drawEllipse(QPointF(12, 16.5), 2.2, 2.2);
    return pm;
}

// One 32 px pixmap, the first frame of the tray lamp.
QIcon ProgramIcon()
{
    QIcon icon;
    icon.addPixmap(TrayFrame(1));
    return icon;
}

QPixmap MenuImage(int index)
{
    QPixmap pm = transparent(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(40, 60, 90);
    const QColor chosen(20, 140, 40);
    p.setPen(QPen(ink, 1.4));
    p.setBrush(Qt::NoBrush);
    // 0 and 1 draw the same frame, green on 0; 2 and 3 the same "1:1", green on 3.
    switch (index) {
    case 0:
    case 1: // fit to screen: a frame with arrows to its corners
        p.setPen(QPen(index == 0 ? chosen : ink, 1.4));
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
        p.drawLine(QPointF(4, 6), QPointF(12, 10));
        p.drawLine(QPointF(12, 6), QPointF(4, 10));
        break;
    case 2:
    case 3: { // 100 %
        p.setPen(QPen(index == 3 ? chosen : ink, 1));
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(7);
        f.setBold(true);
        p.setFont(f);
        p.drawRect(QRectF(0.5, 2.5, 15, 11));
        p.drawText(QRectF(0, 2, 16, 12), Qt::AlignCenter, QStringLiteral("1:1"));
        break;
    }
    case 4: // close
        p.setPen(QPen(QColor(180, 30, 30), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(4, 4, 12, 12);
        p.drawLine(12, 4, 4, 12);
        break;
    case 5: // hide
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRect(2, 12, 12, 2);
        p.drawPolygon(QPolygonF({QPointF(4, 4), QPointF(12, 4), QPointF(8, 10)}));
        break;
    case 6: // restore
        p.drawRect(QRectF(2.5, 3.5, 11, 9));
        p.setBrush(ink);
        p.drawRect(QRectF(2.5, 3.5, 11, 2));
        break;
    case 7: { // record
        p.setPen(Qt::NoPen);
        QRadialGradient rg(QPointF(6.5, 6.5), 7);
        rg.setColorAt(0, QColor(255, 140, 130));
        rg.setColorAt(1, QColor(200, 0, 0));
        p.setBrush(rg);
        p.drawEllipse(QPointF(8, 8), 6, 6);
        break;
    }
    case 8: // stop
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(50, 50, 60));
        p.drawRect(3, 3, 10, 10);
        break;
    // Any other index gives an empty transparent image.
    default:
        break;
    }
    return pm;
}

} // namespace Artwork
