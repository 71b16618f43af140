// The shaped-window control on a window of its own: the outline it cuts from real pictures,
// giving the frame back, and dragging the window by the picture.
#include "dxfshapedform.h"
#include "windowshape.h"

#include <QApplication>
#include <QTest>

using ts::forms::TForm;
using ts::forms::TPanel;

Q_DECLARE_METATYPE(QList<QPoint>)

namespace {

// A 24-bit picture drawn in characters: '.' pure green, '#' dark grey, 'k' black, 'r' pure red,
// 'g' green one step away from pure green in blue.
QImage Picture(const QStringList &rows)
{
    QImage img(rows.isEmpty() ? 0 : int(rows[0].size()), int(rows.size()), QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            QColor c;
            switch (rows[y][x].toLatin1()) {
            case '.': c = QColor(0, 255, 0); break;
            case '#': c = QColor(60, 64, 72); break;
            case 'k': c = QColor(0, 0, 0); break;
            case 'r': c = QColor(255, 0, 0); break;
            case 'g': c = QColor(0, 255, 1); break;
            }
            img.setPixelColor(x, y, c);
        }
    }
    return img;
}

// A window as the programs build theirs: single frame, fixed client size.
struct Window {
    TForm form;
    TdxfShapedForm *skin;
    explicit Window(QSize client = {80, 60})
    {
        form.setFixedSize(client);
        form.SetBorderStyle(ts::forms::bsSingle);
        skin = new TdxfShapedForm(&form);
    }
};

} // namespace

class TestSkin : public QObject {
    Q_OBJECT
private slots:
    void ownerMustBeAWindow();
    void newControl();
    void outline_data();
    void outline();
    void reactivationKeepsTheFrameToGiveBack();
    void removalGivesTheCurrentRectangleAndTheFrame();
    void emptyPictureOnlySavesTheFrame();
    void drag_data();
    void drag();
};

void TestSkin::ownerMustBeAWindow()
{
    QObject object;
    QWidget widget;
    QVERIFY_THROWS_EXCEPTION(ts::classes::EInvalidCast, TdxfShapedForm{&object});
    QVERIFY_THROWS_EXCEPTION(ts::classes::EInvalidCast, TdxfShapedForm{nullptr});
    try {
        TdxfShapedForm skin(&widget);
        QFAIL("a plain widget was taken as the window");
    } catch (const ts::classes::EInvalidCast &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid class typecast"));
    }
    QVERIFY(widget.children().isEmpty());
}

void TestSkin::newControl()
{
    Window w;
    QCOMPARE(w.skin->parentWidget(), &w.form);
    QCOMPARE(w.skin->property("Active").toBool(), false);
    QCOMPARE(w.skin->property("CaptionColor").value<QColor>(), QColor(Qt::black));
    QCOMPARE(w.skin->property("AlwaysMove").toBool(), true);
    QCOMPARE(w.skin->property("AutoSize").toBool(), true);
    QCOMPARE(w.skin->size(), QSize(105, 105));
    w.skin->SetPicture(Picture({"..##", "####", "##.."}));
    QCOMPARE(w.skin->size(), QSize(4, 3));
    // Nothing is shaped until the control is made active.
    QVERIFY(w.form.mask().isEmpty());
    QCOMPARE(w.form.BorderStyle(), ts::forms::bsSingle);
}

void TestSkin::outline_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<QPoint>>("panels");  // outermost first, inside the window
    QTest::addColumn<QPoint>("place");          // of the control inside the innermost
    const QList<QPoint> none;
    const QPoint origin(0, 0);

    QTest::newRow("every pixel the top-left colour")
        << QStringList{"....", "....", "...."} << none << origin;
    QTest::newRow("runs reaching the right edge")
        << QStringList{"..##", ".###", "####", "...#"} << none << origin;
    QTest::newRow("rows with nothing to keep")
        << QStringList{"......", ".####.", "......", "......", "..##..", "......"} << none << origin;
    QTest::newRow("one-pixel hole inside a row")
        << QStringList{"........", ".###.##.", ".######."} << none << origin;
    QTest::newRow("several runs in a row")
        << QStringList{"........", "#.#.#.#.", ".#.#.#.#"} << none << origin;
    QTest::newRow("near the cut colour is kept")
        << QStringList{"...", ".g.", "..."} << none << origin;
    QTest::newRow("cut colour taken from the top-left pixel")
        << QStringList{"rr..", "r..r", "rrrr"} << none << origin;
    QTest::newRow("one pixel kept")
        << QStringList{".", "k"} << none << origin;
    QTest::newRow("control away from the window's origin")
        << QStringList{"..#", "###", "#.."} << none << QPoint(11, 7);
    QTest::newRow("control inside nested panels")
        << QStringList{"....", ".##.", "####", ".#.."} << QList<QPoint>{{5, 7}, {10, 20}}
        << QPoint(3, 2);
}

void TestSkin::outline()
{
    QFETCH(QStringList, rows);
    QFETCH(QList<QPoint>, panels);
    QFETCH(QPoint, place);

    Window w;
    QWidget *parent = &w.form;
    QPoint offset = place;
    for (const QPoint &p : panels) {
        auto *panel = new TPanel(parent);
        panel->setGeometry(QRect(p, QSize(40, 40)));
        parent = panel;
        offset += p;
    }
    w.skin->setParent(parent);
    w.skin->move(place);
    const QImage picture = Picture(rows);
    w.skin->SetPicture(picture);
    w.skin->SetActive(true);

    QCOMPARE(ShapeMismatch(w.form, picture, offset), QString());
    QCOMPARE(w.form.BorderStyle(), ts::forms::bsNone);
    QVERIFY(w.form.windowFlags().testFlag(Qt::FramelessWindowHint));
}

void TestSkin::reactivationKeepsTheFrameToGiveBack()
{
    Window w;
    const QImage first = Picture({"...", ".#.", "..."});
    const QImage second = Picture({"....", "..##", "...."});
    w.skin->SetPicture(first);
    w.skin->SetActive(true);
    // Assigning true again follows the new picture and place.
    w.skin->SetPicture(second);
    w.skin->move(4, 5);
    w.skin->SetActive(true);
    QCOMPARE(ShapeMismatch(w.form, second, {4, 5}), QString());
    // The frame given back is the window's own, not the none of the first activation.
    w.skin->SetActive(false);
    QCOMPARE(w.form.BorderStyle(), ts::forms::bsSingle);
    QVERIFY(!w.form.windowFlags().testFlag(Qt::FramelessWindowHint));
}

void TestSkin::removalGivesTheCurrentRectangleAndTheFrame()
{
    Window w;
    w.skin->SetPicture(Picture({"..#", "###"}));
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.skin->SetActive(true);
    QVERIFY(w.form.isVisible());  // losing the frame keeps a shown window shown
    w.form.setFixedSize(50, 40);
    w.skin->SetActive(false);
    QCOMPARE(w.form.mask(), QRegion(0, 0, 50, 40));
    QCOMPARE(w.form.BorderStyle(), ts::forms::bsSingle);
    QVERIFY(!w.form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(w.form.isVisible());
    // Every assignment acts: false again sets the rectangle of the size now.
    w.form.setMask(QRegion(1, 1, 2, 2));
    w.skin->SetActive(false);
    QCOMPARE(w.form.mask(), QRegion(0, 0, 50, 40));
}

void TestSkin::emptyPictureOnlySavesTheFrame()
{
    Window w;
    w.form.setMask(QRegion(1, 1, 5, 5));
    w.form.SetBorderStyle(ts::forms::bsDialog);
    w.skin->SetActive(true);
    QCOMPARE(w.form.mask(), QRegion(1, 1, 5, 5));
    QCOMPARE(w.form.BorderStyle(), ts::forms::bsDialog);
    QVERIFY(!w.form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(w.skin->size(), QSize(105, 105));
    // The style saved then is the one given back.
    w.form.SetBorderStyle(ts::forms::bsSingle);
    w.skin->SetActive(false);
    QCOMPARE(w.form.BorderStyle(), ts::forms::bsDialog);
}

void TestSkin::drag_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("alwaysMove");
    QTest::addColumn<QColor>("captionColor");
    QTest::addColumn<QPoint>("press");  // black left of x = 20, grey from there
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<bool>("onChild");  // pressed on a child of the window that leaves the press unused
    QTest::addColumn<bool>("moves");
    const QPoint black(10, 10), grey(30, 10);
    const QColor k(Qt::black), g(60, 64, 72);
    const QPoint far(37, -21), near(2, 1);  // beyond and within a drag's distance
    QTest::newRow("always move, any pixel") << true << true << k << grey << Qt::LeftButton << far << false << true;
    QTest::newRow("caption colour pixel") << true << false << k << black << Qt::LeftButton << far << false << true;
    QTest::newRow("other pixel") << true << false << k << grey << Qt::LeftButton << far << false << false;
    QTest::newRow("caption colour changed") << true << false << g << grey << Qt::LeftButton << far << false << true;
    QTest::newRow("inactive") << false << true << k << black << Qt::LeftButton << far << false << false;
    QTest::newRow("right button") << true << true << k << black << Qt::RightButton << far << false << false;
    QTest::newRow("within a drag's distance") << true << true << k << black << Qt::LeftButton << near << false << false;
    QTest::newRow("on a child") << true << true << k << grey << Qt::LeftButton << far << true << true;
    QTest::newRow("on a child, other pixel") << true << false << k << grey << Qt::LeftButton << far << true << false;
}

void TestSkin::drag()
{
    QFETCH(bool, active);
    QFETCH(bool, alwaysMove);
    QFETCH(QColor, captionColor);
    QFETCH(QPoint, press);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, delta);
    QFETCH(bool, onChild);
    QFETCH(bool, moves);

    Window w;
    QStringList rows;
    for (int y = 0; y < 20; ++y)
        rows << QString(20, QLatin1Char('k')) + QString(20, QLatin1Char('#'));
    rows[0][0] = QLatin1Char('.');
    w.skin->SetPicture(Picture(rows));
    w.skin->SetCaptionColor(captionColor);
    w.skin->SetAlwaysMove(alwaysMove);
    w.skin->SetActive(active);
    // A panel over the whole picture takes the mouse where the child is asked for.
    auto *panel = new TPanel(&w.form);
    panel->setGeometry(0, 0, 40, 20);
    panel->setVisible(onChild);
    QWidget *target = onChild ? static_cast<QWidget *>(panel) : w.skin;
    w.form.move(100, 100);
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    const QPoint start = w.form.pos();

    // There is no window system to move the window here; the control moves it itself. The
    // pointer is released where it went on the screen: in a window that followed it, that is
    // where it was pressed.
    QTest::mousePress(target, button, {}, press);
    QTest::mouseMove(target, press + delta);
    QCOMPARE(w.form.pos(), moves ? start + delta : start);
    QTest::mouseRelease(target, button, {}, moves ? press : press + delta);
    QCOMPARE(w.form.pos(), moves ? start + delta : start);
    // Once the button is up, the mouse moves without the window.
    const QPoint after = w.form.pos();
    QTest::mouseMove(target, press + delta);
    QCOMPARE(w.form.pos(), after);
}

QTEST_MAIN(TestSkin)
#include "test_skin.moc"
