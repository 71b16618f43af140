// The time a recording's header gives, in the player window: believed only inside the minutes of
// the file's name (a hostile or stepped date leaves the file timed by its name, the date box where
// it was, and one line in the log), and the clock against the picture it shows.
#include "avi_fixture.h"
#include "application.h"
#include "dialogs.h"
#include "frmtocar.h"

#include <QTemporaryDir>
#include <QTest>

using namespace ts::player;

namespace {

const QDate kDay(2012, 3, 7); // day code 070312

// Log lines of the player, as the program's log would show them.
QStringList s_playerLog;
QtMessageHandler g_previous = nullptr;
void Keep(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (context.category && QByteArray(context.category).startsWith("ts.player"))
        s_playerLog.append(text);
    if (g_previous)
        g_previous(type, context, text);
}

int NumberShown(const TfrmTocar &frm)
{
    QImage img = frm.DisplayVideo->CurrentFrame();
    if (img.isNull())
        return -1;
    if (img.depth() != 32)
        img = img.convertToFormat(QImage::Format_RGB32);
    return ts::test::FrameNumberOf(img.constBits(), img.width(), img.height(), img.bytesPerLine(), 4);
}

} // namespace

class TestPlayerDates : public QObject {
    Q_OBJECT

    QTemporaryDir *m_folder = nullptr;
    TfrmTocar *m_frm = nullptr;
    QStringList m_boxes;

    void Play(int hour, int minute)
    {
        m_frm->Calendario->setDate(kDay);
        m_frm->LedHora->SetValue(hour);
        m_frm->LedMinuto->SetValue(minute);
        ts::forms::Guarded([this]() { m_frm->BPlayClick(m_frm->BPlay); });
        QTRY_VERIFY(!m_frm->Searching());
        QTRY_VERIFY(!m_frm->PlayerVideo->IsOpening());
    }

private slots:
    void initTestCase() { g_previous = qInstallMessageHandler(Keep); }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }
    void init()
    {
        m_folder = new QTemporaryDir;
        QVERIFY(m_folder->isValid());
        TfrmTocar::SetProgramPath(m_folder->path() + QStringLiteral("/bin/TevraSentravVideoPlayer"));
        m_boxes.clear();
        ts::forms::SetMessageBoxHook([this](const QString &t, const QString &, unsigned) {
            m_boxes.append(t);
            return int(ts::forms::IDOK);
        });
        m_frm = new TfrmTocar;
        m_frm->PlayerVideo->SetAudioDevice(QStringLiteral("none"));
        m_frm->editDiretorio->SetText(m_folder->path());
        m_frm->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frm));
        s_playerLog.clear();
    }
    void cleanup()
    {
        delete m_frm;
        m_frm = nullptr;
        ts::forms::SetMessageBoxHook({});
        TfrmTocar::SetProgramPath(QString());
        delete m_folder;
        m_folder = nullptr;
    }

    // A recording named 10:00-10:02 whose date chunk says something else: played as its name
    // says, the clock by its name, the date box untouched, Play again finds it, one log line.
    void hostileDateChunk_data()
    {
        QTest::addColumn<QDateTime>("chunk");
        QTest::addColumn<bool>("believed");
        const QDateTime name(kDay, QTime(10, 0));
        QTest::newRow("1900") << QDateTime(QDate(1900, 3, 7), QTime(10, 0, 5)) << false;
        QTest::newRow("9999") << QDateTime(QDate(9999, 3, 7), QTime(10, 0, 5)) << false;
        QTest::newRow("1752") << QDateTime(QDate(1752, 9, 14), QTime(10, 0, 5)) << false;
        QTest::newRow("a year ahead") << name.addYears(1).addSecs(5) << false;
        QTest::newRow("an hour before the name") << name.addSecs(-3600 + 5) << false;
        QTest::newRow("after the end") << name.addSecs(3 * 60 + 5) << false;
        QTest::newRow("inside the name's minutes") << name.addSecs(75) << true;
        QTest::newRow("a moment before the name's minute") << name.addSecs(-2) << true;
    }
    void hostileDateChunk()
    {
        QFETCH(QDateTime, chunk);
        QFETCH(bool, believed);
        const QString file = QStringLiteral("0703121000a0703121002.avi");
        QCOMPARE(ts::test::MakeAvi(m_folder->filePath(file),
                                   {.frames = 100, .fps = 1, .width = 16, .height = 16, .sound = false, .start = chunk}),
                 QString());
        QCOMPARE(ts::avi::ReadHeaderInfo(m_folder->filePath(file)).start.value_or(QDateTime()), chunk);
        const QDateTime start = believed ? chunk : QDateTime(kDay, QTime(10, 0));
        for (int round = 0; round < 2; ++round) {
            Play(10, 1);
            QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
            QCOMPARE(QFileInfo(m_frm->PlayerVideo->FileName()).fileName(), file);
            // Played from the minute asked for, by the start believed.
            const qint64 at = start.msecsTo(QDateTime(kDay, QTime(10, 1))) * 10000;
            QTRY_VERIFY(m_frm->PlayerVideo->Position100ns() >= at);
            // Paused, so that the clock and the position are read at one picture.
            m_frm->PlayerVideo->Pause();
            qint64 s = -1; // one picture a second
            QTRY_VERIFY([&]() {
                const qint64 before = m_frm->PlayerVideo->PositionFrames();
                QTest::qWait(50);
                return (s = m_frm->PlayerVideo->PositionFrames()) == before;
            }());
            m_frm->PlayerVideoProgress(m_frm->PlayerVideo);
            QCOMPARE(m_frm->Contador->Text(), start.addSecs(s).time().toString(QStringLiteral("HH:mm:ss")));
            QCOMPARE(m_frm->Calendario->date(), kDay);
            m_frm->BStop->click();
        }
        const qsizetype lines = std::count_if(s_playerLog.begin(), s_playerLog.end(), [&file](const QString &l) {
            return l.contains(file) && l.contains(QStringLiteral("outside the minutes of its name"));
        });
        QCOMPARE(lines, believed ? 0 : 1);
    }

    // The clock against the picture: pictures numbered from a first picture at 10:00:48.730, 25
    // a second; paused at ten moments, the clock shows the second of the picture shown.
    void clockShowsTheSecondOfThePicture()
    {
        const QDateTime first(kDay, QTime(10, 0, 48, 730));
        const QString file = QStringLiteral("0703121000a0703121001.avi");
        QCOMPARE(ts::test::MakeAvi(m_folder->filePath(file), {.frames = 300, .fps = 25, .width = 320, .height = 240,
                                                              .sound = false, .numbered = true, .start = first}),
                 QString());
        Play(10, 0);
        QVERIFY(m_frm->PlayerVideo->IsOpen());
        int equal = 0, behindBefore = 0;
        for (int moment = 0; moment < 10; ++moment) {
            // On to a moment further each time, at a different fraction of a second each time.
            const qint64 until = 5000000ll + moment * 10700000ll;
            QTRY_VERIFY_WITH_TIMEOUT(m_frm->PlayerVideo->Position100ns() >= until, 20000);
            m_frm->PlayerVideo->Pause();
            int n = -1;
            // The picture shown once the pause has settled is the one the position falls in.
            QTRY_VERIFY((n = NumberShown(*m_frm)) >= 0 && m_frm->PlayerVideo->PositionFrames() == n);
            m_frm->PlayerVideoProgress(m_frm->PlayerVideo);
            const QString picture = first.addMSecs(n * 40).time().toString(QStringLiteral("HH:mm:ss"));
            QCOMPARE(m_frm->Contador->Text(), picture);
            ++equal;
            // How the clock read before the milliseconds were kept: the start's whole second plus
            // the position's.
            const QDateTime whole(kDay, QTime(10, 0, 48));
            if (whole.addSecs(m_frm->PlayerVideo->Position100ns() / 10000000).time().toString(QStringLiteral("HH:mm:ss")) != picture)
                ++behindBefore;
            m_frm->PlayerVideo->Resume();
        }
        qInfo("clock against the picture at ten moments: %d equal (the whole-second clock: %d of them one behind)", equal,
              behindBefore);
    }
};

QTEST_MAIN(TestPlayerDates)
#include "test_player_dates.moc"
