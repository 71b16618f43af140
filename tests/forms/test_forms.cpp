// The custom-painted controls raise their handlers from the operator's mouse, wheel and keys
// through the guard: a handler that fails reaches the standard report once, the press or drag
// ends there, and the control goes on working.
#include "application.h"
#include "dialogs.h"
#include "forms.h"
#include "spinslider.h"

#include <QTest>

#include <stdexcept>

using namespace ts::forms;

namespace {
struct Boxes {
    QStringList texts;
    MessageBoxHook previous;
    Boxes()
    {
        previous = SetMessageBoxHook([this](const QString &text, const QString &, unsigned) {
            texts << text;
            return int(IDOK);
        });
    }
    ~Boxes() { SetMessageBoxHook(std::move(previous)); }
};

// A handler that fails every time, counting its calls.
TNotifyEvent Failing(int &calls)
{
    return [&calls](QObject *) {
        ++calls;
        throw std::runtime_error("handler failed");
    };
}
} // namespace

class TestForms : public QObject {
    Q_OBJECT
private slots:
    // Where a window starts in the screen's available area: centred where it fits; where it does
    // not, its right-hand side and its top at the area's edges, with the window's buttons.
    void placedInside_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("fits") << QSize(690, 488) << QRect(0, 0, 1600, 1200) << QPoint(455, 356);
        QTest::newRow("fits beside a panel") << QSize(600, 400) << QRect(40, 30, 800, 600) << QPoint(140, 130);
        QTest::newRow("as large as the area") << QSize(640, 500) << QRect(0, 0, 640, 500) << QPoint(0, 0);
        QTest::newRow("too wide") << QSize(690, 488) << QRect(0, 0, 640, 512) << QPoint(-50, 12);
        QTest::newRow("too tall") << QSize(600, 488) << QRect(0, 24, 800, 400) << QPoint(100, 24);
        QTest::newRow("too wide and tall, panel left") << QSize(666, 461) << QRect(30, 0, 610, 400) << QPoint(-26, 0);
    }
    void placedInside()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, area);
        QTEST(ts::forms::TForm::PlacedInside(size, area), "at");
    }

    void sliderHandlersThatFailAreReportedAndEndTheDrag_data()
    {
        QTest::addColumn<QString>("handler");
        QTest::newRow("OnChange") << QStringLiteral("OnChange");
        QTest::newRow("OnTrack") << QStringLiteral("OnTrack");
        QTest::newRow("OnTrackEnd") << QStringLiteral("OnTrackEnd");
    }
    void sliderHandlersThatFailAreReportedAndEndTheDrag()
    {
        QFETCH(QString, handler);
        Boxes boxes;
        TSlider slider;
        slider.resize(200, 20);
        slider.SetMaxValue(100);
        slider.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slider));
        int calls = 0;
        if (handler == QLatin1String("OnChange"))
            slider.OnChange = Failing(calls);
        else if (handler == QLatin1String("OnTrack"))
            slider.OnTrack = Failing(calls);
        else
            slider.OnTrackEnd = Failing(calls);
        QTest::ignoreMessage(QtWarningMsg, "failure: handler failed");

        // Press at a quarter, drag over three points, let go: the operator's whole gesture.
        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(50, 10));
        for (int x : {80, 110, 140}) {
            QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), slider.mapToGlobal(QPointF(x, 10)), Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(&slider, &move);
        }
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(140, 10));

        QCOMPARE(calls, 1);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("handler failed")});
        QVERIFY(!slider.Tracking());

        // The next gesture with a sound handler works as before.
        slider.OnChange = slider.OnTrack = slider.OnTrackEnd = nullptr;
        int changes = 0;
        slider.OnChange = [&changes](QObject *) { ++changes; };
        QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(100, 10));
        QCOMPARE(changes, 1);
        QVERIFY(slider.Position() > 40 && slider.Position() < 60);
        QCOMPARE(boxes.texts.size(), 1);
    }

    void sliderKeysAndSpinnerInputRunGuarded()
    {
        Boxes boxes;
        int calls = 0;
        TSlider slider;
        slider.SetMaxValue(100);
        slider.OnChange = Failing(calls);
        TLedSpin spin;
        spin.resize(60, 24);
        spin.SetMaxValue(59);
        spin.OnChange = Failing(calls);
        spin.show();
        QVERIFY(QTest::qWaitForWindowExposed(&spin));
        for (int i = 0; i < 4; ++i)
            QTest::ignoreMessage(QtWarningMsg, "failure: handler failed");

        QTest::keyClick(&slider, Qt::Key_End);
        QTest::keyClick(&spin, Qt::Key_Up);
        QWheelEvent wheel(QPointF(10, 10), spin.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&spin, &wheel);
        // A press on the up arrow: one report, and no repeat raises it again while it is held.
        QTest::mousePress(&spin, Qt::LeftButton, {}, QPoint(spin.width() - 3, 3));
        QTest::qWait(700);
        QTest::mouseRelease(&spin, Qt::LeftButton, {}, QPoint(spin.width() - 3, 3));

        QCOMPARE(calls, 4);
        QCOMPARE(boxes.texts.size(), 4);
        QCOMPARE(slider.Position(), 100);
        QCOMPARE(spin.Value(), 3);
    }
};

// The program's application object, as in the programs.
int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestForms test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_forms.moc"
