// Both programs' windows on a real desktop: a private X server with a window manager (openbox)
// and a notification area (trayer), the pointer moved and pressed through the X server
// (xdotool). Run once at scale 1 and once with QT_SCALE_FACTOR=2.
#include "dialogs.h"
#include "frmgravavideo.h"
#include "frmtocar.h"
#include "windowshape.h"
#include "xvfb.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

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
        TfrmTocar::SetCaminhoPrograma(m_dir.filePath(QStringLiteral("TevraSentravVideoPlayer")));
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
};

int main(int argc, char **argv)
{
    // Room for either window at scale 2; the X server must be up before the application
    // connects to it.
    PrivateXServer x("1600x1200x24");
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
