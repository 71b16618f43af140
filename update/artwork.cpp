/*
 * Draws the update window's pictures in code: four 16 x 16 step images, a picture of any given
 * size, and three 16 x 16 button glyphs. The small pictures start from blank, a transparent
 * premultiplied canvas, and are painted with antialiasing. Picture instead fills an opaque RGB32
 * canvas with a sky gradient and places its globe and arrow by the size it is given. StepImage
 * returns a QImage for an image list, while Picture and ButtonGlyph return QPixmaps.
 */
#include "update/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace ts::update::artwork {

namespace {
QImage blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// A check mark from (3, 8.5) down to (6.5, 12) and up to (13, 4), with round caps and joins so the
// ends and the bend stay smooth.
void tick(QPainter &p, const QColor &color, qreal width)
{
    QPainterPath path;
    path.moveTo(3, 8.5);
    path.lineTo(6.5, 12);
    path.lineTo(13, 4);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}
} // namespace

QImage StepImage(int index)
{
    QImage img = blank(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 0:
        // Index 0 is the same tick in a single light grey stroke.
        tick(p, QColor(200, 200, 200), 2.2);
        break;
    case 1:
        // A wide dark stroke under a narrower bright one gives the tick a dark outline 0.6 px wide
        // on each side.
        tick(p, QColor(20, 110, 20), 3.2);
        tick(p, QColor(40, 190, 40), 2.0);
        break;
    case 2: {
        QRadialGradient g(QPointF(6, 6), 9);
        g.setColorAt(0, QColor(255, 90, 80));
        g.setColorAt(1, QColor(190, 0, 0));
        p.setPen(QPen(QColor(140, 0, 0), 1));
        p.setBrush(g);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
        p.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
        break;
    }
    case 3: {
        QPainterPath arrow;
        arrow.moveTo(1.5, 5.5);
        arrow.lineTo(8, 5.5);
        arrow.lineTo(8, 2);
        arrow.lineTo(14.5, 8);
        arrow.lineTo(8, 14);
        arrow.lineTo(8, 10.5);
        arrow.lineTo(1.5, 10.5);
        arrow.closeSubpath();
        QLinearGradient g(0, 2, 0, 14);
        g.setColorAt(0, QColor(110, 220, 90));
        g.setColorAt(1, QColor(20, 140, 20));
        p.setPen(QPen(QColor(10, 90, 10), 1));
        p.setBrush(g);
        p.drawPath(arrow);
        break;
    }
    // Any other index leaves the image fully transparent.
    default:
        break;
    }
    return img;
}

QPixmap Picture(const QSize &size)
{
    // The image is not filled on creation; the sky gradient over img.rect() covers every pixel.
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(18, 52, 112));
    sky.setColorAt(1, QColor(70, 140, 210));
    p.fillRect(img.rect(), sky);

    // A globe with meridians and parallels: the update service on the web.
    const qreal r = size.width() * 0.36;
    const QPointF c(size.width() / 2.0, size.height() * 0.38);
    QRadialGradient globe(c - QPointF(r / 3, r / 3), r * 1.4);
    globe.setColorAt(0, QColor(150, 215, 255));
    globe.setColorAt(1, QColor(20, 90, 170));
    p.setPen(QPen(QColor(230, 245, 255, 200), 1.5));
    p.setBrush(globe);
    p.drawEllipse(c, r, r);
    p.setBrush(Qt::NoBrush);
    // Meridians are ellipses of full height whose half-widths are r/4, r/2 and 3r/4.
    for (int i = 1; i < 4; ++i)
        p.drawEllipse(c, r * i / 4.0, r);
    for (int i = -2; i <= 2; ++i) {
        const qreal y = c.y() + r * i / 3.0;
        // Parallels lie at offsets of r * i / 3 from the centre. The half-chord sqrt(r² - dy²)
        // keeps each line inside the circle, e.g. i = ±2 gives about 0.745 r, and the max with 0
        // keeps the square root's argument from going negative.
        const qreal half = std::sqrt(std::max<qreal>(0, r * r - (y - c.y()) * (y - c.y())));
        p.drawLine(QPointF(c.x() - half, y), QPointF(c.x() + half, y));
    }

    // A downward arrow into a box: the package arriving.
    const qreal bx = size.width() / 2.0, by = size.height() * 0.74;
    QPainterPath arrow;
    arrow.moveTo(bx - 12, by - 40);
    arrow.lineTo(bx + 12, by - 40);
    arrow.lineTo(bx + 12, by - 14);
    arrow.lineTo(bx + 26, by - 14);
    arrow.lineTo(bx, by + 12);
    arrow.lineTo(bx - 26, by - 14);
    arrow.lineTo(bx - 12, by - 14);
    arrow.closeSubpath();
    QLinearGradient green(0, by - 40, 0, by + 12);
    green.setColorAt(0, QColor(140, 235, 110));
    green.setColorAt(1, QColor(30, 150, 30));
    p.setPen(QPen(QColor(15, 80, 15), 1.5));
    p.setBrush(green);
    p.drawPath(arrow);
    p.setPen(QPen(QColor(235, 240, 250), 3));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(bx - 40, by + 20), QPointF(bx + 40, by + 20));

    QFont f(QStringLiteral("Verdana"));
    f.setBold(true);
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(Qt::white);
    // Two centred lines in the bottom 46 px: 15 px bold, then 12 px regular.
    p.drawText(QRectF(0, size.height() - 46, size.width(), 20), Qt::AlignCenter, QStringLiteral("Tevra Sentrav"));
    f.setPixelSize(12);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRectF(0, size.height() - 26, size.width(), 18), Qt::AlignCenter, QStringLiteral("Vídeo 2012"));
    p.end();
    return QPixmap::fromImage(img);
}

QPixmap ButtonGlyph(Glyph glyph)
{
    QImage img = blank(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The switch has a case for each Glyph value. Historico is a page with ruled lines at y 5, 8
    // and 11.
    switch (glyph) {
    case Glyph::Historico:
        p.setPen(QPen(QColor(60, 60, 90), 1));
        p.setBrush(QColor(250, 250, 235));
        p.drawRect(QRectF(3.5, 1.5, 10, 13));
        for (int y = 5; y <= 11; y += 3)
            p.drawLine(QPointF(5.5, y), QPointF(11.5, y));
        break;
    case Glyph::Iniciar: {
        QPainterPath arrow;
        arrow.moveTo(5.5, 1.5);
        arrow.lineTo(10.5, 1.5);
        arrow.lineTo(10.5, 7);
        arrow.lineTo(14, 7);
        arrow.lineTo(8, 14);
        arrow.lineTo(2, 7);
        arrow.lineTo(5.5, 7);
        arrow.closeSubpath();
        p.setPen(QPen(QColor(15, 90, 15), 1));
        p.setBrush(QColor(60, 180, 50));
        p.drawPath(arrow);
        break;
    }
    case Glyph::Fechar:
        p.setPen(QPen(QColor(180, 20, 20), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    }
    p.end();
    return QPixmap::fromImage(img);
}

} // namespace ts::update::artwork
