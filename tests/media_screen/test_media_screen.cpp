// The live preview on a real X11 screen (a private Xvfb): drawn by the X display sink into the
// widget's own window, read back from the screen.
#include "capture.h"
#include "devices.h"
#include "displayvideo.h"
#include "gstinit.h"
#include "videoresize.h"
#include "xvfb.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>
#include <cstdio>

using namespace ts::media;

namespace {

bool IsBlack(QRgb c)
{
    return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) < 40;
}

bool IsYellow(QRgb c)
{
    return qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) < 80;
}

bool IsRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 40 && qBlue(c) < 40;
}

// What the screen shows of a top-level window.
QImage Screen(QWidget *top)
{
    return top->screen()->grabWindow(top->winId()).toImage();
}

// Test Pattern (colour bars) scaled to 320 x 240, previewed in a 600 x 300 window: stretched,
// the picture fills the 400 x 300 frame centred in it (x 100 to 500).
struct Preview {
    Capture capture;
    VideoResize resize;
    QWidget top;
    QWidget *panel = new QWidget(&top); // the display sits in a panel Qt paints, as in the recorder
    DisplayVideo *display = new DisplayVideo(panel);

    Preview()
    {
        top.resize(600, 300);
        panel->setGeometry(0, 0, 600, 300);
        display->setGeometry(0, 0, 600, 300);
        capture.SetVideoDeviceName(QString::fromLatin1(kTestPattern));
        capture.SetAudioDeviceName(QString());
    }
    bool Start()
    {
        top.show();
        if (!QTest::qWaitForWindowExposed(&top) || !capture.Open())
            return false;
        resize.SetSize(320, 240);
        resize.InputPin.Connect(capture.OutputPin);
        resize.SetEnabled(true);
        display->InputPin.Connect(resize.OutputPin);
        capture.SetEnabled(true);
        return true;
    }
    // Yellow is the second of the seven bars, in the upper part of the picture.
    bool ShowsBarsAt(int left, int width, int top_ = 0)
    {
        const QImage s = Screen(&top);
        return IsYellow(s.pixel(left + width * 3 / 14, top_ + 40));
    }
};

} // namespace

class TestMediaScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("no X server (Xvfb) to show the preview on");
        QVERIFY(EnsureGstInitialized());
    }

    // The sink draws every picture, fitted 4:3 with black borders, and Qt paints nothing over it;
    // at 100 % the picture keeps its own size, centred.
    void sinkDrawsFittedPictures()
    {
        Preview p;
        QVERIFY(p.Start());
        QVERIFY(p.display->DrawnBySink());
        QTRY_VERIFY(p.display->FramesShown() > 10);
        QTRY_VERIFY(p.ShowsBarsAt(100, 400));
        const QImage s = Screen(&p.top);
        QVERIFY(IsBlack(s.pixel(50, 150)));
        QVERIFY(IsBlack(s.pixel(550, 150)));
        QCOMPARE(p.display->SourceSize(), QSize(320, 240));
        QCOMPARE(p.display->CurrentFrame().size(), QSize(400, 300));
        QVERIFY(p.display->HasPicture());
        QCOMPARE(p.display->FramesDropped(), quint64(0));

        p.display->SetStretch(false);
        QTRY_COMPARE(p.display->CurrentFrame().size(), QSize(320, 240));
        QTRY_VERIFY(p.ShowsBarsAt(140, 320, 30));
        QVERIFY(IsBlack(Screen(&p.top).pixel(120, 150))); // inside the stretched frame, outside this one

        // A larger window: the picture is fitted again and the new borders are black.
        p.display->SetStretch(true);
        p.top.resize(800, 300);
        p.panel->resize(800, 300);
        p.display->resize(800, 300);
        QTRY_COMPARE(p.display->CurrentFrame().size(), QSize(400, 300));
        QTRY_VERIFY(p.ShowsBarsAt(200, 400));
        QTRY_VERIFY(IsBlack(Screen(&p.top).pixel(150, 150)) && IsBlack(Screen(&p.top).pixel(650, 150)));
    }

    // A pane with a window of its own shown over the preview covers it, also when it was shown
    // before the preview started (its window then was made first).
    void paneCoversThePreview_data()
    {
        QTest::addColumn<bool>("paneFirst");
        QTest::newRow("pane shown before the preview") << true;
        QTest::newRow("pane shown over the preview") << false;
    }
    void paneCoversThePreview()
    {
        QFETCH(bool, paneFirst);
        Preview p;
        QWidget *pane = new QWidget(&p.top);
        pane->setAttribute(Qt::WA_NativeWindow);
        pane->setGeometry(0, 0, 600, 300);
        pane->setAutoFillBackground(true);
        QPalette pal;
        pal.setColor(QPalette::Window, Qt::red);
        pane->setPalette(pal);
        pane->setVisible(paneFirst);
        QVERIFY(p.Start());
        if (paneFirst) {
            QTRY_VERIFY(p.display->FramesShown() > 10);
        } else {
            QTRY_VERIFY(p.ShowsBarsAt(100, 400));
            pane->raise();
            pane->show();
        }
        QTRY_VERIFY(IsRed(Screen(&p.top).pixel(300, 150)));
        const quint64 shown = p.display->FramesShown();
        QTest::qWait(300);
        QVERIFY(IsRed(Screen(&p.top).pixel(300, 150))); // pictures go on arriving underneath
        QVERIFY(p.display->FramesShown() > shown);
        pane->hide();
        QTRY_VERIFY(p.ShowsBarsAt(100, 400));
    }

    // A device chosen and nothing captured yet: the sink has drawn no picture, and the display
    // is black, also where a pane of the window or another window over it went away.
    void blackBeforeTheFirstPicture()
    {
        Preview p;
        QPalette red;
        red.setColor(QPalette::Window, Qt::red);
        QWidget *pane = new QWidget(&p.top);
        pane->setAttribute(Qt::WA_NativeWindow);
        pane->setGeometry(0, 0, 600, 300);
        pane->setAutoFillBackground(true);
        pane->setPalette(red);
        pane->hide();
        p.top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.top));
        QVERIFY(p.capture.Open());
        p.resize.SetSize(320, 240);
        p.resize.InputPin.Connect(p.capture.OutputPin);
        p.resize.SetEnabled(true);
        p.display->InputPin.Connect(p.resize.OutputPin);
        QVERIFY(p.display->DrawnBySink());
        QTRY_VERIFY(IsBlack(Screen(&p.top).pixel(300, 150)));

        pane->raise();
        pane->show();
        QTRY_VERIFY(IsRed(Screen(&p.top).pixel(300, 150)));
        pane->hide();
        QTRY_VERIFY(IsBlack(Screen(&p.top).pixel(300, 150)));

        QWidget box;
        box.setWindowFlag(Qt::FramelessWindowHint);
        box.setAutoFillBackground(true);
        box.setPalette(red);
        box.setGeometry(QRect(p.top.mapToGlobal(QPoint(200, 100)), QSize(200, 100)));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTRY_VERIFY(IsRed(Screen(&p.top).pixel(300, 150)));
        box.hide();
        QTRY_VERIFY(IsBlack(Screen(&p.top).pixel(300, 150)));
        QCOMPARE(p.display->FramesShown(), quint64(0));
    }

    // When its input goes the widget paints black itself; a new input is drawn by the sink again.
    void inputGoneIsBlackAndComesBack()
    {
        Preview p;
        QVERIFY(p.Start());
        QTRY_VERIFY(p.ShowsBarsAt(100, 400));
        p.display->InputPin.Disconnect();
        QVERIFY(!p.display->DrawnBySink());
        QVERIFY(!p.display->HasPicture());
        QTRY_VERIFY(IsBlack(Screen(&p.top).pixel(300, 40)));
        QTest::qWait(200);
        QVERIFY(IsBlack(Screen(&p.top).pixel(300, 40)));

        const quint64 shown = p.display->FramesShown();
        p.display->InputPin.Connect(p.resize.OutputPin);
        QVERIFY(p.display->DrawnBySink());
        QTRY_VERIFY(p.ShowsBarsAt(100, 400));
        QTRY_VERIFY(p.display->FramesShown() > shown + 5);

        p.capture.SetEnabled(false);
        p.capture.Close();
        QVERIFY(!p.display->DrawnBySink());
        QTRY_VERIFY(IsBlack(Screen(&p.top).pixel(300, 40)));
    }

    // A display sink that cannot reach the X server: the widget paints the pictures itself.
    void sinkWithoutDisplayFallsBackToPainting()
    {
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":239.0"); // read by the sink only: Qt is connected already
        Preview p;
        const bool started = p.Start();
        qputenv("DISPLAY", display);
        QVERIFY(started);
        QVERIFY(!p.display->DrawnBySink());
        QTRY_VERIFY(p.display->FramesShown() > 10);
        QTRY_VERIFY(p.ShowsBarsAt(100, 400));
        QVERIFY(IsBlack(Screen(&p.top).pixel(50, 150)));
    }

    // Moved into another window while pictures arrive: the sink goes on drawing, now there.
    void movedToAnotherWindow()
    {
        Preview p;
        QVERIFY(p.Start());
        QTRY_VERIFY(p.ShowsBarsAt(100, 400));
        QWidget other;
        other.resize(600, 300);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        p.display->setParent(&other);
        p.display->setGeometry(0, 0, 600, 300);
        p.display->show();
        const quint64 shown = p.display->FramesShown();
        QTRY_VERIFY(p.display->FramesShown() > shown + 5);
        QTRY_VERIFY(IsYellow(Screen(&other).pixel(100 + 400 * 3 / 14, 40)));
        p.display->InputPin.Disconnect();
        delete p.display; // the preview stops before its window goes
        p.display = nullptr;
    }
};

int main(int argc, char **argv)
{
    // The X server must be up before the application connects to it.
    PrivateXServer x;
    x.UseForQt("the screen tests are");
    QApplication app(argc, argv);
    TestMediaScreen t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_media_screen.moc"
