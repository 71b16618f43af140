// Playback in the player window with real AVI files named like the recorder's.
#include "avi_fixture.h"
#include "application.h"
#include "dialogs.h"
#include "frmtocar.h"

#include <QHash>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace ts::player;
using ts::test::Damage;

namespace {

const QDate kDay(2012, 3, 7);   // day code 070312

// Numbered pictures at one a second, small enough for a three-hour file; the display shows
// them at their own size (see ShowAtOwnSize), so that their numbers read exactly.
ts::test::AviContents Numbered(int frames, int firstNumber = 0, const QDateTime &start = {})
{
    return {.frames = frames, .fps = 1, .width = 16, .height = 16, .sound = false, .numbered = true,
            .firstNumber = firstNumber, .start = start};
}

struct Box {
    QString text;
    unsigned flags;
};

} // namespace

class TestPlayerPlayback : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startAtTheMinute_data();
    void startAtTheMinute();
    void threeRecordingsInSequence();
    void gapClockFollowsTheName();
    void emptyFileChains();
    void acrossMidnight();
    void chainsThroughMidnight();
    void sameMinuteRecordingsChain();
    void clockTellsThePictureTime_data();
    void clockTellsThePictureTime();
    void damagedOnTheBoundary_data();
    void damagedOnTheBoundary();
    void messagesDoNotStopPlayback();
    void clickOnTheSlider();
    void pause();
    void damagedInTheChain_data();
    void damagedInTheChain();
    void playOnADamagedOne();
    void boundByTheName();

private:
    void Write(const char *name, const ts::test::AviContents &contents);
    void Play(int hour, int minute, const QDate &day = kDay);
    void ClockMatches();
    void ShowAtOwnSize();
    // fileBase: the number of the file's first picture, when an earlier file's came before.
    void StartedAt(int number, int fileBase = 0);
    QString PictureTime(const QString &name, int seconds) const;
    void Stopped();
    // Names of the files opened since the last Play, in order, once playback has stopped.
    QStringList WaitForTheEnd(int ms);

    QTemporaryDir *m_folder = nullptr;
    TfrmTocar *m_frm = nullptr;
    QList<Box> m_boxes;
    // Each file the player opened since the last Play, as it opened: a recording at its end from
    // the start is followed at the timer's next tick, sooner than a look from the test may come.
    QStringList m_opened;
    QHash<QString, QDateTime> m_starts;   // the first picture's time of each file that carries one
    // The number each picture shown since the last Play carried (numbered files), in order, and
    // how many pictures the display had dropped before it.
    QList<int> m_shown;
    quint64 m_droppedBefore = 0;
};

void TestPlayerPlayback::init()
{
    m_folder = new QTemporaryDir;
    QVERIFY(m_folder->isValid());
    TfrmTocar::SetProgramPath(m_folder->path() + QStringLiteral("/bin/TevraSentravVideoPlayer"));
    m_boxes.clear();
    ts::forms::SetMessageBoxHook([this](const QString &t, const QString &, unsigned f) {
        m_boxes.append({t, f});
        return int(ts::forms::IDOK);
    });
    m_frm = new TfrmTocar;
    m_frm->PlayerVideo->SetAudioDevice(QStringLiteral("none"));
    m_frm->PlayerVideo->SetOpenTimeout(1500);
    m_frm->editDiretorio->SetText(m_folder->path());
    m_opened.clear();
    m_starts.clear();
    connect(m_frm->PlayerVideo, &ts::media::FilePlayer::Opened, m_frm,
            [this]() { m_opened.append(QFileInfo(m_frm->PlayerVideo->FileName()).fileName()); });
    m_shown.clear();
    connect(m_frm->DisplayVideo, &ts::media::DisplayVideo::FrameShown, m_frm, [this]() {
        const QImage f = m_frm->DisplayVideo->CurrentFrame();
        m_shown.append(f.isNull() ? -1 : ts::test::FrameNumberOf(f.constBits(), f.width(), f.height(), f.bytesPerLine(), 4));
    });
}

void TestPlayerPlayback::cleanup()
{
    delete m_frm;
    m_frm = nullptr;
    ts::forms::SetMessageBoxHook({});
    TfrmTocar::SetProgramPath(QString());
    delete m_folder;
    m_folder = nullptr;
}

void TestPlayerPlayback::Write(const char *name, const ts::test::AviContents &contents)
{
    QCOMPARE(ts::test::MakeAvi(m_folder->path() + QLatin1Char('/') + QLatin1String(name), contents), QString());
    if (contents.start.isValid())
        m_starts.insert(QLatin1String(name), contents.start);
}

void TestPlayerPlayback::Play(int hour, int minute, const QDate &day)
{
    m_frm->Calendario->setDate(day);
    m_frm->LedHora->SetValue(hour);
    m_frm->LedMinuto->SetValue(minute);
    m_opened.clear();
    m_shown.clear();
    m_droppedBefore = m_frm->DisplayVideo->FramesDropped();
    // As a click on the button does: a failure goes to the standard error box.
    ts::forms::Guarded([this]() { m_frm->BPlayClick(m_frm->BPlay); });
    // The lookup and the opening go on in the background; the window answers meanwhile.
    QTRY_VERIFY(!m_frm->Searching());
    QTRY_VERIFY(!m_frm->PlayerVideo->IsOpening());
    QTest::qWait(1);
}

void TestPlayerPlayback::ClockMatches()
{
    // The clock tells the picture's time: the time of the file's first picture plus the position
    // (the minute of its name when its header carries no time). Paused for the look, so that the
    // position the clock was set from is the one compared.
    const bool playing = !m_frm->PlayerVideo->Paused();
    if (playing)
        m_frm->PlayerVideo->Pause();
    const QString name = QFileInfo(m_frm->PlayerVideo->FileName()).fileName();
    m_frm->PlayerVideoProgress(m_frm->PlayerVideo);
    const QString expected = PictureTime(name, int(m_frm->PlayerVideo->Position100ns() / 10000000));
    const QString shown = m_frm->Contador->Text();
    if (playing)
        m_frm->PlayerVideo->Resume();
    QCOMPARE(shown, expected);
}

// The time of day of the picture `seconds` into the recording `name`.
QString TestPlayerPlayback::PictureTime(const QString &name, int seconds) const
{
    const QDateTime start = m_starts.value(name, RecordingStart(name));
    if (!start.isValid())
        return QStringLiteral("no start for ") + name;
    return start.addSecs(seconds).time().toString(QStringLiteral("HH:mm:ss"));
}

// The picture at its own size, as the "100 %" choice shows it: each block of a numbered picture
// one pixel, read exactly.
void TestPlayerPlayback::ShowAtOwnSize()
{
    m_frm->DisplayVideo->SetStretch(false);
}

// Playback (of the file whose pictures are numbered from fileBase) began at the picture numbered `number`: the first picture shown since Play is that
// one, or, where the display dropped pictures it had no time to show, one of those that follow
// it (judged by the pictures, not by how long the machine took to look).
void TestPlayerPlayback::StartedAt(int number, int fileBase)
{
    const auto ofTheFile = [fileBase](int n) { return n >= fileBase; };
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_shown.cbegin(), m_shown.cend(), ofTheFile), 10000);
    QVERIFY2(!m_shown.contains(-1), "a picture without a number was shown");
    const int first = *std::find_if(m_shown.cbegin(), m_shown.cend(), ofTheFile);
    const qint64 dropped = qint64(m_frm->DisplayVideo->FramesDropped() - m_droppedBefore);
    QVERIFY2(first >= number && first <= number + dropped,
             qPrintable(QStringLiteral("first picture %1, expected %2 (%3 dropped)").arg(first).arg(number).arg(dropped)));
}

// The Stop state: nothing plays, the clock at zero, the slider at its start.
void TestPlayerPlayback::Stopped()
{
    QVERIFY(!m_frm->bTocando);
    QVERIFY(!m_frm->TimerVideo->isActive());
    QVERIFY(!m_frm->PlayerVideo->Enabled());
    QCOMPARE(m_frm->TBProgress->Position(), 0);
    QCOMPARE(m_frm->Contador->Text(), QStringLiteral("00:00:00"));
}

QStringList TestPlayerPlayback::WaitForTheEnd(int ms)
{
    QElapsedTimer t;
    t.start();
    // The chain may wait for the finder between two files, the timer off meanwhile.
    while (t.elapsed() < ms && (m_frm->TimerVideo->isActive() || m_frm->Searching()))
        QTest::qWait(5);
    return m_opened;
}

void TestPlayerPlayback::startAtTheMinute_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("frames");   // at 1 a second
    QTest::addColumn<QDate>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<qint64>("start");   // 100-ns units
    QTest::addColumn<QString>("clock");
    QTest::newRow("14:07 in 14:00-14:10") << "0703121400a0703121410.avi" << 600 << kDay << 14 << 7
                                          << qint64(4200000000) << "14:07:00";
    QTest::newRow("00:05 from the day before") << "0603122350a0703120010.avi" << 1200 << kDay << 0 << 5
                                               << qint64(9000000000) << "00:05:00";
    QTest::newRow("23:52 before a later midnight recording")
        << "0703122355a0803120005.avi" << 600 << kDay << 23 << 52 << qint64(0) << "23:55:00";
}

void TestPlayerPlayback::startAtTheMinute()
{
    QFETCH(QString, file);
    QFETCH(int, frames);
    QFETCH(QDate, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(qint64, start);
    QFETCH(QString, clock);
    Write(file.toLatin1().constData(), Numbered(frames));
    ShowAtOwnSize();
    const int first = int(start / 10000000); // the picture at the start, at one a second

    Play(hour, minute, day);
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), file);
    StartedAt(first);
    QCOMPARE(PictureTime(file, first), clock);
    QVERIFY(m_frm->bTocando);
    QVERIFY(m_frm->TimerVideo->isActive());
    QVERIFY(!m_frm->Localizador.bMeiaNoite);
    QCOMPARE(m_frm->TBProgress->MaxValue(), frames);
    ClockMatches();
    QTRY_VERIFY(m_frm->TBProgress->Position() >= first);

    // Stop, then Play again: the same recording from the same minute.
    m_frm->BStop->click();
    QCOMPARE(m_frm->Contador->Text(), QStringLiteral("00:00:00"));
    QCOMPARE(m_frm->TBProgress->Position(), 0);
    QVERIFY(!m_frm->PlayerVideo->Enabled());
    QVERIFY(!m_frm->TimerVideo->isActive());
    m_shown.clear();
    m_droppedBefore = m_frm->DisplayVideo->FramesDropped();
    m_frm->BPlay->click();
    QTRY_VERIFY(!m_frm->Searching());
    QTRY_VERIFY(m_frm->PlayerVideo->IsOpen());
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), file);
    StartedAt(first);
    ClockMatches();
}

void TestPlayerPlayback::threeRecordingsInSequence()
{
    Write("0703121000a0703121010.avi", {.frames = 25});
    Write("0703121010a0703121020.avi", {.frames = 10, .mpeg4 = true});
    Write("0703121020a0703121030.avi", {.frames = 10});
    Play(10, 0);
    QStringList played{QFileInfo(m_frm->PlayerVideo->FileName()).fileName()};
    // The next recording is opened ahead of the end, and the picture stays on screen across each
    // change until the next recording's first replaces it.
    QTRY_COMPARE(m_frm->PlayerVideo->PreparedFileName(), m_folder->path() + QStringLiteral("/0703121010a0703121020.avi"));
    QTRY_VERIFY(m_frm->DisplayVideo->HasPicture());
    bool noPicture = false;
    QElapsedTimer t;
    t.start();
    while ((m_frm->TimerVideo->isActive() || m_frm->Searching()) && t.elapsed() < 8000) {
        const QString name = QFileInfo(m_frm->PlayerVideo->FileName()).fileName();
        if (played.isEmpty() || played.last() != name)
            played.append(name);
        noPicture = noPicture || !m_frm->DisplayVideo->HasPicture();
        QTest::qWait(2);
    }
    QCOMPARE(played, (QStringList{"0703121000a0703121010.avi", "0703121010a0703121020.avi", "0703121020a0703121030.avi"}));
    QVERIFY(!noPicture);
    QVERIFY(!m_frm->TimerVideo->isActive());
    QVERIFY(!m_frm->PlayerVideo->Enabled());
    QCOMPARE(m_frm->TBProgress->Position(), 0);
    QCOMPARE(m_frm->Contador->Text(), QStringLiteral("00:00:00"));
    QVERIFY(m_frm->DisplayVideo->FramesShown() >= 20);
    QVERIFY(m_boxes.isEmpty());
}

void TestPlayerPlayback::gapClockFollowsTheName()
{
    // Two seconds, then a gap of an hour by the names: the clock follows the next name.
    Write("0703121000a0703121010.avi", {.frames = 50});
    Write("0703121100a0703121110.avi", {.frames = 75});
    Play(10, 0);
    ClockMatches();
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(),
                              QStringLiteral("0703121100a0703121110.avi"), 5000);
    QCOMPARE(m_frm->dtBaseContador, QDateTime(kDay, QTime(11, 0)));
    // The window's own timer moves the clock on from the name's minute.
    QTRY_VERIFY(m_frm->Contador->Text() >= QStringLiteral("11:00:01"));
    ClockMatches();
}

void TestPlayerPlayback::emptyFileChains()
{
    Write("0703120900a0703120910.avi", {.frames = 0, .sound = false});
    Write("0703120910a0703120920.avi", {.frames = 10});
    Play(9, 5);
    const QStringList played = WaitForTheEnd(5000);
    QCOMPARE(played, (QStringList{"0703120900a0703120910.avi", "0703120910a0703120920.avi"}));
    QVERIFY(m_boxes.isEmpty());
}

void TestPlayerPlayback::acrossMidnight()
{
    // Taken by the 23:50 rule, the recording ends the next day; that day's recordings follow.
    Write("0703122350a0803120000.avi", {.frames = 10});
    Write("0803120000a0803120010.avi", {.frames = 10});
    Write("0703121200a0703121210.avi", {.frames = 10});
    Play(23, 55);
    const QStringList played = WaitForTheEnd(5000);
    QCOMPARE(played, (QStringList{"0703122350a0803120000.avi", "0803120000a0803120010.avi"}));
    QCOMPARE(m_frm->Calendario->date(), kDay.addDays(1));
}

void TestPlayerPlayback::chainsThroughMidnight()
{
    ShowAtOwnSize();
    // A minute that only the recording across midnight covers plays it from that minute.
    const QString across = QStringLiteral("0703122300a0803120100.avi");
    Write("0703122300a0803120100.avi", Numbered(3 * 3600));
    Play(23, 30);
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), across);
    StartedAt(30 * 60);
    QCOMPARE(PictureTime(across, 30 * 60), QStringLiteral("23:30:00"));
    ClockMatches();
    // ...and the minute after midnight, from the next day's date.
    Play(0, 30, kDay.addDays(1));
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), across);
    StartedAt(90 * 60);
    QCOMPARE(PictureTime(across, 90 * 60), QStringLiteral("00:30:00"));
    ClockMatches();
    QCOMPARE(m_frm->Calendario->date(), kDay.addDays(1));
    m_frm->BStop->click();
    QVERIFY(QFile::remove(m_folder->filePath(across)));

    // The day's last recording, one running across midnight, and the next day's first: reached by
    // chaining, with the clock on the picture's time in each.
    Write("0703122357a0703122359.avi", {.frames = 25});
    Write("0703122359a0803120001.avi", {.frames = 50});
    Write("0803120001a0803120003.avi", {.frames = 50});
    Play(23, 57);
    QStringList played;
    QElapsedTimer t;
    t.start();
    // To their natural end; the limit only ends a hang.
    while ((m_frm->TimerVideo->isActive() || m_frm->Searching()) && t.elapsed() < 40000) {
        const QString name = QFileInfo(m_frm->PlayerVideo->FileName()).fileName();
        if (played.isEmpty() || played.last() != name) {
            played.append(name);
            QTRY_VERIFY(m_frm->PlayerVideo->IsOpen() || !m_frm->TimerVideo->isActive());
            if (m_frm->PlayerVideo->IsOpen() && !m_frm->PlayerVideo->AtEnd()) {
                ClockMatches();
                // The date box shows the picture's date: still the day before in the recording
                // that crosses midnight, whose pictures here lie before it.
                QCOMPARE(m_frm->Calendario->date(), RecordingStart(name).date());
            }
        }
        QTest::qWait(5);
    }
    QCOMPARE(played, (QStringList{"0703122357a0703122359.avi", "0703122359a0803120001.avi",
                                   "0803120001a0803120003.avi"}));
    QCOMPARE(m_frm->Calendario->date(), kDay.addDays(1));
    // Play takes what the boxes show: that date, and the hour and minute set.
    m_frm->LedHora->SetValue(0);
    m_frm->LedMinuto->SetValue(1);
    m_opened.clear();
    m_frm->BPlayClick(m_frm->BPlay);
    QTRY_VERIFY(!m_frm->Searching());
    QTRY_COMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), QStringLiteral("0803120001a0803120003.avi"));
    QVERIFY(m_boxes.isEmpty());
    m_frm->BStop->click();

    // 23:59 lies at the end of the day's last recording: the one across midnight follows at once.
    Play(23, 59, kDay);
    QTRY_COMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), QStringLiteral("0703122359a0803120001.avi"));
    QTRY_VERIFY(m_frm->PlayerVideo->IsOpen());
    ClockMatches();
    m_frm->BStop->click();

    QVERIFY(m_boxes.isEmpty());
}

void TestPlayerPlayback::sameMinuteRecordingsChain()
{
    // A stop and a start within one minute: a recording that begins and ends in the same minute
    // between two others. Play 15:02 plays all three in turn (15:02 lies past the short first
    // file's end: it ends at once), then stops.
    Write("0703121500a0703121503.avi", {.frames = 10, .start = QDateTime(kDay, QTime(15, 0, 10))});
    Write("0703121503a0703121503.avi", {.frames = 10, .start = QDateTime(kDay, QTime(15, 3, 10))});
    Write("0703121503a0703121505.avi", {.frames = 10, .start = QDateTime(kDay, QTime(15, 3, 45))});
    Play(15, 2);
    const QStringList played = WaitForTheEnd(8000);
    QCOMPARE(played, (QStringList{"0703121500a0703121503.avi", "0703121503a0703121503.avi", "0703121503a0703121505.avi"}));
    Stopped();
    QVERIFY(!m_frm->DisplayVideo->HasPicture());
    QVERIFY(m_boxes.isEmpty());
}

void TestPlayerPlayback::clockTellsThePictureTime_data()
{
    QTest::addColumn<QTime>("firstStart");    // first picture of the file named 10:00-10:01; null: none in its header
    QTest::addColumn<QTime>("secondStart");   // of the one named 10:01-10:02
    QTest::addColumn<int>("minute");          // Play 10:minute
    QTest::addColumn<QString>("file");        // the file that plays
    QTest::addColumn<int>("position");        // seconds into it
    QTest::addColumn<QString>("clock");
    const QString first = QStringLiteral("0703121000a0703121001.avi");
    const QString second = QStringLiteral("0703121001a0703121002.avi");
    QTest::newRow("began 24 s into the minute: second 00 in the previous file")
        << QTime(10, 0, 24) << QTime(10, 1, 24) << 1 << first << 36 << "10:01:00";
    QTest::newRow("began 48 s into the minute: Play of its own minute from its start")
        << QTime(10, 0, 48) << QTime(10, 1, 48) << 0 << first << 0 << "10:00:48";
    QTest::newRow("began 7 s into the minute: the next minute in the previous file")
        << QTime(10, 0, 7) << QTime(10, 1, 7) << 1 << first << 53 << "10:01:00";
    QTest::newRow("no time in the headers: by the names") << QTime() << QTime() << 1 << second << 0 << "10:01:00";
}

void TestPlayerPlayback::clockTellsThePictureTime()
{
    QFETCH(QTime, firstStart);
    QFETCH(QTime, secondStart);
    QFETCH(int, minute);
    QFETCH(QString, file);
    QFETCH(int, position);
    QFETCH(QString, clock);
    const auto at = [](QTime t) { return t.isValid() ? QDateTime(kDay, t) : QDateTime(); };
    // The second file's pictures are numbered from 1000, so that its first tells itself apart.
    Write("0703121000a0703121001.avi", Numbered(60, 0, at(firstStart)));
    Write("0703121001a0703121002.avi", Numbered(60, 1000, at(secondStart)));
    ShowAtOwnSize();
    const int firstNumber = file == QLatin1String("0703121000a0703121001.avi") ? 0 : 1000;
    Play(10, minute);
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), file);
    StartedAt(firstNumber + position);
    QCOMPARE(PictureTime(file, position), clock);
    ClockMatches();
    // Seeking follows the same clock.
    m_frm->PlayerVideo->SeekTime(qint64(50) * 10000000);
    QTRY_VERIFY(m_frm->PlayerVideo->Position100ns() >= qint64(50) * 10000000);
    ClockMatches();
    // ...and so does the chain: the next file from its first picture's time.
    m_frm->PlayerVideo->SeekTime(qint64(59) * 10000000);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(),
                              QStringLiteral("0703121001a0703121002.avi"), 10000);
    QTRY_VERIFY(m_frm->PlayerVideo->IsOpen());
    if (file == QLatin1String("0703121000a0703121001.avi")) {
        // The next file from its first picture, whose time the clock tells.
        StartedAt(1000, 1000);
        QCOMPARE(PictureTime(QStringLiteral("0703121001a0703121002.avi"), 0),
                 (secondStart.isValid() ? secondStart : QTime(10, 1)).toString(u"HH:mm:ss"));
        ClockMatches();
    }
}

void TestPlayerPlayback::damagedOnTheBoundary_data()
{
    QTest::addColumn<int>("damage");   // a Damage, or -1: an AVI header the demuxer refuses
    QTest::newRow("untypeable") << int(Damage::Untypeable);
    QTest::newRow("refused by the demuxer") << -1;
}

void TestPlayerPlayback::damagedOnTheBoundary()
{
    // The recording named 14:00-14:02 is damaged, the one named 14:02-14:04 (from 14:02:30) is
    // good: Play 14:02 plays the good one from its start, and tells of the damaged one.
    QFETCH(int, damage);
    const QString bad = QStringLiteral("0703121400a0703121402.avi");
    const QString badPath = m_folder->path() + QLatin1Char('/') + bad;
    if (damage < 0) {
        // Its header says it began at 14:00:30, so it is the one that would hold 14:02:00.
        using namespace ts::avi;
        QFile f(badPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(MakeChunk("RIFF", QByteArray("AVI ")
                                      + MakeList("hdrl", MakeChunk("IDIT", FormatDateText(QDateTime(kDay, QTime(14, 0, 30)))))
                                      + QByteArray("LIST\xff\xff\xff\x7f", 8)));
    } else {
        QCOMPARE(ts::test::WriteDamaged(badPath, QString(), Damage(damage)), QString());
    }
    Write("0703121402a0703121404.avi", {.frames = 50, .start = QDateTime(kDay, QTime(14, 2, 30))});
    Play(14, 2);
    QTRY_VERIFY(m_frm->PlayerVideo->IsOpen());
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), QStringLiteral("0703121402a0703121404.avi"));
    QVERIFY(m_frm->bTocando);
    QTRY_VERIFY(m_frm->Aviso->isVisibleTo(m_frm));
    QVERIFY2(m_frm->Aviso->Caption().endsWith(bad), qPrintable(m_frm->Aviso->Caption()));
    QVERIFY(m_boxes.isEmpty());
}

void TestPlayerPlayback::messagesDoNotStopPlayback()
{
    Write("0703121400a0703121410.avi", {.frames = 120, .fps = 1, .width = 16, .height = 16, .sound = false});
    Play(14, 0);
    QVERIFY(m_frm->PlayerVideo->Enabled());

    Play(15, 0);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("Arquivo de vídeo não encontrado..."));
    QCOMPARE(m_boxes[0].flags, 64u);
    m_frm->editDiretorio->SetText(QString());
    m_frm->BPlay->click();
    QCOMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes[1].text, QStringLiteral("Local dos arquivos de vídeo inexistente!"));

    QVERIFY(m_frm->PlayerVideo->Enabled());
    QVERIFY(m_frm->TimerVideo->isActive());
    QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), QStringLiteral("0703121400a0703121410.avi"));
    const qint64 before = m_frm->PlayerVideo->Position100ns();
    QTRY_VERIFY(m_frm->PlayerVideo->Position100ns() > before);
}

void TestPlayerPlayback::clickOnTheSlider()
{
    Write("0703121400a0703121410.avi", {.frames = 600, .fps = 1, .width = 16, .height = 16, .sound = false});
    Play(14, 0);
    m_frm->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frm));
    QTRY_VERIFY(m_frm->PlayerVideo->Position100ns() > 0);

    // Press at the middle of the channel: paused while held, the thumb there.
    ts::forms::TSlider *slider = m_frm->TBProgress;
    const QPoint middle((slider->ChannelLeft() + slider->ChannelRight()) / 2, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, {}, middle);
    QVERIFY(m_frm->bPressionado);
    QVERIFY(m_frm->PlayerVideo->Paused());
    QVERIFY(qAbs(slider->Position() - 300) <= 20);
    // Progress does not move the thumb while the button is held.
    const int held = slider->Position();
    QTest::qWait(150);
    QCOMPARE(slider->Position(), held);

    QTest::mouseRelease(slider, Qt::LeftButton, {}, middle);
    QVERIFY(!m_frm->bPressionado);
    QVERIFY(!m_frm->PlayerVideo->Paused());
    QTRY_VERIFY(m_frm->PlayerVideo->PositionFrames() >= held);
    QVERIFY(m_frm->PlayerVideo->PositionFrames() <= held + 5);
    QTRY_COMPARE(m_frm->Contador->Text().left(5), QStringLiteral("14:0%1").arg(held / 60));
}

void TestPlayerPlayback::pause()
{
    Write("0703121400a0703121410.avi", {.frames = 50});
    Play(14, 0);
    // The pictures follow the playback.
    QTRY_VERIFY(m_frm->DisplayVideo->FramesShown() >= 10);
    m_frm->BPausePequeno->click();
    QVERIFY(m_frm->PlayerVideo->Paused());
    const qint64 held = m_frm->PlayerVideo->Position100ns();
    QTest::qWait(150);
    QCOMPARE(m_frm->PlayerVideo->Position100ns(), held);
    m_frm->BPausePequeno->click();
    QVERIFY(!m_frm->PlayerVideo->Paused());
    QTRY_VERIFY(m_frm->PlayerVideo->Position100ns() > held);
}

void TestPlayerPlayback::damagedInTheChain_data()
{
    QTest::addColumn<int>("damage");   // a Damage, or -1: an AVI header the demuxer refuses
    QTest::addColumn<bool>("plays");   // the damaged recording plays all the same
    QTest::newRow("0 bytes") << int(Damage::Empty) << false;
    QTest::newRow("untypeable") << int(Damage::Untypeable) << false;
    // Its stream list is read as repaired: its pictures play.
    QTest::newRow("pictures read as sound") << int(Damage::StreamListSize3) << true;
    QTest::newRow("frame count 0") << int(Damage::NoFrameCount) << true;
    QTest::newRow("header the demuxer refuses") << -1 << false;
}

void TestPlayerPlayback::damagedInTheChain()
{
    QFETCH(int, damage);
    QFETCH(bool, plays);
    const QString bad = QStringLiteral("0703121001a0703121002.avi");
    Write("0703121000a0703121001.avi", {.frames = 25});
    Write("0703121002a0703121003.avi", {.frames = 50});
    const QString badPath = m_folder->path() + QLatin1Char('/') + bad;
    if (damage < 0) {
        QFile f(badPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("RIFF\x10\x00\x00\x00" "AVI LIST\xff\xff\xff\x7f", 20));
    } else {
        const QString good = m_folder->path() + QStringLiteral("/good.tmp");
        QCOMPARE(ts::test::MakeAvi(good, {.frames = 25}), QString());
        QCOMPARE(ts::test::WriteDamaged(badPath, good, Damage(damage)), QString());
        QFile::remove(good);
    }

    Play(10, 0);
    QString seen;
    QElapsedTimer t;
    t.start();
    while ((m_frm->TimerVideo->isActive() || m_frm->Searching()) && t.elapsed() < 10000) {
        const QString name = QFileInfo(m_frm->PlayerVideo->FileName()).fileName();
        if (m_frm->PlayerVideo->IsOpen() && seen != name) {
            seen = name;
            if (!m_frm->PlayerVideo->AtEnd())
                ClockMatches();
        }
        QTest::qWait(5);
    }
    const QStringList played = m_opened;
    QVERIFY(!played.isEmpty());
    QCOMPARE(played.first(), QStringLiteral("0703121000a0703121001.avi"));
    QCOMPARE(played.last(), QStringLiteral("0703121002a0703121003.avi"));
    QCOMPARE(played.contains(bad), plays);
    // Told on the window in its language, never in a box that would stop an unattended review.
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(m_frm->Aviso->isVisibleTo(m_frm), !plays);
    if (!plays)
        QCOMPARE(m_frm->Aviso->Caption(), m_frm->lblGravacaoDanificada->Caption() + QLatin1Char(' ') + bad);
    Stopped();
}

void TestPlayerPlayback::playOnADamagedOne()
{
    // Play on a damaged recording, from the Stop state and while another recording plays: the
    // notice, and nothing plays afterwards.
    Write("0703121400a0703121410.avi", {.frames = 120, .fps = 1, .width = 16, .height = 16, .sound = false});
    const QString bad = QStringLiteral("0703121500a0703121510.avi");
    QCOMPARE(ts::test::WriteDamaged(m_folder->path() + QLatin1Char('/') + bad, QString(), Damage::Untypeable),
             QString());
    Write("0703121510a0703121520.avi", {.frames = 10});

    Play(15, 0);
    QTRY_VERIFY(m_frm->Aviso->isVisibleTo(m_frm));
    Stopped();

    m_frm->Aviso->hide();
    Play(14, 0);
    QVERIFY(m_frm->PlayerVideo->IsOpen());
    QTRY_VERIFY(m_frm->PlayerVideo->Position100ns() > 0);
    Play(15, 5);
    QTRY_VERIFY(m_frm->Aviso->isVisibleTo(m_frm));
    Stopped();
    QVERIFY(!m_frm->DisplayVideo->HasPicture());
    // The timer does not take the closed recording for one that ended: nothing is chained.
    QTest::qWait(600);
    Stopped();
    QVERIFY(m_boxes.isEmpty());
}

void TestPlayerPlayback::boundByTheName()
{
    // A recording that plays longer than its name's span (plus the margin) counts as ended there.
    Write("0703121000a0703121001.avi", {.frames = 600, .fps = 1, .width = 16, .height = 16, .sound = false});
    Write("0703121003a0703121004.avi", {.frames = 10});
    Play(10, 0);
    m_frm->PlayerVideo->SeekTime(qint64(178) * 10000000);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(),
                              QStringLiteral("0703121003a0703121004.avi"), 6000);
}

// The program's application object, so that a failure escaping an event reaches its error box.
int main(int argc, char **argv)
{
    ts::forms::TApplication app(argc, argv);
    TestPlayerPlayback teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&teste, argc, argv);
}
#include "test_player_playback.moc"
