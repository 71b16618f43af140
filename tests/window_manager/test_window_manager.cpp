// Both programs' windows on a real desktop: a private X server with a window manager (openbox)
// and a notification area (trayer), the pointer moved and pressed through the X server
// (xdotool). Run once at scale 1 and once with QT_SCALE_FACTOR=2.
#include "avi_fixture.h"
#include "application.h"
#include "dialogs.h"
#include "frmgravavideo.h"
#include "frmtocar.h"
#include "screenpixels.h"
#include "windowshape.h"
#include "xvfb.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

using ts::player::TfrmTocar;

namespace {

// Runs xdotool; false when it fails. What it prints goes to `out`.
bool Xdotool(const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return true;
}

// Where the X server has a window, on the root, in the screen's pixels.
QPoint XPosition(WId window)
{
    QString out;
    Xdotool({QStringLiteral("getwindowgeometry"), QString::number(window)}, &out);
    const auto m = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-9999, -9999);
}

void Pointer(const QStringList &args)
{
    QVERIFY2(Xdotool(args), qPrintable(args.join(u' ')));
    QTest::qWait(60);  // a person's pace: the program sees each step before the next
}

QStringList At(QPoint p)
{
    return {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
}

// Where the X server has a window: its place on the root and its size, in the screen's pixels.
QRect XGeometry(WId window)
{
    QString out;
    Xdotool({QStringLiteral("getwindowgeometry"), QString::number(window)}, &out);
    const auto m = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(out);
    return m.hasMatch() ? QRect(XPosition(window), QSize(m.captured(1).toInt(), m.captured(2).toInt())) : QRect();
}

// The place of a window among the root's children, bottom first: that of its own top-level
// window, or of the frame a window manager put around it; -1 when the server does not know it.
int StackingPlace(WId window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return -1;
    const auto tree = [c](xcb_window_t w) {
        return std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>(
            xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
    };
    auto w = xcb_window_t(window);
    for (auto t = tree(w); t && t->parent != t->root; t = tree(w))
        w = t->parent;
    const auto top = tree(w);
    if (!top)
        return -1;
    const auto root = tree(top->root);
    if (!root)
        return -1;
    const xcb_window_t *children = xcb_query_tree_children(root.get());
    for (int i = 0; i < xcb_query_tree_children_length(root.get()); ++i)
        if (children[i] == w)
            return i;
    return -1;
}

// How much of `window` the screen shows as the window paints itself, from 0 to 1: the share of
// its pixels that the screen has alike (a pixel's channels within 8 of each other).
double ShownShare(QWidget *window)
{
    const QImage own = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal s = window->devicePixelRatioF();
    const QPoint at = ts::forms::ScreenPixelPosition(window).value_or(QPoint(-9999, -9999));
    const QImage shown = window->screen()
                             ->grabWindow(0, qRound(at.x() / s), qRound(at.y() / s), window->width(), window->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (shown.size() != own.size() || own.isNull())
        return 0;

    qint64 alike = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            const QRgb a = own.pixel(x, y), b = shown.pixel(x, y);
            if (qAbs(qRed(a) - qRed(b)) <= 8 && qAbs(qGreen(a) - qGreen(b)) <= 8 && qAbs(qBlue(a) - qBlue(b)) <= 8)
                ++alike;
        }
    return double(alike) / (qint64(own.width()) * own.height());
}

} // namespace

class TestWindowManager : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_wm;
    QProcess m_tray;
    TfrmGravaVideo *m_recorder = nullptr;
    TfrmTocar *m_player = nullptr;
    QList<QUrl> m_opened;  // what the programs asked the desktop to open

    QWidget *Window(const QString &program)
    {
        return program == QLatin1String("recorder") ? static_cast<QWidget *>(m_recorder) : m_player;
    }
    // Only `w` shown, settled by the window manager at `place` (in Qt's coordinates).
    void ShowAlone(QWidget *w, QPoint place)
    {
        for (QWidget *other : {static_cast<QWidget *>(m_recorder), static_cast<QWidget *>(m_player)})
            if (other != w)
                other->hide();
        w->showNormal();
        w->move(place);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const qreal s = w->devicePixelRatioF();
        QTRY_VERIFY(qAbs(XPosition(w->winId()).x() - place.x() * s) <= 2);
        QTest::qWait(200);
    }
    // A point of the window in the screen's pixels.
    static QPoint OnScreen(QWidget *w, QPoint local)
    {
        const qreal s = w->devicePixelRatioF();
        return XPosition(w->winId()) + (QPointF(local) * s).toPoint();
    }

public slots:
    void OpenUrl(const QUrl &url) { m_opened << url; }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("no X server (Xvfb) to run the window manager on");
        for (const char *tool : {"openbox", "trayer", "xdotool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is needed (tools/setup.sh installs it)").arg(tool)));
        QVERIFY(m_dir.isValid());
        ts::forms::SetMessageBoxHook([](const QString &, const QString &, unsigned) { return int(ts::forms::IDOK); });
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "OpenUrl");

        m_wm.start(QStringLiteral("openbox"), {});
        QVERIFY(m_wm.waitForStarted());
        const auto desktops = []() {
            QString out;
            return Xdotool({QStringLiteral("get_num_desktops")}, &out) ? out.toInt() : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(desktops() > 0, 15000);
        m_tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"),
                                                QStringLiteral("--align"), QStringLiteral("right"),
                                                QStringLiteral("--widthtype"), QStringLiteral("request"),
                                                QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY(m_tray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 15000);

        m_recorder = new TfrmGravaVideo(m_dir.path());
        m_recorder->Create();
        TfrmTocar::SetProgramPath(m_dir.filePath(QStringLiteral("TevraSentravVideoPlayer")));
        m_player = new TfrmTocar;
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        delete m_player;
        delete m_recorder;
        for (QProcess *p : {&m_tray, &m_wm}) {
            p->terminate();
            p->waitForFinished();
        }
    }

    // As each program starts, its window lies inside the screen's available area where it fits,
    // centred; where it does not, its top right-hand corner with the window's buttons does.
    // Runs first, before any test has moved the windows.
    void startsOnScreen_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("recorder") << "recorder";
        QTest::newRow("player") << "player";
    }
    void startsOnScreen()
    {
        QFETCH(QString, program);
        QWidget *w = Window(program);
        for (QWidget *other : {static_cast<QWidget *>(m_recorder), static_cast<QWidget *>(m_player)})
            if (other != w)
                other->hide();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTest::qWait(200);
        const qreal s = w->devicePixelRatioF();
        const QRect logical = w->screen()->availableGeometry();
        const QRect area(QPointF(logical.topLeft() * s).toPoint(), QSizeF(logical.size() * s).toSize());
        const QRect placed = XGeometry(w->winId());
        qInfo() << program << "placed at" << placed << "in the available area" << area;
        QCOMPARE(placed.size(), QSizeF(w->size() * s).toSize());
        if (placed.width() <= area.width())
            QVERIFY(placed.left() >= area.left() && placed.right() <= area.right());
        else
            QCOMPARE(placed.right(), area.right());
        if (placed.height() <= area.height())
            QVERIFY(placed.top() >= area.top() && placed.bottom() <= area.bottom());
        else
            QCOMPARE(placed.top(), area.top());
        const auto buttons = program == QLatin1String("recorder")
                                 ? QList<QWidget *>{m_recorder->BMinimizar, m_recorder->BOcultar, m_recorder->BSair}
                                 : QList<QWidget *>{m_player->BMinimizar, m_player->BSair};
        for (QWidget *b : buttons) {
            const QRect r(OnScreen(w, b->mapTo(w, QPoint(0, 0))), QSizeF(b->size() * s).toSize());
            QVERIFY2(area.contains(r), qPrintable(b->objectName()));
        }
    }

    // Drags over odd distances and back, each pressed at the same point of the window: every
    // drag ends at the window's start plus the pointer's path, so that round trips leave the
    // window where it was, at any scale.
    void dragOddDistances_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QPoint>("point");  // in the window
        QTest::newRow("recorder") << "recorder" << QPoint(12, 200);
        QTest::newRow("player") << "player" << QPoint(14, 200);
    }
    void dragOddDistances()
    {
        QFETCH(QString, program);
        QFETCH(QPoint, point);
        QWidget *w = Window(program);
        ShowAlone(w, {40, 40});
        const QPoint home = XPosition(w->winId());
        const QList<QPoint> paths{{45, 33}, {-45, -33}, {45, 33}, {-45, -33}, {57, -23}, {-57, 23}, {31, 0}, {-31, 0}};
        for (const QPoint &path : paths) {
            const QPoint before = XPosition(w->winId());
            const QPoint press = OnScreen(w, point);
            Pointer(At(press));
            Pointer({QStringLiteral("mousedown"), QStringLiteral("1")});
            Pointer(At(press + path / 2));
            Pointer(At(press + path));
            Pointer({QStringLiteral("mouseup"), QStringLiteral("1")});
            QTRY_COMPARE(XPosition(w->winId()), before + path);
        }
        QCOMPARE(XPosition(w->winId()), home);
        // Left at an odd pixel, hidden and shown again (as to the notification area and back),
        // the window comes back where it was.
        const QPoint press = OnScreen(w, point);
        Pointer(At(press));
        Pointer({QStringLiteral("mousedown"), QStringLiteral("1")});
        Pointer(At(press + QPoint(45, 33)));
        Pointer({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTRY_COMPARE(XPosition(w->winId()), home + QPoint(45, 33));
        w->hide();
        QTest::qWait(200);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTest::qWait(300);
        QCOMPARE(XPosition(w->winId()), home + QPoint(45, 33));
    }

    // A press at a point of the window's body and a drag: the window keeps the pointer at that
    // point, also from a child with a window of its own (the recorder's panes make every
    // child such a window) and from the maker's notice, which then opens nothing.
    void drag_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QPoint>("point");  // in the window
        QTest::addColumn<bool>("notice");   // the point lies on the maker's notice
        QTest::newRow("recorder, skin at the left") << "recorder" << QPoint(12, 200) << false;
        QTest::newRow("recorder, skin at the bottom") << "recorder" << QPoint(420, 452) << false;
        QTest::newRow("recorder, status pane") << "recorder" << QPoint(300, 340) << false;
        QTest::newRow("recorder, preview pane") << "recorder" << QPoint(300, 150) << false;
        QTest::newRow("recorder, maker's notice") << "recorder" << QPoint(100, 438) << true;
        QTest::newRow("player, skin at the left") << "player" << QPoint(14, 200) << false;
        QTest::newRow("player, skin at the bottom") << "player" << QPoint(500, 478) << false;
    }
    void drag()
    {
        QFETCH(QString, program);
        QFETCH(QPoint, point);
        QWidget *w = Window(program);
        ShowAlone(w, {20, 20});
        m_opened.clear();
        const QPoint before = XPosition(w->winId());
        const QPoint press = OnScreen(w, point);
        const QPoint delta(124, 86);  // even: whole pixels of Qt's at scale 2
        Pointer(At(press));
        Pointer({QStringLiteral("mousedown"), QStringLiteral("1")});
        Pointer(At(press + QPoint(2, 2)));
        Pointer(At(press + delta / 2));
        Pointer(At(press + delta));
        Pointer({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTRY_COMPARE(XPosition(w->winId()), before + delta);
        // Once the button is up the window stays where it is.
        Pointer(At(press + delta * 2));
        QTest::qWait(300);
        QCOMPARE(XPosition(w->winId()), before + delta);
        QCOMPARE(m_opened.size(), 0);
    }

    // A press released where it was (a touchpad's tap) moves nothing, then or later; on the
    // maker's notice it opens the maker's site once, at the release.
    void tap_data() { drag_data(); }
    void tap()
    {
        QFETCH(QString, program);
        QFETCH(QPoint, point);
        QFETCH(bool, notice);
        QWidget *w = Window(program);
        ShowAlone(w, {20, 20});
        m_opened.clear();
        const QPoint before = XPosition(w->winId());
        const QPoint press = OnScreen(w, point);
        Pointer(At(press));
        Pointer({QStringLiteral("mousedown"), QStringLiteral("1")});
        QCOMPARE(m_opened.size(), 0);  // not on the press
        Pointer({QStringLiteral("mouseup"), QStringLiteral("1")});
        Pointer(At(press + QPoint(150, 90)));
        Pointer(At(press + QPoint(40, -10)));
        QTest::qWait(300);
        QCOMPARE(XPosition(w->winId()), before);
        QCOMPARE(m_opened, notice ? QList<QUrl>{QUrl(QStringLiteral("https://www.tevra.com.br"))} : QList<QUrl>{});
    }

    // What the screen shows at the outline's edge is the skin's own colours: no pixel of the
    // edge is tinted by the cut-away colour (green for the recorder, red for the player).
    void edgeIsNotTinted_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("recorder") << "recorder";
        QTest::newRow("player") << "player";
    }
    void edgeIsNotTinted()
    {
        QFETCH(QString, program);
        QWidget *w = Window(program);
        ShowAlone(w, {20, 20});
        const TdxfShapedForm *skin = program == QLatin1String("recorder") ? m_recorder->Skin : m_player->Skin;
        const int s = qRound(w->devicePixelRatioF());
        QCOMPARE(w->devicePixelRatioF(), qreal(s));
        const QPoint at = XPosition(w->winId());
        QImage shot = w->screen()
                          ->grabWindow(0, at.x() / s, at.y() / s, w->width(), w->height())
                          .toImage()
                          .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.size(), w->size() * s);
        // Outside the outline (in the screen's pixels) the picture is given the cut-away colour,
        // so that the edge is where the window's outline has it.
        QImage inside(shot.size(), QImage::Format_Grayscale8);
        inside.fill(0);
        for (const QRect &r : w->mask())
            for (int y = r.top() * s; y < (r.bottom() + 1) * s; ++y)
                for (int x = r.left() * s; x < (r.right() + 1) * s; ++x)
                    if (inside.valid(x, y))
                        inside.setPixel(x, y, 255);
        const QRgb key = skin->Picture().pixel(0, 0);
        int kept = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                if (qGray(inside.pixel(x, y)) == 0)
                    shot.setPixel(x, y, key);
                else
                    ++kept;
            }
        QVERIFY(kept > shot.width() * shot.height() / 2);
        QCOMPARE(FringePixels(shot), 0);
    }

    // The icon fills the slot the notification area gives it, at any scale: the slot is as high
    // as the area allows and square, and the picture is painted at the slot's size.
    void iconFillsItsSlot()
    {
        QWidget *iconWindow = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->inherits("QSystemTrayIconSys"))
                iconWindow = top;
        QVERIFY2(iconWindow, "the icon is not in the notification area");
        QTRY_VERIFY(XPosition(iconWindow->winId()).x() > 0);
        QTest::qWait(300);
        const QRect slot = XGeometry(iconWindow->winId());
        qInfo() << "icon slot" << slot;
        QCOMPARE(slot.width(), slot.height());
        QVERIFY(slot.height() >= 20);
        // What the screen shows there against the area's own background: the icon's picture
        // scaled to the slot, as much of it as the picture covers of its own square.
        const qreal s = iconWindow->devicePixelRatioF();
        const QImage shown = iconWindow->screen()
                                 ->grabWindow(0, qRound(slot.x() / s), qRound(slot.y() / s),
                                              qRound(slot.width() / s), qRound(slot.height() / s))
                                 .toImage();
        const QImage icon = QApplication::windowIcon().pixmap(QSize(32, 32)).toImage();
        QRect opaque;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (icon.pixelColor(x, y).alpha() > 128)
                    opaque |= QRect(x, y, 1, 1);
        QRect painted;
        const QRgb background = shown.pixel(0, 0);
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != background)
                    painted |= QRect(x, y, 1, 1);
        qInfo() << "icon painted over" << painted << "of" << shown.size() << "; the picture covers" << opaque << "of 32 x 32";
        const double scale = double(shown.height()) / icon.height();
        QVERIFY(painted.width() >= opaque.width() * scale - 2 && painted.height() >= opaque.height() * scale - 2);
    }

    // Minimised with its own button, the recorder comes back shown normally from the icon and
    // from the menu's "Restaurar"; the menu's caption follows the window's real state.
    void minimisedThenIcon()
    {
        TfrmGravaVideo *w = m_recorder;
        ShowAlone(w, {100, 100});
        QWidget *iconWindow = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->inherits("QSystemTrayIconSys"))
                iconWindow = top;
        QVERIFY2(iconWindow, "the icon is not in the notification area");
        QTRY_VERIFY(XPosition(iconWindow->winId()).x() > 0);
        const QPoint iconCentre = XPosition(iconWindow->winId()) + QPoint(iconWindow->width(), iconWindow->height()) / 2;
        // Clicks far enough apart not to make a double click.
        const auto click = [](QPoint p) {
            QTest::qWait(QApplication::doubleClickInterval() + 100);
            Pointer(At(p));
            Pointer({QStringLiteral("click"), QStringLiteral("1")});
        };
        const auto shownNormally = [w]() {
            return w->isVisible() && !w->isMinimized() && w->windowHandle()->isExposed();
        };
        const auto caption = [w]() {
            w->PopupTrayIconPopup();
            return w->MenuOcultar_Restaurar->Caption();
        };

        click(OnScreen(w, w->BMinimizar->geometry().center()));
        QTRY_VERIFY(w->isMinimized() && !w->windowHandle()->isExposed());
        QCOMPARE(caption(), QStringLiteral("Restaurar"));
        click(iconCentre);
        QTRY_VERIFY(shownNormally());
        QCOMPARE(caption(), QStringLiteral("Ocultar"));
        click(iconCentre);
        QTRY_VERIFY(!w->isVisible());
        QCOMPARE(caption(), QStringLiteral("Restaurar"));
        click(iconCentre);
        QTRY_VERIFY(shownNormally());

        click(OnScreen(w, w->BMinimizar->geometry().center()));
        QTRY_VERIFY(w->isMinimized() && !w->windowHandle()->isExposed());
        w->MenuOcultar_Restaurar->trigger();
        QTRY_VERIFY(shownNormally());
        QCOMPARE(caption(), QStringLiteral("Ocultar"));
        // Shown normally, the menu item hides.
        w->MenuOcultar_Restaurar->trigger();
        QTRY_VERIFY(!w->isVisible());
        w->MenuOcultar_Restaurar->trigger();
        QTRY_VERIFY(shownNormally());
    }

    // Hidden to the icon when the notification area goes away: the window comes back
    // minimised, where the desktop can still reach it.
    void notificationAreaGoneWhileHidden()
    {
        TfrmGravaVideo *w = m_recorder;
        ShowAlone(w, {100, 100});
        const auto click = [](QPoint p) {
            Pointer(At(p));
            Pointer({QStringLiteral("click"), QStringLiteral("1")});
        };
        click(OnScreen(w, w->BOcultar->geometry().center()));
        QTRY_VERIFY(!w->isVisible());
        m_tray.terminate();
        QVERIFY(m_tray.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible() && w->isMinimized(), 10000);
    }

    // Every box and dialog of the player stands over the player window, whole and readable,
    // with a window manager and without one, and takes the operator's answer from the mouse
    // and the keyboard.
    void boxesOverPlayer_data()
    {
        QTest::addColumn<bool>("windowManager");
        QTest::addColumn<QString>("opens");
        for (bool wm : {true, false}) {
            const char *desk = wm ? "openbox" : "no window manager";
            QTest::addRow("%s, a recording not found", desk) << wm << "not found";
            QTest::addRow("%s, after playing a recording", desk) << wm << "after playing";
            QTest::addRow("%s, the folder dialog", desk) << wm << "folder";
            QTest::addRow("%s, a failure report", desk) << wm << "failure";
        }
    }
    void boxesOverPlayer()
    {
        QFETCH(bool, windowManager);
        QFETCH(QString, opens);
        if (windowManager != (m_wm.state() == QProcess::Running)) {
            if (windowManager) {
                m_wm.start(QStringLiteral("openbox"), {});
                QVERIFY(m_wm.waitForStarted());
                QTest::qWait(1500);
            } else {
                m_wm.terminate();
                QVERIFY(m_wm.waitForFinished());
            }
        }
        TfrmTocar *w = m_player;
        ShowAlone(w, {30, 30});
        const QString recordings = m_dir.filePath(QStringLiteral("rec-") + opens.left(3));
        QVERIFY(QDir().mkpath(recordings));
        if (opens == QLatin1String("after playing")) {
            const QString name = QStringLiteral("0703120900a0703120901.avi");
            QCOMPARE(ts::test::MakeAvi(QDir(recordings).filePath(name),
                                       {.frames = 30, .fps = 30, .width = 320, .height = 240,
                                        .start = QDateTime(QDate(2012, 3, 7), QTime(9, 0))}),
                     QString());
        }
        w->editDiretorio->SetText(recordings);
        w->Calendario->setDate(QDate(2012, 3, 7));
        w->LedHora->SetValue(9);
        w->LedMinuto->SetValue(0);
        // The boxes are shown to the screen, not answered by the test's hook.
        const auto hook = ts::forms::SetMessageBoxHook({});

        // Each dialog, once shown, is looked at and answered through the X server: a click on
        // its OK button, or Escape for the folder dialog.
        struct Seen {
            QString title;
            int playerPlace = -1, dialogPlace = -1;
            double shown = 0;
            bool answered = false;
        };
        QList<Seen> seen;
        QTimer look;
        look.setInterval(100);
        connect(&look, &QTimer::timeout, this, [&]() {
            QWidget *d = QApplication::activeModalWidget();
            if (!d || !d->isVisible() || !d->windowHandle() || !d->windowHandle()->isExposed() ||
                (!seen.isEmpty() && !seen.constLast().answered))
                return;
            look.stop();
            // The operator clicks the player window behind it first: the window is blocked and
            // the dialog stays in front.
            Pointer(At(OnScreen(w, QPoint(14, 200))));
            Pointer({QStringLiteral("click"), QStringLiteral("1")});
            QTest::qWait(400);  // settled and painted
            Seen now;
            now.title = d->windowTitle();
            now.playerPlace = StackingPlace(w->winId());
            now.dialogPlace = StackingPlace(d->winId());
            now.shown = ShownShare(d);
            seen << now;
            if (auto *box = qobject_cast<QMessageBox *>(d)) {
                QAbstractButton *ok = box->button(QMessageBox::Ok);
                const QPoint onBox = (QPointF(ok->mapTo(box, ok->rect().center())) * box->devicePixelRatioF()).toPoint();
                Pointer(At(*ts::forms::ScreenPixelPosition(box) + onBox));
                Pointer({QStringLiteral("click"), QStringLiteral("1")});
            } else {
                Xdotool({QStringLiteral("key"), QStringLiteral("--window"), QString::number(d->winId()),
                         QStringLiteral("Escape")});
            }
            seen.last().answered = true;
            look.start();
        });
        look.start();
        if (opens == QLatin1String("folder")) {
            w->editDiretorio->Button()->click();
        } else if (opens == QLatin1String("failure")) {
            // A handler of the window that fails: the standard failure report, a box of the
            // application rather than of a window.
            QTimer::singleShot(0, w, []() {
                ts::forms::Guarded([]() { throw ts::forms::Exception(QStringLiteral("Falha de teste")); });
            });
        } else {
            if (opens == QLatin1String("after playing")) {
                QTest::keyClick(w, Qt::Key_F10);
                QTRY_VERIFY(w->bTocando);
                QTRY_VERIFY_WITH_TIMEOUT(!w->TimerVideo->isActive() && !w->Searching(), 15000);
                w->LedMinuto->SetValue(30);  // no recording holds 09:30
            }
            QTest::keyClick(w, Qt::Key_F10);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty() && seen.constLast().answered && !QApplication::activeModalWidget(),
                                 20000);
        look.stop();
        ts::forms::SetMessageBoxHook(hook);
        for (const Seen &d : seen) {
            qInfo() << d.title << "stacked at" << d.dialogPlace << "over the player at" << d.playerPlace << ";"
                    << qRound(d.shown * 100) << "% shown";
            QVERIFY2(d.dialogPlace > d.playerPlace, qPrintable(d.title));
            QVERIFY2(d.shown > 0.97, qPrintable(d.title));
        }
    }
};

int main(int argc, char **argv)
{
    // Room for either window at scale 2 unless TS_TEST_SCREEN gives another size; the X server
    // must be up before the application connects to it.
    const QByteArray screen = !qEnvironmentVariableIsEmpty("TS_TEST_SCREEN") ? qgetenv("TS_TEST_SCREEN")
                                                                          : QByteArray("1600x1200x24");
    PrivateXServer x(screen.constData());
    x.UseForQt("the window manager tests are");
    // A temporary folder of its own (the single-instance key lives there).
    char tmp[] = "/tmp/ts-wm-XXXXXX";
    if (mkdtemp(tmp))
        qputenv("TMPDIR", tmp);
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestWindowManager t;
        rc = QTest::qExec(&t, argc, argv);
    }
    QDir(QString::fromLocal8Bit(tmp)).removeRecursively();
    return rc;
}

#include "test_window_manager.moc"
