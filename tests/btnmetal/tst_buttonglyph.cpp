// The glyph: cells, transparent colour, shared state images, layout and drawing.
#include "buttonglyph.h"
#include "playerbuttons.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

using namespace ts::btnmetal;

namespace {

QImage Solid(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// A strip of cells, each one colour with a background-coloured bottom-left pixel.
QImage Strip(int cells, int size, const QVector<QRgb> &colours, QRgb background)
{
    QImage img(cells * size, size, QImage::Format_RGB32);
    img.fill(background);
    // Each cell gets its colour in columns 1 to size-1 and rows 0 to size-2. Column 0 and the
    // bottom row keep the background, which includes the bottom-left pixel.
    for (int i = 0; i < cells; ++i)
        for (int y = 0; y < size - 1; ++y)
            for (int x = 1; x < size; ++x)
                img.setPixel(i * size + x, y, colours[i]);
    return img;
}

} // namespace

class TstButtonGlyph : public QObject {
    Q_OBJECT
private slots:
    void cellCount_data();
    void cellCount();
    void transparentColourAndChange();
    void stateImagesMadeOnceAndShared();
    void downUsesUpWithFewerThanThreeCells();
    void disabledImages();
    void paintThroughMask();
    void layout_data();
    void layout();
    void emptyGlyphStillDrawsCaption();
    void disabledCaptionIsEmbossed();
};

void TstButtonGlyph::cellCount_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("cells");
    // 64 and 48 wide, four and three heights, give that many cells. 25 and 80 wide give one, so 80
    // x 16, five heights wide, does not become four.
    QTest::newRow("25 x 16") << 25 << 16 << 1;
    QTest::newRow("64 x 16") << 64 << 16 << 4;
    QTest::newRow("80 x 16") << 80 << 16 << 1;
    QTest::newRow("48 x 16") << 48 << 16 << 3;
}

void TstButtonGlyph::cellCount()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, cells);
    TButtonGlyph g;
    g.SetGlyph(Solid(width, height, qRgb(1, 2, 3)));
    QCOMPARE(g.NumGlyphs(), cells);
}

void TstButtonGlyph::transparentColourAndChange()
{
    TButtonGlyph g;
    // The transparent colour before any glyph is set.
    QCOMPARE(g.TransparentColor(), clOlive);
    int changes = 0;
    g.OnChange = [&] { ++changes; };
    QImage img = Solid(25, 16, qRgb(10, 20, 30));
    // The bottom-left pixel (0, 15) decides the transparent colour read back next.
    img.setPixel(0, 15, qRgb(191, 191, 191));
    g.SetGlyph(img);
    QCOMPARE(g.TransparentColor(), RGB(191, 191, 191));
    g.SetNumGlyphs(2);
    g.SetNumGlyphs(2); // unchanged: no notification
    // Two changes: SetGlyph and the first SetNumGlyphs(2). Repeating the same count sends none.
    QCOMPARE(changes, 2);
    g.SetNumGlyphs(9);
    QCOMPARE(g.NumGlyphs(), 4);
}

void TstButtonGlyph::stateImagesMadeOnceAndShared()
{
    TButtonGlyph a, b, other;
    a.SetGlyph(PlayGlyph());
    b.SetGlyph(PlayGlyph());
    other.SetGlyph(StopGlyph());
    // The returned index is that of the image in the glyph list. A second call returns the same
    // index instead of adding an image.
    const int upA = a.CreateButtonGlyph(bsUp);
    QCOMPARE(a.CreateButtonGlyph(bsUp), upA);
    b.CreateButtonGlyph(bsUp);
    other.CreateButtonGlyph(bsUp);
    QVERIFY(a.GlyphList());
    QCOMPARE(a.GlyphList(), b.GlyphList()); // one list per cell size
    QVERIFY(a.GlyphList() != other.GlyphList());
    // The up images of a and b are two entries in their shared list. Making a's disabled image
    // twice adds only one more.
    QCOMPARE(a.GlyphList()->Count(), 2);
    a.CreateButtonGlyph(bsDisabled);
    a.CreateButtonGlyph(bsDisabled);
    QCOMPARE(b.GlyphList()->Count(), 3);

    // A new bitmap drops the state images.
    a.SetGlyph(PlayGlyph());
    QVERIFY(!a.GlyphList());
    QCOMPARE(b.GlyphList()->Count(), 1);
    const int lists = TGlyphCache::Instance().ListCount();
    b.SetGlyph(QImage());
    other.SetGlyph(QImage());
    // Emptying b and other takes two lists out of the cache.
    QCOMPARE(TGlyphCache::Instance().ListCount(), lists - 2);
    QCOMPARE(b.CreateButtonGlyph(bsUp), -1); // an empty bitmap yields no image
}

void TstButtonGlyph::downUsesUpWithFewerThanThreeCells()
{
    const QRgb bg = qRgb(128, 128, 0);
    TButtonGlyph one;
    one.SetGlyph(Strip(1, 16, {qRgb(255, 0, 0)}, bg));
    // With one cell, the down state reuses the up state's image index.
    QCOMPARE(one.CreateButtonGlyph(bsDown), one.CreateButtonGlyph(bsUp));

    TButtonGlyph three;
    three.SetGlyph(Strip(3, 16, {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)}, bg));
    QCOMPARE(three.NumGlyphs(), 3);
    // With three cells, the down state uses the third cell (blue) and the up state the first
    // (red).
    QCOMPARE(three.StateImage(bsDown).pixel(8, 8), qRgb(0, 0, 255));
    QCOMPARE(three.StateImage(bsUp).pixel(8, 8), qRgb(255, 0, 0));
    // The exclusive state has no cell of its own here: the first cell.
    QCOMPARE(three.StateImage(bsExclusive).pixel(8, 8), qRgb(255, 0, 0));
    // The background-coloured bottom-left pixel becomes fully transparent in the state image.
    QCOMPARE(qAlpha(three.StateImage(bsUp).pixel(0, 15)), 0);
}

void TstButtonGlyph::disabledImages()
{
    const QRgb highlight = ToQColor(clBtnHighlight).rgb();
    const QRgb shadow = ToQColor(clBtnShadow).rgb();
    // One cell: the dark shape in shadow, highlight one pixel right and down, the rest clear.
    TButtonGlyph one;
    QImage pic = Solid(16, 16, qRgb(192, 192, 192));
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x)
            pic.setPixel(x, y, qRgb(0, 0, 0));
    one.SetGlyph(pic);
    const QImage dis = one.StateImage(bsDisabled);
    // (5, 5) is inside the 4 x 4 black block at 4..7, so it becomes shadow. (8, 8) is the block's
    // corner moved one pixel right and down, so it becomes highlight.
    QCOMPARE(dis.pixel(5, 5), shadow);
    QCOMPARE(dis.pixel(8, 8), highlight);
    QCOMPARE(qAlpha(dis.pixel(2, 2)), 0);
    QCOMPARE(qAlpha(dis.pixel(8, 2)), 0);

    // Two cells: the second recoloured, white to highlight, grey to shadow.
    QImage two = Strip(2, 16, {qRgb(255, 0, 0), qRgb(255, 255, 255)}, qRgb(128, 128, 0));
    // A grey pixel placed in the second cell, at (5, 5) of that cell.
    two.setPixel(16 + 5, 5, qRgb(128, 128, 128));
    TButtonGlyph g;
    g.SetGlyph(two);
    const QImage d2 = g.StateImage(bsDisabled);
    // The disabled image comes from the second cell: its white turns to highlight, its grey to
    // shadow, and its background turns transparent.
    QCOMPARE(d2.pixel(8, 8), highlight);
    QCOMPARE(d2.pixel(5, 5), shadow);
    QCOMPARE(qAlpha(d2.pixel(0, 15)), 0);
}

void TstButtonGlyph::paintThroughMask()
{
    TButtonGlyph g;
    g.SetGlyph(PlayGlyph());
    QImage canvasImg(40, 30, QImage::Format_RGB32);
    canvasImg.fill(qRgb(255, 0, 255));
    QPainter p(&canvasImg);
    TCanvas canvas{&p, Qt::black};
    // Drawn at (3, 4) on magenta. Glyph pixels of the transparent colour 191 grey must leave
    // magenta showing, and every other pixel must be copied exactly.
    g.PaintStateImage(canvas, QPoint(3, 4), bsUp);
    p.end();
    const QImage pic = PlayGlyph().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x) {
            const QRgb src = pic.pixel(x, y);
            const QRgb expected = src == qRgb(191, 191, 191) ? qRgb(255, 0, 255) : src;
            QCOMPARE(canvasImg.pixel(3 + x, 4 + y), expected);
        }
}

void TstButtonGlyph::layout_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QPoint>("glyphPos");
    QTest::addColumn<QPoint>("captionPos");
    // Glyph 25 x 16 in 80 x 25 shifted by (1, 2); caption "F10" of width cw, height ch.
    // A caption position of (-1, -1) means: computed in the test from the formulas.
    QTest::newRow("BStop-like, no caption") << int(blGlyphLeft) << -1 << 4 << QString()
                                            << QPoint(1 + 28, 2 + 5) << QPoint(1 + 53, 2 + 13);
    QTest::newRow("BPlay") << int(blGlyphLeft) << -1 << 4 << "F10" << QPoint(-1, -1)
                           << QPoint(-1, -1);
    // With a given margin of 3, the glyph ends 3 pixels before the right edge: x = 1 + 80 - 3 -
    // 25. The empty caption starts at the same x.
    QTest::newRow("right, given margin") << int(blGlyphRight) << 3 << 2 << QString()
                                         << QPoint(1 + 80 - 3 - 25, 2 + 5)
                                         << QPoint(1 + 80 - 3 - 25, 2 + 13);
    // With the glyph on top and no caption, the glyph stays centred both ways. The empty caption
    // sits under it at the client's centre column, x = 1 + 40.
    QTest::newRow("top, no caption: no spacing") << int(blGlyphTop) << -1 << -1 << QString()
                                        << QPoint(1 + 28, 2 + 5) << QPoint(1 + 40, 2 + 5 + 16);
}

void TstButtonGlyph::layout()
{
    QFETCH(int, layout);
    QFETCH(int, margin);
    QFETCH(int, spacing);
    QFETCH(QString, caption);
    QFETCH(QPoint, glyphPos);
    QFETCH(QPoint, captionPos);
    TButtonGlyph g;
    g.SetGlyph(PlayGlyph());
    QImage img(100, 40, QImage::Format_RGB32);
    QPainter p(&img);
    p.setFont(QApplication::font());
    TCanvas canvas{&p, Qt::black};
    const QRect client(1, 2, 80, 25);
    QPoint gp;
    QRect tb;
    g.LayoutGlyphAndCaption(canvas, client, caption, TButtonLayout(layout), margin, spacing, gp,
                            tb);
    if (glyphPos == QPoint(-1, -1)) {
        const QSize cs = QFontMetrics(p.font()).size(Qt::TextShowMnemonic, caption);
        // The glyph, the spacing of 4 and the caption are centred together. For example, a caption
        // 20 wide gives (80 - 49 + 1) / 2 = 16.
        const int m = (80 - (25 + 4 + cs.width()) + 1) / 2;
        glyphPos = QPoint(1 + m, 2 + 5);
        captionPos = QPoint(glyphPos.x() + 25 + 4, 2 + (25 - cs.height() + 1) / 2);
        QCOMPARE(tb.size(), cs);
    }
    QCOMPARE(gp, glyphPos);
    QCOMPARE(tb.topLeft(), captionPos);
}

void TstButtonGlyph::emptyGlyphStillDrawsCaption()
{
    TButtonGlyph g;
    g.SetGlyph(PlayGlyph());
    // Emptying the bitmap after a glyph was set leaves no glyph to draw, only the caption.
    g.SetGlyph(QImage());
    QImage img(80, 25, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    TCanvas canvas{&p, Qt::black};
    const QRect tb = g.PaintGlyphAndCaption(canvas, img.rect(), "WWW", blGlyphLeft, -1, 4, bsUp);
    p.end();
    QVERIFY(tb.width() > 0);
    int dark = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x) {
            const bool inCaption = tb.contains(x, y);
            // Every dark pixel must lie inside the caption box the call returned. More than ten
            // dark pixels show that the caption was drawn.
            if (qGray(img.pixel(x, y)) < 128) {
                QVERIFY(inCaption);
                ++dark;
            }
        }
    QVERIFY(dark > 10);
}

void TstButtonGlyph::disabledCaptionIsEmbossed()
{
    // Light red and Dark blue tell apart the two passes of the disabled caption.
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Light, QColor(255, 0, 0));
    pal.setColor(QPalette::Dark, QColor(0, 0, 255));
    QApplication::setPalette(pal);
    TButtonGlyph g;
    QImage img(80, 25, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    TCanvas canvas{&p, Qt::black};
    const QRect tb(10, 5, 40, 15);
    g.PaintCaption(canvas, "I", tb, bsDisabled);
    p.end();
    // Drawn from the box's top-left corner: shadow at the box, highlight one pixel further.
    QRect blue, red;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x) {
            const QRgb c = img.pixel(x, y);
            if (qBlue(c) > 200 && qRed(c) < 100 && qGreen(c) < 100)
                blue |= QRect(x, y, 1, 1);
            if (qRed(c) > 200 && qBlue(c) < 100 && qGreen(c) < 100)
                red |= QRect(x, y, 1, 1);
        }
    QVERIFY(!blue.isEmpty());
    QVERIFY(blue.left() < tb.left() + 8);
    QVERIFY(blue.top() < tb.top() + 8);
    // The red pass ends exactly one row below the blue one.
    QVERIFY(red.bottom() == blue.bottom() + 1);
    // Resets the application palette so the colours set here do not reach later slots.
    QApplication::setPalette(QPalette());
}

QTEST_MAIN(TstButtonGlyph)
#include "tst_buttonglyph.moc"
