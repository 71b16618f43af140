// Draws the player window's pictures (skin, logo, button and menu images) into PNG files.
// Run: QT_QPA_PLATFORM=offscreen ts_player_art resources/player
// The pictures are committed; run this again only to change them.
#include <QBitmap>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>

#include <cstdio>

namespace {

const QColor kRed(255, 0, 0);          // outside of the window: cut away by the shaped window
const QColor kAccent(70, 160, 255);    // the product's blue
const QColor kAccentDark(20, 80, 170);

// Sizes the font in pixels rather than points, so text in the pictures keeps the same size
// whatever the screen's resolution. The family is DejaVu Sans unless one is given.
QFont Fonte(int pixels, bool bold, const char *family = "DejaVu Sans")
{
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Writes img as PNG to dir/name and prints the path with its width and height. On failure it
// reports to stderr and returns false, which ends the chain of saves in main.
bool Salvar(const QImage &img, const QString &dir, const char *name)
{
    const QString path = dir + QLatin1Char('/') + QLatin1String(name);
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), img.width(), img.height());
    return true;
}

// A recessed frame around a rectangle: dark above and left, light below and right.
void Recess(QPainter &p, const QRect &r, int widthPx)
{
    // Draws widthPx one-pixel rings, ring i sitting i pixels further out. The dark lines lose 30
    // alpha per ring and the light ones 25, so with widthPx 4 the dark alpha runs 170, 140, 110,
    // 80 and the light 125, 100, 75, 50.
    for (int i = 1; i <= widthPx; ++i) {
        // QRect's right and bottom are its last column and row. Top and left of ring i therefore
        // lie i pixels outside r, while bottom and right lie i - 1 beyond, which puts ring 1's
        // light lines on r's own last row and column.
        const QRect q = r.adjusted(-i, -i, i - 1, i - 1);
        p.setPen(QColor(10, 12, 15, 200 - i * 30));
        p.drawLine(q.topLeft(), q.topRight());
        p.drawLine(q.topLeft(), q.bottomLeft());
        p.setPen(QColor(150, 160, 175, 150 - i * 25));
        p.drawLine(q.bottomLeft(), q.bottomRight());
        p.drawLine(q.topRight(), q.bottomRight());
    }
}

// The pixels that a path covers when filled without smoothing.
QRegion Pixels(const QPainterPath &path, QSize size)
{
    // This painter keeps QPainter's default of no antialiasing, so every pixel's alpha is 0 or
    // 255. The alpha mask then becomes a one-bit bitmap whose set pixels form the region.
    QImage cover(size, QImage::Format_ARGB32);
    cover.fill(Qt::transparent);
    QPainter p(&cover);
    p.fillPath(path, Qt::black);
    p.end();
    return QRegion(QBitmap::fromImage(cover.createAlphaMask()));
}

QImage Skin()
{
    const int w = 690, h = 488;
    // RGB32 holds no alpha: the pure red fill marks every pixel outside the body, and the final
    // RGB888 conversion keeps that red exact.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kRed);
    QPainter p(&img);

    // Everything is clipped to the outline in whole pixels, so that every pixel is either pure
    // red or the body, never a blend of the two.
    QPainterPath body;
    // The outline is inset by one pixel on each side with a corner radius of 22, so the image's
    // outermost ring of pixels stays red.
    body.addRoundedRect(QRectF(1, 1, w - 2, h - 2), 22, 22);
    // Smoothing is off for the gradient fill and the brushing. The clip set next is a pixel
    // region, so nothing drawn afterwards reaches outside the body.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setClipRegion(Pixels(body, img.size()));
    QLinearGradient background(0, 0, 0, h);
    background.setColorAt(0.0, QColor(88, 94, 104));
    background.setColorAt(0.06, QColor(58, 63, 72));
    background.setColorAt(0.55, QColor(36, 40, 47));
    background.setColorAt(1.0, QColor(20, 22, 27));
    p.fillRect(img.rect(), background);

    // Fine horizontal brushing.
    for (int y = 2; y < h; y += 2) {
        // (y * 7919) % 9 gives 0 to 8, so each brushing line gets an alpha from 6 to 14 that
        // varies from row to row. For y = 2 it is 15838 % 9 = 7, alpha 13.
        const int a = 6 + ((y * 7919) % 9);
        p.setPen(QColor(255, 255, 255, a));
        p.drawLine(0, y, w, y);
    }
    // Glossy band over the top.
    QLinearGradient shine(0, 0, 0, 28);
    shine.setColorAt(0, QColor(255, 255, 255, 70));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRect(0, 0, w, 28), shine);

    // Smoothing is on for the edge lines, title and lamp. The pixel clip region still cuts them at
    // whole pixels, so no blend reaches the red.
    p.setRenderHint(QPainter::Antialiasing, true);
    // Edge highlight and shadow just inside the outline.
    p.setPen(QPen(QColor(170, 178, 190), 1.0));
    // The stroke follows the outline moved half a pixel right and down and trimmed to the body, so
    // the 1 px pen lands on pixel centres and keeps to the body.
    p.drawPath(QPainterPath(body).translated(0.5, 0.5).intersected(body));
    QPainterPath inner;
    // A second ring 4.5 px in, with radius 19 instead of 22, so it runs close to parallel with the
    // outline.
    inner.addRoundedRect(QRectF(4.5, 4.5, w - 9, h - 9), 19, 19);
    p.setPen(QPen(QColor(0, 0, 0, 110), 1.0));
    p.drawPath(inner);

    // Title.
    p.setFont(Fonte(13, true));
    // The dark copy, one pixel right and one below, is painted first, so the light title at (34,
    // 6) sits on it as a drop shadow.
    p.setPen(QColor(0, 0, 0, 150));
    p.drawText(QRect(35, 7, 400, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tevra Sentrav Vídeo - Player"));
    p.setPen(QColor(225, 232, 242));
    p.drawText(QRect(34, 6, 400, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tevra Sentrav Vídeo - Player"));
    // Small blue lamp before the title.
    QRadialGradient lamp(QPointF(21, 16), 6);
    lamp.setColorAt(0, QColor(200, 235, 255));
    lamp.setColorAt(0.5, kAccent);
    lamp.setColorAt(1, kAccentDark);
    p.setPen(Qt::NoPen);
    p.setBrush(lamp);
    p.drawEllipse(QPointF(21, 16), 5, 5);

    // Socket of the picture and controls area.
    const QRect tela(34, 30, 624, 366);
    // Smoothing is off again so the black socket and its recess land on whole pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(tela, Qt::black);
    Recess(p, tela, 4);
    // Blue line under the socket.
    QLinearGradient line(tela.left(), 0, tela.right(), 0);
    line.setColorAt(0, QColor(70, 160, 255, 0));
    line.setColorAt(0.5, QColor(70, 160, 255, 200));
    line.setColorAt(1, QColor(70, 160, 255, 0));
    // The line is two pixels high, seven rows below the socket's last row: with tela.bottom() at
    // 395 it fills rows 402 and 403, fading to transparent at both ends.
    p.fillRect(QRect(tela.left(), tela.bottom() + 7, tela.width(), 2), line);

    // Screws in the lower corners.
    p.setRenderHint(QPainter::Antialiasing, true);
    // The screws sit 26 px above the bottom edge, 22 px in from each side, at x 22 and 668.
    for (const QPointF c : {QPointF(22, 462), QPointF(w - 22, 462)}) {
        // The gradient centre is offset up and left of the screw, so it looks lit from that side;
        // the diagonal line drawn last is its slot.
        QRadialGradient g(c - QPointF(2, 2), 7);
        g.setColorAt(0, QColor(200, 205, 212));
        g.setColorAt(1, QColor(70, 74, 82));
        p.setBrush(g);
        p.setPen(QPen(QColor(15, 15, 18), 1));
        p.drawEllipse(c, 5, 5);
        p.setPen(QPen(QColor(30, 30, 35), 1.5));
        p.drawLine(c + QPointF(-3, 3), c + QPointF(3, -3));
    }
    p.end();
    // The image is converted to 24-bit RGB, with no alpha channel, before saving.
    return img.convertToFormat(QImage::Format_RGB888);
}

QImage Logo()
{
    const int w = 510, h = 86;
    // Premultiplied with a transparent fill, so only the painted emblem and letters show in the
    // PNG.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // Emblem: a lens with a play triangle.
    const QPointF c(62, 44);
    // The ring has radius 34 and the lens over it 25, which leaves a 9 px metal rim. The play
    // triangle spans 22 px across the lens centre.
    QRadialGradient ring(c - QPointF(8, 10), 38);
    ring.setColorAt(0, QColor(230, 236, 245));
    ring.setColorAt(0.6, QColor(120, 128, 140));
    ring.setColorAt(1, QColor(50, 54, 62));
    p.setPen(QPen(QColor(10, 10, 14), 1.5));
    p.setBrush(ring);
    p.drawEllipse(c, 34, 34);
    QRadialGradient lens(c - QPointF(6, 8), 28);
    lens.setColorAt(0, QColor(120, 200, 255));
    lens.setColorAt(0.7, kAccentDark);
    lens.setColorAt(1, QColor(5, 20, 50));
    p.setBrush(lens);
    p.drawEllipse(c, 25, 25);
    QPainterPath triangle;
    triangle.moveTo(c + QPointF(-8, -13));
    triangle.lineTo(c + QPointF(14, 0));
    triangle.lineTo(c + QPointF(-8, 13));
    triangle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(245, 250, 255));
    p.drawPath(triangle);
    p.setBrush(QColor(255, 255, 255, 90));
    // An 18 by 10 highlight at 90 alpha on the upper left of the lens.
    p.drawEllipse(QRectF(c.x() - 16, c.y() - 20, 18, 10));

    // Name in chrome letters.
    QFont itemName = Fonte(34, true);
    itemName.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    QPainterPath text;
    // The text is turned into a path with its baseline at y 48, so it can take a gradient fill, an
    // outline and a shadow.
    text.addText(112, 48, itemName, QStringLiteral("TEVRA SENTRAV"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 160));
    // The shadow is drawn first, offset 2 px right and down.
    p.drawPath(text.translated(2, 2));
    // The gradient spans y 18 to 50, the letters' height. The steep drop between stops 0.45 and
    // 0.5 gives a sharp horizon across the chrome.
    QLinearGradient chrome(0, 18, 0, 50);
    chrome.setColorAt(0, QColor(255, 255, 255));
    chrome.setColorAt(0.45, QColor(190, 198, 210));
    chrome.setColorAt(0.5, QColor(120, 128, 140));
    chrome.setColorAt(1, QColor(225, 230, 238));
    p.setBrush(chrome);
    p.setPen(QPen(QColor(40, 44, 52), 0.8));
    p.drawPath(text);

    QFont sub = Fonte(17, true);
    sub.setLetterSpacing(QFont::AbsoluteSpacing, 7);
    p.setFont(sub);
    p.setPen(kAccent);
    p.drawText(QRect(114, 54, 390, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VÍDEO PLAYER"));
    p.end();
    return img;
}

// Round-cornered button face of the title bar buttons.
QImage WindowButton(bool fechar)
{
    QImage img(22, 22, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 22);
    if (fechar) {
        g.setColorAt(0, QColor(235, 120, 110));
        g.setColorAt(1, QColor(150, 25, 20));
    } else {
        g.setColorAt(0, QColor(175, 182, 194));
        g.setColorAt(1, QColor(62, 67, 76));
    }
    p.setPen(QPen(QColor(12, 12, 15), 1));
    p.setBrush(g);
    // Half-pixel offsets put the 1 px pens on pixel centres: the outer border is dark, the inner
    // one a faint white highlight.
    p.drawRoundedRect(QRectF(0.5, 0.5, 21, 21), 5, 5);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1.5, 1.5, 19, 19), 4, 4);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    if (fechar) {
        p.drawLine(QPointF(7, 7), QPointF(15, 15));
        p.drawLine(QPointF(15, 7), QPointF(7, 15));
    } else {
        p.drawLine(QPointF(6.5, 15), QPointF(15.5, 15));
    }
    p.end();
    return img;
}

QImage Pause()
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(6, 5), 11);
    g.setColorAt(0, QColor(200, 206, 215));
    g.setColorAt(1, QColor(55, 60, 68));
    p.setPen(QPen(QColor(10, 10, 12), 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 30, 45));
    // Two bars 2.2 px wide with a 1.6 px gap between them, at x 5 and 8.8.
    p.drawRoundedRect(QRectF(5, 4.5, 2.2, 7), 0.8, 0.8);
    p.drawRoundedRect(QRectF(8.8, 4.5, 2.2, 7), 0.8, 0.8);
    p.end();
    return img;
}

QImage Folder()
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tab;
    // The tab is drawn first, so the folder body drawn after it covers the tab's lower edge at y
    // 5.
    tab.moveTo(1.5, 4);
    tab.lineTo(6, 4);
    tab.lineTo(7.5, 2.5);
    tab.lineTo(13, 2.5);
    tab.lineTo(13, 5);
    tab.lineTo(1.5, 5);
    p.setPen(QPen(QColor(120, 80, 10), 1));
    p.setBrush(QColor(230, 180, 60));
    p.drawPath(tab);
    QLinearGradient g(0, 5, 0, 14);
    g.setColorAt(0, QColor(255, 222, 120));
    g.setColorAt(1, QColor(225, 165, 40));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 5, 13, 9), 1, 1);
    p.end();
    return img;
}

// Menu images: picture fitted to the screen, picture at 100 %; lit when the mode is in force.
QImage MenuPicture(bool hundred, bool lit)
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // When lit, the arrows or inner frame, the border and the fill all use accent blues; otherwise
    // greys.
    const QColor color = lit ? kAccent : QColor(140, 145, 152);
    p.setPen(QPen(lit ? kAccentDark : QColor(80, 84, 90), 1));
    p.setBrush(lit ? QColor(225, 240, 255) : QColor(235, 235, 235));
    p.drawRect(QRectF(0.5, 2.5, 15, 11));
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (hundred) {
        p.setBrush(Qt::NoBrush);
        // With hundred, the image is an inner frame 7 by 5 inside the screen outline.
        p.drawRect(QRectF(4.5, 5.5, 7, 5));
    } else {
        // Arrows to the four corners.
        const QPointF m(8, 8);
        // For each diagonal direction d there is one stroke from near the centre to a tip, then
        // two barbs running back from the tip along x and along y.
        for (const QPointF d : {QPointF(-1, -1), QPointF(1, -1), QPointF(1, 1), QPointF(-1, 1)}) {
            // The tip is 5.5 px across and 3.5 px up or down from the centre. d = (-1, -1) gives a
            // tip at (2.5, 4.5), with barbs ending at (5, 4.5) and (2.5, 6.5).
            const QPointF tip = m + QPointF(d.x() * 5.5, d.y() * 3.5);
            p.drawLine(m + QPointF(d.x() * 1.5, d.y() * 1), tip);
            p.drawLine(tip, tip - QPointF(d.x() * 2.5, 0));
            p.drawLine(tip, tip - QPointF(0, d.y() * 2));
        }
    }
    p.end();
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    // QGuiApplication is needed before fonts and text can be used in painting.
    QGuiApplication app(argc, argv);
    // Returns 2 for a usage error and 1 when a picture cannot be saved.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // The result is not checked; a folder that cannot be made shows up as a failed save.
    QDir().mkpath(dir);
    // && stops at the first picture that fails to save, so the pictures after it are neither drawn
    // nor written.
    bool ok = Salvar(Skin(), dir, "skin.png") && Salvar(Logo(), dir, "logo.png")
              && Salvar(WindowButton(false), dir, "minimizar.png") && Salvar(WindowButton(true), dir, "sair.png")
              && Salvar(Pause(), dir, "pausa.png") && Salvar(Folder(), dir, "pasta.png")
              && Salvar(MenuPicture(false, true), dir, "menu-tela-ativo.png")
              && Salvar(MenuPicture(false, false), dir, "menu-tela.png")
              && Salvar(MenuPicture(true, false), dir, "menu-100.png")
              && Salvar(MenuPicture(true, true), dir, "menu-100-ativo.png");
    return ok ? 0 : 1;
}
