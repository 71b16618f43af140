// The V4L2 tuner layer against a simulated card reached through the same ioctl calls.
#include "channels.h"
#include "simulatedcard.h"
#include "tvtuner.h"
#include "v4l2device.h"

#include <linux/videodev2.h>
#include "v4l2device.h"

#include <QtTest>

using namespace ts::tuner;

namespace {

// Converts megahertz to whole hertz by rounding to nearest. For example, 55.25 * 1e6 is 55250000,
// plus 0.5, truncated to 55250000. A product that lands just below an integer in floating point
// still equals the tuner's integer result.
constexpr uint64_t MHz(double f)
{
    return uint64_t(f * 1e6 + 0.5);
}

// A card opened the way a capture opens it.
struct Card {
    // Declared before dev because dev is constructed from it and members are initialised in
    // declaration order.
    SimulatedCard sim;
    V4l2Device dev{sim};
    TVTuner tuner;
    SourceList video{SourceList::Kind::Video};
    SourceList audio{SourceList::Kind::Audio};
    // Opens the simulated device path and attaches the tuner and both source lists to that one
    // device, so every test using Card starts from an attached card.
    Card()
    {
        dev.Open(QStringLiteral("/dev/video-sim0"));
        tuner.Attach(&dev);
        video.Attach(&dev);
        audio.Attach(&dev);
    }
};

} // namespace

class TestTuner : public QObject {
    Q_OBJECT
private slots:
    // Rows pair a plan and channel number with the expected video carrier in MHz; 0.0 marks a
    // channel outside the plan. The cable plan is not in frequency order: cable 1 at 73.25 lies
    // above cable 4 at 67.25, and cable 95 sits at 91.25 among the low channels. Antenna 6 to 7
    // and 13 to 14 jump between bands.
    void channelPlans_data()
    {
        QTest::addColumn<bool>("cable");
        QTest::addColumn<int>("channel");
        QTest::addColumn<double>("mhz");
        QTest::newRow("antenna 2") << false << 2 << 55.25;
        QTest::newRow("antenna 6") << false << 6 << 83.25;
        QTest::newRow("antenna 7") << false << 7 << 175.25;
        QTest::newRow("antenna 13") << false << 13 << 211.25;
        QTest::newRow("antenna 14") << false << 14 << 471.25;
        QTest::newRow("antenna 69") << false << 69 << 801.25;
        QTest::newRow("antenna 1 (none)") << false << 1 << 0.0;
        QTest::newRow("antenna 70 (none)") << false << 70 << 0.0;
        QTest::newRow("cable 1") << true << 1 << 73.25;
        QTest::newRow("cable 4") << true << 4 << 67.25;
        QTest::newRow("cable 14") << true << 14 << 121.25;
        QTest::newRow("cable 23") << true << 23 << 217.25;
        QTest::newRow("cable 95") << true << 95 << 91.25;
        QTest::newRow("cable 100") << true << 100 << 649.25;
        QTest::newRow("cable 125") << true << 125 << 799.25;
        QTest::newRow("cable 0 (none)") << true << 0 << 0.0;
        QTest::newRow("cable -3 (none)") << true << -3 << 0.0;
    }
    void channelPlans()
    {
        QFETCH(bool, cable);
        QFETCH(int, channel);
        QFETCH(double, mhz);
        // MHz(0.0) is 0, so the out-of-plan rows check that such a channel yields 0 rather than a
        // nearby frequency.
        QCOMPARE(VideoCarrierHz(cable ? ChannelPlan::Cable : ChannelPlan::Antenna, channel), MHz(mhz));
    }

    void deviceThroughIoctls()
    {
        SimulatedCard sim;
        V4l2Device dev(sim);
        // A path the simulation does not provide must be refused before the real one is opened.
        QVERIFY(!dev.Open(QStringLiteral("/dev/video7")));
        QVERIFY(dev.Open(QStringLiteral("/dev/video-sim0")));
        auto inputs = dev.Inputs();
        QCOMPARE(int(inputs.size()), 3);
        QCOMPARE(inputs[0].name, QStringLiteral("Video Tuner"));
        QVERIFY(inputs[0].isTuner);
        QVERIFY(!inputs[1].isTuner);
        QCOMPARE(int(dev.AudioInputs().size()), 2);
        // OpenCount counts opens made through the device layer; Close must bring it back to 0,
        // showing the handle is released.
        QCOMPARE(sim.OpenCount(), 1);
        dev.Close();
        QCOMPARE(sim.OpenCount(), 0);
    }

    void tunerReportsWhatTheCardHas()
    {
        Card c;
        QVERIFY(c.tuner.Present());
        QCOMPARE(c.sim.Standard(), quint64(V4L2_STD_PAL_M)); // format PAL-M on attach
        // AvailableModes is a bitmask with one bit per mode enumerator.
        QCOMPARE(c.tuner.AvailableModes(), (1u << tvmTV) | (1u << tvmFMRadio));
        QCOMPARE(c.tuner.Mode(), tvmTV);
        // Straight after attach the input type is tviCurrent, and the range it reports is the
        // antenna plan's 2 to 69.
        QCOMPARE(c.tuner.InputType(), tviCurrent);
        QCOMPARE(c.tuner.MinChannel(), 2);
        QCOMPARE(c.tuner.MaxChannel(), 69);
        c.tuner.SetInputType(tviCable);
        QCOMPARE(c.tuner.MinChannel(), 1);
        QCOMPARE(c.tuner.MaxChannel(), 125);
        // In FM radio mode channel numbers are frequencies in hertz, so the bounds are 87500000
        // and 108000000.
        c.tuner.SetMode(tvmFMRadio);
        QCOMPARE(c.tuner.MinChannel(), int(MHz(87.5)));
        QCOMPARE(c.tuner.MaxChannel(), int(MHz(108)));

        // The band is removed after this card's constructor has attached the tuner, so the
        // expected mask shows AvailableModes reading the card at call time.
        Card tvOnly;
        tvOnly.sim.SetFmBand(false);
        QCOMPARE(tvOnly.tuner.AvailableModes(), 1u << tvmTV);
    }

    // While UseCurrent is true the card keeps its own tuning; afterwards each setting is passed on.
    void tuningFollowsUseCurrent()
    {
        Card c;
        // The simulated card reports a signal only at frequencies given a station.
        c.sim.AddStation(MHz(121.25)); // cable channel 14
        QVERIFY(c.tuner.UseCurrent());
        c.tuner.SetInputType(tviCable);
        c.tuner.SetChannel(14);
        // Still 0 because nothing is written to the card while UseCurrent holds.
        QCOMPARE(c.sim.FrequencyHz(), quint64(0));
        QCOMPARE(c.tuner.Channel(), 14); // kept

        c.tuner.SetUseCurrent(false);
        c.tuner.SetChannel(14);
        QCOMPARE(c.sim.FrequencyHz(), MHz(121.25));
        c.video.SetEnabled(0, true); // the tuner input is routed
        // Tuned needs both a station at the frequency and the tuner input routed, hence the
        // SetEnabled just above.
        QCOMPARE(c.tuner.SignalState(), tvsTuned);
        QCOMPARE(c.tuner.VideoFrequency(), qint64(MHz(121.25)));
        // The sound carrier is expected 4.5 MHz above the picture carrier: 121.25 + 4.5 = 125.75.
        QCOMPARE(c.tuner.AudioFrequency(), qint64(MHz(125.75)));

        c.tuner.SetInputType(tviAntenna); // the same channel number on the other plan
        // Changing the input type retunes the current channel 14 on the new plan, antenna 14 at
        // 471.25 MHz, where no station was added.
        QCOMPARE(c.sim.FrequencyHz(), MHz(471.25));
        QCOMPARE(c.tuner.SignalState(), tvsNoSignal);

        c.tuner.SetChannel(99); // not in the antenna plan: the card stays where it was
        QCOMPARE(c.sim.FrequencyHz(), MHz(471.25));

        c.tuner.SetMode(tvmSatellite); // not offered: nothing reaches the card
        c.tuner.SetChannel(3);
        QCOMPARE(c.sim.FrequencyHz(), MHz(471.25));

        c.tuner.SetMode(tvmFMRadio);
        // The channel argument is the frequency itself in hertz; radio has no picture carrier, so
        // the video frequency reads 0 and the audio frequency is the tuned one.
        c.tuner.SetChannel(int(MHz(99.9)));
        QCOMPARE(c.sim.FrequencyHz(), MHz(99.9));
        QCOMPARE(c.tuner.VideoFrequency(), qint64(0));
        QCOMPARE(c.tuner.AudioFrequency(), qint64(MHz(99.9)));
    }

    // One input is routed at a time; the sound follows the routed picture input.
    void inputsRouteOneAtATime()
    {
        Card c;
        QCOMPARE(c.video.Count(), 3);
        QCOMPARE(c.audio.Count(), 2);
        QCOMPARE(c.video.Name(1), QStringLiteral("Video Composite"));
        QCOMPARE(c.audio.Name(0), QStringLiteral("Audio Tuner"));
        // IndexOf returns the position of a named input and -1 for a name the card lacks.
        QCOMPARE(c.video.IndexOf(QStringLiteral("video svideo")), 2);
        QCOMPARE(c.video.IndexOf(QStringLiteral("HDMI")), -1);
        // Before any routing the composite input, index 1, is the enabled one.
        QVERIFY(c.video.Enabled(1));

        c.video.SetEnabled(0, true);
        QVERIFY(c.video.Enabled(0));
        QVERIFY(!c.video.Enabled(1));
        // Routing a picture input also moves the sound: the tuner picture takes audio 0.
        QVERIFY(c.audio.Enabled(0)); // tuner sound with the tuner picture

        c.video.SetEnabled(0, false); // the routed input cannot just be switched off
        QVERIFY(c.video.Enabled(0));

        c.audio.SetEnabled(1, true); // line sound does not go with the tuner picture
        QVERIFY(c.audio.Enabled(0));
        c.video.SetEnabled(2, true);
        // Routing picture input 2 moves the sound to audio 1, which was refused while the tuner
        // picture was routed.
        QVERIFY(c.audio.Enabled(1));

        c.video.SetEnabled(7, true); // no such input: nothing happens
        QVERIFY(c.video.Enabled(2));
        QVERIFY(!c.video.Enabled(7));
    }

    void noTunerAndUnpluggedCard()
    {
        TVTuner none;
        // With no device every query returns its empty value: no modes, a 0 to 0 range, unknown
        // signal and 0 Hz.
        none.Attach(nullptr);
        QVERIFY(!none.Present());
        QCOMPARE(none.AvailableModes(), 0u);
        QCOMPARE(none.MinChannel(), 0);
        QCOMPARE(none.MaxChannel(), 0);
        QCOMPARE(none.SignalState(), tvsUnknown);
        // Setting a channel with no device must do nothing and must not reach a device.
        none.SetUseCurrent(false);
        none.SetChannel(5);
        QCOMPARE(none.VideoFrequency(), qint64(0));
        SourceList list(SourceList::Kind::Video);
        list.Attach(nullptr);
        QCOMPARE(list.Count(), 0);
        QVERIFY(!list.Enabled(0));

        Card c;
        // Unplug comes after attach, so these checks show each query going back to the card and
        // falling back to unknown and 0 once it is gone.
        c.sim.Unplug();
        QCOMPARE(c.tuner.SignalState(), tvsUnknown);
        QCOMPARE(c.tuner.VideoFrequency(), qint64(0));
        QVERIFY(!c.video.Enabled(1));
        c.tuner.SetUseCurrent(false);
        c.tuner.SetChannel(4); // fails quietly
    }
};

// Creates the application object and runs every private slot in order; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestTuner)
#include "test_tuner.moc"
