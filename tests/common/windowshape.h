#pragma once
// Checks of a shaped window against the picture that shapes it.
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QString>
#include <QWidget>

// Empty when the window's mask holds exactly the picture's pixels (placed at offset in the
// window) whose colour differs from the top-left pixel's, else the first pixel that is wrong.
inline QString ShapeMismatch(const QWidget &window, const QImage &picture, QPoint offset)
{
    const QRect area = window.rect() | QRect(offset, picture.size());
    const QRegion mask = window.mask();
    if (!area.contains(mask.boundingRect()) && !mask.isEmpty())
        return QStringLiteral("mask reaches outside the window and the picture");
    QImage covered(area.size(), QImage::Format_Grayscale8);
    covered.fill(0);
    for (const QRect &r : mask)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                covered.setPixel(x - area.left(), y - area.top(), 255);
    const QRgb key = picture.pixel(0, 0) & 0xffffff;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint p = QPoint(x, y) - offset;
            const bool expected = picture.valid(p) && (picture.pixel(p) & 0xffffff) != key;
            const bool actual = qGray(covered.pixel(x - area.left(), y - area.top())) != 0;
            if (expected != actual)
                return QStringLiteral("pixel (%1, %2) of the window is %3 the mask")
                    .arg(x).arg(y).arg(actual ? QStringLiteral("in") : QStringLiteral("not in"));
        }
    }
    return {};
}

// Pixels of the picture's outline (kept pixels beside a cut-away one) that are tinted by the
// cut-away colour, a pure primary: the channel that colour has exceeds both others by more than
// a fourth of its range. Such pixels would show a fringe of that colour around the window.
inline int FringePixels(const QImage &picture)
{
    const QRgb key = picture.pixel(0, 0) & 0xffffff;
    const auto tinted = [key](QRgb c) {
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        if (qRed(key) == 255)
            return r - std::max(g, b) > 64;
        if (qGreen(key) == 255)
            return g - std::max(r, b) > 64;
        return b - std::max(r, g) > 64;
    };
    const auto cut = [&](int x, int y) {
        return !picture.valid(x, y) || (picture.pixel(x, y) & 0xffffff) == key;
    };
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (!cut(x, y) && (cut(x - 1, y) || cut(x + 1, y) || cut(x, y - 1) || cut(x, y + 1)) &&
                tinted(picture.pixel(x, y)))
                ++n;
    return n;
}
