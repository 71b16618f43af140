// Recording onto storage that stops answering: an ext4 file system on a loop device, frozen
// (FIFREEZE, as fsfreeze does) under the recording and thawed later. The window must say so in
// red within seconds and go on answering; the log says it once with its reason and, when the
// storage answers, how many seconds were not recorded; no file's picture clock runs on past the
// gap: the file ends at the stall and a new one begins when the storage answers.
#include "application.h"
#include "avicheck.h"
#include "dialogs.h"
#include "frmgravavideo.h"
#include "recorderwindow.h"
#include "sysutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace ts::forms;
using State = RecordingSession::State;
using ts::media::FileReport;

namespace {

constexpr int kRetryMs = 200;
constexpr GstClockTime kFrame = GST_SECOND / ts::media::kFrameRate;

// An ext4 file system in an image file, mounted through a loop device for one test.
struct LoopExt4 {
    QString where, error;
    bool mounted = false;
    ~LoopExt4()
    {
        if (mounted)
            ::umount2(QFile::encodeName(where).constData(), MNT_DETACH);
    }
    bool Make(const QString &image, const QString &at, const char *size)
    {
        where = at;
        auto run = [this](const QString &program, const QStringList &args) {
            QProcess p;
            p.start(program, args);
            if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                error = program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError()).trimmed() +
                        p.errorString();
                return false;
            }
            return true;
        };
        mounted = run(QStringLiteral("truncate"), {QStringLiteral("-s"), QString::fromLatin1(size), image}) &&
                  run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}) &&
                  run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, at});
        return mounted;
    }
};

// The file system under `path` frozen while it lives: writes wait, reads answer. A watchdog
// thread (owned, joined) thaws it after `limit` whatever happens, so that a main thread stuck in
// the file system (the fault under test) cannot keep it frozen for good.
class Freeze {
public:
    Freeze(const QString &path, std::chrono::seconds limit)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0 || ::ioctl(m_fd, FIFREEZE, 0) != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_frozen = true;
        m_watchdog = std::thread([this, limit]() {
            pthread_setname_np(pthread_self(), "test-thaw");
            std::unique_lock lock(m_mutex);
            m_cv.wait_for(lock, limit, [this] { return m_done; });
            ::ioctl(m_fd, FITHAW, 0);
        });
    }
    ~Freeze()
    {
        if (m_watchdog.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_cv.notify_all();
            m_watchdog.join();
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Frozen() const { return m_frozen; }
    QString error;

private:
    int m_fd = -1;
    bool m_frozen = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_watchdog;
};

// A file system mounted over `path` that never answers (a FUSE connection whose server takes no
// request): every look at the folder waits until the connection ends (Release, or a watchdog
// thread, owned and joined, after `limit`), and then fails.
class HangingMount {
public:
    HangingMount(const QString &path, std::chrono::seconds limit) : m_path(QFile::encodeName(path))
    {
        m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        const QByteArray options = "fd=" + QByteArray::number(m_fd) + ",rootmode=40000,user_id=0,group_id=0";
        if (m_fd < 0 || ::mount("hang", m_path.constData(), "fuse.hang", 0, options.constData()) != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
        m_watchdog = std::thread([this, limit]() {
            pthread_setname_np(pthread_self(), "test-unhang");
            std::unique_lock lock(m_mutex);
            m_cv.wait_for(lock, limit, [this] { return m_done; });
            End();
        });
    }
    ~HangingMount()
    {
        if (m_watchdog.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_cv.notify_all();
            m_watchdog.join();
        }
        End();
    }
    // The connection ends: the waiting looks fail, and the folder is the one underneath again.
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_cv.notify_all();
    }
    bool Mounted() const { return m_mounted; }
    QString error;

private:
    void End()
    {
        std::lock_guard lock(m_endMutex);
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
        m_mounted = false;
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }
    QByteArray m_path;
    int m_fd = -1;
    bool m_mounted = false;
    std::mutex m_mutex, m_endMutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_watchdog;
};

// The longest time the main thread's event loop did not turn, measured while it lives.
class LoopWatch {
public:
    LoopWatch()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            m_longest = qMax(m_longest, m_clock.restart());
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 LongestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

bool finishedName(const QString &name)
{
    return name.size() >= 25 && name.at(10) == u'a';
}

// The pictures of a file follow each other without a gap.
bool continuous(const FileReport &r)
{
    if (r.videoFrames == 0)
        return false;
    const qint64 expected = qint64((r.lastVideo - r.firstVideo + kFrame / 2) / kFrame) + 1;
    return expected == qint64(r.videoFrames);
}

} // namespace

class TestRecorderStall : public QObject {
    Q_OBJECT

    QDateTime clock;
    QTemporaryDir program, base;

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ts::media::FileFailure>();
        SetMessageBoxHook([](const QString &, const QString &, unsigned) { return int(IDOK); });
        ts::SetNowFunction([this]() { return clock; });
    }

    // The storage freezes for a while under the recording, then answers again.
    void frozenStorageEndsTheFileAndResumes()
    {
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        const QString rec = base.filePath(QStringLiteral("rec")), backup = base.filePath(QStringLiteral("backup"));
        QVERIFY(QDir().mkpath(rec) && QDir().mkpath(backup));
        LoopExt4 disk;
        if (!disk.Make(base.filePath(QStringLiteral("disk.img")), rec, "128M"))
            QSKIP(qPrintable(QStringLiteral("an ext4 loop mount is not possible here: ") + disk.error));

        SessionLog log;
        auto w = MakeRecordingWindow(program.path(), rec, backup, kRetryMs);
        QVERIFY(w->PlayerVideo->IsOpen());
        w->BAtivarClick();
        QVERIFY(w->bGravando);
        QTRY_VERIFY_WITH_TIMEOUT(w->GravaVideo->CurrentFileFrames() > 30, 10000);

        std::optional<LoopWatch> loop;
        loop.emplace();
        qint64 longestFrozen = 0;
        {
            Freeze freeze(rec, std::chrono::seconds(40)); // thawed at the end of this block
            if (!freeze.Frozen())
                QSKIP(qPrintable(QStringLiteral("freezing a file system is not possible here: ") + freeze.error));
            QElapsedTimer frozen;
            frozen.start();
            const quint64 producedAtFreeze = w->PlayerVideo->FramesProduced();
            // A file change while the storage stops answering: the next file cannot be created,
            // and the window does not wait for it.
            clock = clock.addSecs(60);
            w->TimerRecordTimer();
            // Noticed within seconds: red, with the reason, in the window and the tray.
            QTRY_COMPARE_WITH_TIMEOUT(w->Session->CurrentState(), State::Interrupted, 15000);
            // In the window's language, whole.
            QCOMPARE(w->LabelDispositivo->Caption(),
                     QStringLiteral("Test Pattern - Desconectado (a pasta de gravação não responde)"));
            QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
            QCOMPARE(ts::tray::Current(1).tip, QStringLiteral("Tevra Sentrav Vídeo 2010 - Gravação interrompida"));
            qInfo("stall noticed after %lld ms", qint64(frozen.elapsed()));
            // The capture does not wait for the disk: the preview goes on.
            QTRY_VERIFY(w->PlayerVideo->FramesProduced() > producedAtFreeze + 30);
            // The elapsed time stands while nothing is written.
            const QString elapsed = w->LTempo->Text();
            QTest::qWait(2200);
            QCOMPARE(w->LTempo->Text(), elapsed);
            // Retries and rotations while frozen touch nothing and say nothing more.
            clock = clock.addSecs(60);
            w->TimerRecordTimer();
            QTest::qWait(6 * kRetryMs);
            QCOMPARE(w->Session->CurrentState(), State::Interrupted);
            QCOMPARE(log.warnings.size(), 1);
            // Said once, with its reason: by the file change that could not create the next
            // file (the interruption that follows is the same fault).
            QVERIFY2(log.warnings[0].startsWith(RecordingSession::NoAnswerReason()),
                     qPrintable(log.warnings.join(u'\n')));
            while (frozen.elapsed() < 8000)
                QTest::qWait(100);
            longestFrozen = loop->LongestMs();
        }
        // The storage answers: a new file begins, and the log says how much was not recorded.
        QTRY_COMPARE_WITH_TIMEOUT(w->Session->CurrentState(), State::Recording, 15000);
        QCOMPARE(w->LabelDispositivo->Caption(), QStringLiteral("Test Pattern - Conectado"));
        const QStringList resumed = log.infos.filter(QStringLiteral("s of picture were not recorded"));
        QCOMPARE(resumed.size(), 1);
        const QRegularExpressionMatch lost = QRegularExpression(QStringLiteral("; (\\d+) s of picture")).match(resumed[0]);
        QVERIFY2(lost.hasMatch(), qPrintable(resumed[0]));
        const int lostSeconds = lost.captured(1).toInt();
        QVERIFY2(lostSeconds >= 4, qPrintable(resumed[0])); // at least the frozen time after the notice
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 30);
        QTRY_VERIFY_WITH_TIMEOUT(w->LTempo->Text() > QStringLiteral("00:00:04"), 5000); // counts again
        qInfo("main thread's longest pause while frozen: %lld ms; %d s not recorded", longestFrozen, lostSeconds);
        // Far below the freeze (a window that waited for the disk stood still until the thaw).
        QVERIFY2(longestFrozen < 4000, qPrintable(QString::number(longestFrozen)));

        clock = clock.addSecs(60);
        w->BAtivarClick();
        QVERIFY(!w->bGravando);
        // What the opener created while nobody waited for it any more is gone again.
        QTRY_COMPARE(QDir(rec).entryList({QStringLiteral("*.avi")}, QDir::Files).size(), 2);
        w->Session->WaitForFiles();
        QCOMPARE(log.warnings.size(), 1);
        // Stopped, the capture is off: the device is not shown as connected.
        QCOMPARE(w->LabelDispositivo->Caption(), QStringLiteral("Test Pattern - Desconectado"));

        // Two files, each whole and named, each without a gap inside; between them lies the gap.
        const QStringList names = QDir(rec).entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Name);
        QCOMPARE(names.size(), 2);
        for (const QString &n : names) {
            QVERIFY2(finishedName(n), qPrintable(n));
            const AviInfo info = ProbeAvi(rec + u'/' + n);
            QVERIFY2(info.readable && info.hasVideo && info.video.frames > 30, qPrintable(n + info.error));
        }
        const QList<FileReport> reports = w->GravaVideo->FinishedFiles();
        QVERIFY(reports.size() >= 2);
        const FileReport &stalled = reports[reports.size() - 2], &next = reports.last();
        QVERIFY(stalled.complete && next.complete);
        QCOMPARE(stalled.failure, ts::media::FileFailure::Stalled);
        QVERIFY2(continuous(stalled) && continuous(next), "a gap inside a file");
        const double gap = double(next.firstVideo - stalled.lastVideo) / GST_SECOND;
        QVERIFY2(gap >= lostSeconds - 1 && gap <= lostSeconds + 2,
                 qPrintable(QStringLiteral("gap %1 s, logged %2 s").arg(gap).arg(lostSeconds)));
        // Each file's length in the container is what its pictures cover.
        for (const FileReport &r : {stalled, next}) {
            const QString n = names.filter(QFileInfo(r.fileName).completeBaseName().left(10)).value(0);
            const AviInfo info = ProbeAvi(rec + u'/' + (n.isEmpty() ? QFileInfo(r.fileName).fileName() : n));
            QCOMPARE(info.video.frames, qint64(r.videoFrames));
        }
    }

    // The recording folder stops answering altogether (a hung share: even a look at it waits):
    // the window goes on answering and says so, a file change goes on in the file being written,
    // and once the folder answers the next file begins.
    void hungFolderKeepsTheWindowAnswering()
    {
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        const QString rec = base.filePath(QStringLiteral("hung-rec")), backup = base.filePath(QStringLiteral("hung-backup"));
        QVERIFY(QDir().mkpath(rec) && QDir().mkpath(backup));
        SessionLog log;
        auto w = MakeRecordingWindow(program.path(), rec, backup, kRetryMs);
        w->BAtivarClick();
        QVERIFY(w->bGravando);
        QTRY_VERIFY_WITH_TIMEOUT(w->GravaVideo->CurrentFileFrames() > 30, 10000);
        const QString first = w->Session->CurrentFile();

        std::optional<LoopWatch> loop;
        loop.emplace();
        qint64 longest = 0;
        {
            HangingMount hung(rec, std::chrono::seconds(40));
            if (!hung.Mounted())
                QSKIP(qPrintable(QStringLiteral("a FUSE mount is not possible here: ") + hung.error));
            // Said within seconds, in red; the picture is still written.
            QTRY_VERIFY_WITH_TIMEOUT(w->Session->FolderNotAnswering(), 5000);
            QTRY_COMPARE(w->LabelDispositivo->Caption(),
                         QStringLiteral("Test Pattern - Conectado (a pasta de gravação não responde)"));
            QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
            // A file change cannot create the next file: the file being written goes on.
            clock = clock.addSecs(60);
            w->TimerRecordTimer();
            const quint64 frames = w->GravaVideo->CurrentFileFrames();
            QTest::qWait(1000);
            QCOMPARE(w->Session->CurrentState(), State::Recording);
            QCOMPARE(w->Session->CurrentFile(), first);
            QVERIFY(w->GravaVideo->CurrentFileFrames() > frames + 10);
            longest = loop->LongestMs();
            hung.Release();
        }
        // The folder answers again: the next file begins there.
        QTRY_VERIFY_WITH_TIMEOUT(w->Session->CurrentFile() != first, 10000);
        QTRY_COMPARE(w->LabelDispositivo->Caption(), QStringLiteral("Test Pattern - Conectado"));
        qInfo("main thread's longest pause while the folder hung: %lld ms", longest);
        // Far below the hang (a window that waited for the folder stood still until it ended).
        QVERIFY2(longest < 4000, qPrintable(QString::number(longest)));
        QCOMPARE(log.warnings.size(), 1);
        QVERIFY2(log.warnings[0].startsWith(RecordingSession::NoAnswerReason()), qPrintable(log.warnings.join(u'\n')));
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        clock = clock.addSecs(60);
        w->BAtivarClick();
        w->Session->WaitForFiles();
        const QStringList names = QDir(rec).entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Name);
        QCOMPARE(names.size(), 2);
        for (const QString &n : names) {
            QVERIFY2(finishedName(n), qPrintable(n));
            const AviInfo info = ProbeAvi(rec + u'/' + n);
            QVERIFY2(info.readable && info.hasVideo && info.video.frames > 10, qPrintable(n + info.error));
        }
    }
};

QTEST_MAIN(TestRecorderStall)
#include "test_recorder_stall.moc"
