// Paints metallic buttons into images and reads their pixels.
#include "btnmetal.h"
#include "playerbuttons.h"

#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

using namespace ts::btnmetal;

namespace {

// Magenta background laid under every paint, so any pixel still this colour afterwards was not
// painted by the button. Grey reads it as -1, and HasMarker looks for it.
const QRgb kMarker = qRgb(255, 0, 255);

// Without a size the canvas has the button's own size. The item state goes to PaintButton
// unchanged: 0 for released, ODS_SELECTED for pressed, ODS_FOCUS for focused.
QImage Paint(TBtnMetal &b, unsigned itemState = 0, QSize size = QSize())
{
    QImage img(size.isValid() ? size : b.size(), QImage::Format_RGB32);
    img.fill(kMarker);
    b.PaintButton(&img, itemState);
    return img;
}

// Returns -1 for any pixel whose three channels differ, so a coloured or marker pixel can never
// match an expected grey level.
int Grey(const QImage &img, int x, int y)
{
    const QRgb c = img.pixel(x, y);
    if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c))
        return -1;
    return qRed(c);
}

// One entry per row, top to bottom, in the same form as kBPlayFace.
QVector<int> Column(const QImage &img, int x)
{
    QVector<int> v;
    for (int y = 0; y < img.height(); ++y)
        v.append(Grey(img, x, y));
    return v;
}

// The expected grey of each of the 25 rows of an 80 x 25 play button's face, as Column returns it.
// Row 0 and rows 23 and 24 are 0 because the border lies there.
const QVector<int> kBPlayFace = {0,   23,  46,  70,  93,  116, 139, 162, 185, 209, 232, 255, 255,
                                 232, 209, 185, 162, 139, 116, 93,  70,  46,  23,  0,   0};

// Stops at the first marker pixel. A false result means the paint covered the whole image.
bool HasMarker(const QImage &img)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == kMarker)
                return true;
    return false;
}

} // namespace

class TstBtnMetal : public QObject {
    Q_OBJECT
private slots:
    void constructorValuesAndSetters();
    void playButtonFace();
    void defaultCoresPaintsSameFace();
    void sunkenFaceIsOneRamp();
    void pressMovesGlyphAndWidensBorder();
    void pressThroughMouse();
    // Each _data slot adds one row per case, and QtTest runs the slot of the same name once for
    // each row.
    void tinyFacesPaintNoBands_data();
    void tinyFacesPaintNoBands();
    void bandCountsAreBounded_data();
    void bandCountsAreBounded();
    void stopGlyphPosition();
    void mouseOverColours();
    void imageListImageShownAndGlyphEmptied();
    void doubleClickIsSecondPress();
    void dottedFocusRectangle_data();
    void dottedFocusRectangle();
};

void TstBtnMetal::constructorValuesAndSetters()
{
    TBtnMetal b;
    // Read through Qt's property system and compared as integers, so bools, ints and colour values
    // can all be checked in one list.
    const QList<QPair<const char *, QVariant>> expected = {
        {"ImageIndex", 0},          {"FocoPontilhado", false},     {"CorTextoOver", clBlack},
        {"CorBordaOver", clBlack},  {"CorInterna", clWhite},       {"CorExterna", clBlack},
        {"CorAfundado", clSilver},  {"CorFocado", clBlack},        {"CorDesFocado", clBlack},
        {"LarguraDaBorda", 2},      {"Margin", -1},                {"NumGlyphs", 1},
        {"Spacing", 4},             {"Afundado", false},
    };
    for (const auto &[name, value] : expected)
        QCOMPARE(b.property(name).toLongLong(), value.toLongLong());
    // The default before any paint. Painting changes it; for an 80 x 25 face the paint leaves 12.
    QCOMPARE(b.Cores(), quint8(50));
    QCOMPARE(b.Direcao(), diTopoBaixo);
    QCOMPARE(b.Layout(), blGlyphLeft);
    QVERIFY(b.Glyph().isNull());
    QVERIFY(!b.ImageList());

    // CorAfundado is kept and written through its property like the other colours.
    QVERIFY(b.setProperty("CorAfundado", QVariant::fromValue<quint32>(clRed)));
    QCOMPARE(b.CorAfundado(), clRed);

    // A margin below -1 reads back as -1, while 3 is kept. A NumGlyphs of 7 reads back as 4.
    b.SetMargin(-2);
    QCOMPARE(b.Margin(), -1);
    b.SetMargin(3);
    QCOMPARE(b.Margin(), 3);
    b.SetNumGlyphs(7);
    QCOMPARE(b.NumGlyphs(), 4);

    // Sinking widens the border from 2 to 3 at once, without a paint, and rising gives 2 back.
    b.SetAfundado(true);
    QCOMPARE(b.LarguraDaBorda(), 3);
    b.SetAfundado(false);
    QCOMPARE(b.LarguraDaBorda(), 2);
}

void TstBtnMetal::playButtonFace()
{
    TBtnMetal b;
    SetupPlayButton(&b);
    QCOMPARE(b.size(), QSize(80, 25));
    const QImage img = Paint(b);
    // Columns clear of glyph and caption and inside the border.
    QCOMPARE(Column(img, 4), kBPlayFace);
    QCOMPARE(Column(img, 75), kBPlayFace);
    // The first paint has brought Cores down from its default of 50 to 12 for this face.
    QCOMPARE(b.Cores(), quint8(12));
    // Border width 2: its outer half falls outside, so one column on the left and top edges
    // and two on the right and bottom edges.
    QCOMPARE(Grey(img, 0, 12), 0);
    QCOMPARE(Grey(img, 1, 12), 255);
    QCOMPARE(Grey(img, 77, 12), 255);
    QCOMPARE(Grey(img, 78, 12), 0);
    QCOMPARE(Grey(img, 79, 12), 0);
    QVERIFY(!HasMarker(img));

    // The up image is made at the first paint and kept for the next ones.
    TGlyphList *list = b.ButtonGlyph().GlyphList();
    QVERIFY(list);
    const int images = list->Count();
    Paint(b);
    Paint(b);
    QCOMPARE(b.ButtonGlyph().GlyphList(), list);
    QCOMPARE(list->Count(), images);
}

void TstBtnMetal::defaultCoresPaintsSameFace()
{
    TBtnMetal b;
    b.resize(80, 25);
    const QImage img = Paint(b);
    // The columns are x = 2, 9, …, 72. With no glyph or caption, the whole width shows the same
    // face as the play button's clear columns.
    for (int x = 2; x < 77; x += 7)
        QCOMPARE(Column(img, x), kBPlayFace);
    QCOMPARE(b.Cores(), quint8(12));
}

void TstBtnMetal::sunkenFaceIsOneRamp()
{
    TBtnMetal b;
    SetupPlayButton(&b);
    b.SetAfundado(true);
    // The band count settles over two paints: 24 after the first, 25 after the second, and still
    // 25 after the third.
    Paint(b);
    QCOMPARE(b.Cores(), quint8(24));
    Paint(b);
    QCOMPARE(b.Cores(), quint8(25));
    const QImage img = Paint(b);
    QCOMPARE(b.Cores(), quint8(25));
    QCOMPARE(b.LarguraDaBorda(), 3);
    // Black at the top to white at the bottom; the border of width 3 covers rows 0, 23 and 24.
    const QVector<int> col = Column(img, 4);
    for (int y = 2; y <= 22; ++y)
        QCOMPARE(col[y], (y * 255 * 2 + 24) / 48);
    QCOMPARE(col[0], 0);
}

void TstBtnMetal::pressMovesGlyphAndWidensBorder()
{
    TBtnMetal b;
    SetupPlayButton(&b);
    const QImage up = Paint(b);
    // Painting the selected state widens the border to 5 for that paint. The next plain paint
    // brings it back to 2.
    const QImage down = Paint(b, ODS_SELECTED);
    QCOMPARE(b.LarguraDaBorda(), 5);
    // Rows 3 to 21 of column 4, inside even the wider border, are the same pressed and released.
    QCOMPARE(Column(down, 4).mid(3, 19), Column(up, 4).mid(3, 19)); // face unchanged
    // With width 5, the border reaches column 2 on the left and column 77 on the right, so the
    // face starts at 3 and ends at 76.
    QCOMPARE(Grey(down, 2, 12), 0);
    QCOMPARE(Grey(down, 3, 12), 255);
    QCOMPARE(Grey(down, 77, 12), 0);
    QCOMPARE(Grey(down, 76, 12), 255);
    Paint(b);
    QCOMPARE(b.LarguraDaBorda(), 2);

    // On a flat face the pressed picture is the released one moved one pixel right and down.
    b.SetCorInterna(clSilver);
    b.SetCorExterna(clSilver);
    const QImage flatUp = Paint(b);
    const QImage flatDown = Paint(b, ODS_SELECTED);
    int drawn = 0;
    for (int y = 3; y < 20; ++y)
        for (int x = 5; x < 72; ++x) {
            QCOMPARE(flatDown.pixel(x + 1, y + 1), flatUp.pixel(x, y));
            drawn += flatUp.pixel(x, y) != qRgb(192, 192, 192);
        }
    QVERIFY(drawn > 50); // glyph and caption lie in the compared area
}

void TstBtnMetal::pressThroughMouse()
{
    TBtnMetal b;
    SetupPlayButton(&b);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(40, 12));
    // grab renders the widget, running its paint, so the border width read next reflects the
    // current pressed state.
    b.grab();
    QCOMPARE(b.LarguraDaBorda(), 5);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(40, 12));
    b.grab();
    QCOMPARE(b.LarguraDaBorda(), 2);
    // While sunken the pressed width stays until the button rises.
    b.SetAfundado(true);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(40, 12));
    b.grab();
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(40, 12));
    b.grab();
    QCOMPARE(b.LarguraDaBorda(), 5);
    b.SetAfundado(false);
    QCOMPARE(b.LarguraDaBorda(), 2);
}

void TstBtnMetal::tinyFacesPaintNoBands_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("extent");
    QTest::newRow("top-bottom 0") << int(diTopoBaixo) << 0;
    QTest::newRow("top-bottom 1") << int(diTopoBaixo) << 1;
    QTest::newRow("left-right 0") << int(diEsquerdaDireita) << 0;
    QTest::newRow("left-right 1") << int(diEsquerdaDireita) << 1;
}

void TstBtnMetal::tinyFacesPaintNoBands()
{
    QFETCH(int, direction);
    QFETCH(int, extent);
    TBtnMetal b;
    b.SetDirecao(TDirecao(direction));
    // A red unfocused colour makes the border's pixels recognisable. The canvas is 4 pixels deep,
    // so every row or column beyond the control must keep the marker.
    b.SetCorDesFocado(clRed);
    b.resize(direction == diTopoBaixo ? QSize(40, extent) : QSize(extent, 40));
    const QSize canvas = direction == diTopoBaixo ? QSize(40, 4) : QSize(4, 40);
    const QImage img = Paint(b, 0, canvas);
    // A face 0 or 1 pixel deep leaves a single band.
    QCOMPARE(b.Cores(), quint8(1));
    // Nothing outside the control; the one line of a 1-pixel face is the border.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const bool inside = direction == diTopoBaixo ? y < extent : x < extent;
            // Inside the control every pixel must be the red border. With extent 0, no pixel is
            // inside, so the whole canvas keeps the marker.
            QCOMPARE(img.pixel(x, y), inside ? qRgb(255, 0, 0) : kMarker);
        }
}

// Columns are the requested band count, the face's extent, sunken or not, the direction, and the
// count Cores reads after painting. For example, 200 bands over 300 pixels end at 127, and 0 bands
// asked become 1.
void TstBtnMetal::bandCountsAreBounded_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("extent");
    QTest::addColumn<bool>("sunken");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("coresAfter");
    QTest::newRow("510 bands") << 200 << 300 << false << int(diTopoBaixo) << 127;
    QTest::newRow("510 bands across") << 255 << 600 << false << int(diEsquerdaDireita) << 127;
    QTest::newRow("sunken 600") << 200 << 600 << true << int(diTopoBaixo) << 255;
    QTest::newRow("sunken doubles") << 1 << 300 << true << int(diTopoBaixo) << 16;
    QTest::newRow("one band per pass, 2") << 1 << 2 << false << int(diTopoBaixo) << 1;
    QTest::newRow("one band per pass, 30") << 1 << 30 << false << int(diEsquerdaDireita) << 1;
    QTest::newRow("no bands asked") << 0 << 30 << false << int(diTopoBaixo) << 1;
}

void TstBtnMetal::bandCountsAreBounded()
{
    QFETCH(int, cores);
    QFETCH(int, extent);
    QFETCH(bool, sunken);
    QFETCH(int, direction);
    QFETCH(int, coresAfter);
    TBtnMetal b;
    b.SetDirecao(TDirecao(direction));
    b.SetCores(quint8(cores));
    b.SetAfundado(sunken);
    b.resize(direction == diTopoBaixo ? QSize(40, extent) : QSize(extent, 40));
    QImage img;
    // Four paints, so any settling over successive paints (as in sunkenFaceIsOneRamp) has finished
    // before Cores is read.
    for (int i = 0; i < 4; ++i)
        img = Paint(b);
    QCOMPARE(int(b.Cores()), coresAfter);
    QVERIFY(!HasMarker(img)); // the face is covered from edge to edge
}

void TstBtnMetal::stopGlyphPosition()
{
    TBtnMetal b;
    SetupStopButton(&b);
    QCOMPARE(b.size(), QSize(35, 25));
    // The glyph is converted to RGB32 so its pixels compare directly with the painted canvas. Its
    // bottom-left pixel gives the colour that is not drawn.
    const QImage glyph = StopGlyph().convertToFormat(QImage::Format_RGB32);
    const QRgb transparent = glyph.pixel(0, glyph.height() - 1);
    const QImage up = Paint(b);
    const QImage down = Paint(b, ODS_SELECTED);
    int opaque = 0;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x) {
            const QRgb g = glyph.pixel(x, y);
            if (g == transparent) {
                // The face shows through: a band colour, grey and never the glyph's silver.
                QVERIFY(Grey(up, 8 + x, 5 + y) >= 0);
                continue;
            }
            ++opaque;
            // Released, the glyph sits at (8, 5). Pressed, it sits at (9, 6), one pixel right and
            // down.
            QCOMPARE(up.pixel(8 + x, 5 + y), g);
            QCOMPARE(down.pixel(9 + x, 6 + y), g);
        }
    // Every pixel that is not the transparent colour was checked: 169 of them.
    QCOMPARE(opaque, 13 * 13);
}

void TstBtnMetal::mouseOverColours()
{
    TBtnMetal b;
    SetupPlayButton(&b);
    b.SetCorBordaOver(clRed);
    b.SetCorTextoOver(clBlue);
    // Local, scene and global positions are all (40, 12). Sending the event directly sets
    // MouseOver without a real pointer.
    QEnterEvent enter(QPointF(40, 12), QPointF(40, 12), QPointF(40, 12));
    QApplication::sendEvent(&b, &enter);
    QVERIFY(b.MouseOver());
    QImage img = Paint(b);
    // Both side borders take the hover border colour.
    QCOMPARE(img.pixel(79, 12), qRgb(255, 0, 0));
    QCOMPARE(img.pixel(0, 12), qRgb(255, 0, 0));
    // Looks in the caption's area, x 40 to 75 and y 3 to 21, for a pixel whose blue exceeds its
    // red by more than 60, which is taken as the hover text colour.
    auto blueText = [](const QImage &im) {
        for (int y = 3; y < 22; ++y)
            for (int x = 40; x < 76; ++x) {
                const QRgb c = im.pixel(x, y);
                if (qBlue(c) > qRed(c) + 60)
                    return true;
            }
        return false;
    };
    QVERIFY(blueText(img));

    // Leaving restores the black border and drops the blue caption.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&b, &leave);
    img = Paint(b);
    QCOMPARE(img.pixel(79, 12), qRgb(0, 0, 0));
    QVERIFY(!blueText(img));
}

void TstBtnMetal::imageListImageShownAndGlyphEmptied()
{
    // Made with new and deleted by hand below, while the button still refers to it.
    auto *list = new TImageList(16, 16);
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(qRgb(255, 0, 0));
    red.setPixel(0, 15, qRgb(255, 255, 255)); // the colour that is not drawn
    QImage green(16, 16, QImage::Format_ARGB32);
    // Transparent except an 8 x 8 green block at 4..11, so its centre is green and its corner
    // shows the face.
    green.fill(Qt::transparent);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            green.setPixel(x, y, qRgb(0, 255, 0));
    list->Add(red);
    list->Add(green);

    TBtnMetal b;
    b.resize(35, 25);
    b.SetGlyph(StopGlyph()); // replaced by the list's image at the first paint
    b.SetImageList(list);
    b.SetImageIndex(1);
    QImage img = Paint(b);
    // 16 x 16 centred: Margin (35 - 16 + 1) div 2 = 10, y (25 - 16 + 1) div 2 = 5.
    QCOMPARE(img.pixel(10 + 8, 5 + 8), qRgb(0, 255, 0));
    QVERIFY(Grey(img, 10 + 1, 5 + 1) >= 0); // transparent part shows the face
    // Once the list's image has been painted, the glyph set earlier reads as empty.
    QVERIFY(b.Glyph().isNull());

    b.SetImageIndex(0);
    img = Paint(b);
    QCOMPARE(img.pixel(10 + 1, 5 + 1), qRgb(255, 0, 0));
    QVERIFY(b.Glyph().isNull());

    // Only two images exist, so the centre of the glyph's place shows grey face.
    b.SetImageIndex(5); // outside the list: no glyph
    img = Paint(b);
    QVERIFY(Grey(img, 10 + 8, 5 + 8) >= 0);

    delete list;
    // After the list is deleted, the button reads no list, and the paint that follows must still
    // run.
    QVERIFY(!b.ImageList());
    Paint(b);
}

void TstBtnMetal::doubleClickIsSecondPress()
{
    TBtnMetal b;
    SetupPlayButton(&b);
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    const QPointF pos(40, 12);
    QTest::mousePress(&b, Qt::LeftButton, {}, pos.toPoint());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, pos.toPoint());
    // A double-click sent right after a full click must press the button again. Its release counts
    // as a second click, giving two clicked signals.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, pos, b.mapToGlobal(pos), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &dbl);
    QVERIFY(b.isDown());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, pos.toPoint());
    QCOMPARE(clicked.count(), 2);
}

void TstBtnMetal::dottedFocusRectangle_data()
{
    QTest::addColumn<bool>("dotted");
    QTest::addColumn<bool>("active");
    QTest::addColumn<unsigned>("state");
    QTest::addColumn<bool>("shown");
    // Only the row with all three conditions set shows the rectangle.
    QTest::newRow("all set") << true << true << ODS_FOCUS << true;
    QTest::newRow("not asked for") << false << true << ODS_FOCUS << false;
    QTest::newRow("not active") << true << false << ODS_FOCUS << false;
    QTest::newRow("no focus") << true << true << 0u << false;
}

void TstBtnMetal::dottedFocusRectangle()
{
    QFETCH(bool, dotted);
    QFETCH(bool, active);
    QFETCH(unsigned, state);
    QFETCH(bool, shown);
    TBtnMetal b;
    SetupPlayButton(&b);
    const QImage plain = Paint(b);
    b.SetFocoPontilhado(dotted);
    b.SetButtonStyle(active);
    const QImage img = Paint(b, state);
    // Every other pixel of the rectangle 4 pixels in is inverted.
    const QRgb a = plain.pixel(4, 12), c = img.pixel(4, 12);
    const QRgb a2 = plain.pixel(4, 13), c2 = img.pixel(4, 13);
    // XOR with 0xFFFFFF inverts the three colour channels and keeps the alpha byte. Two
    // neighbouring rows are tried because only every other pixel of the rectangle is inverted.
    const bool inverted = (c == (a ^ 0xFFFFFFu)) || (c2 == (a2 ^ 0xFFFFFFu));
    QCOMPARE(inverted, shown);
    // Without the rectangle, the paint must match the plain picture pixel for pixel.
    if (!shown)
        QCOMPARE(img, plain);
}

QTEST_MAIN(TstBtnMetal)
#include "tst_btnmetal.moc"
