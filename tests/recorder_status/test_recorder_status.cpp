// Retention sweep and status display of the recorder's window, against real files and folders
// with the clock standing where each case needs it.
#include "immutable.h"
#include "dialogs.h"
#include "frmgravavideo.h"
#include "status.h"
#include "sweep.h"
#include "sysutils.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ts::forms;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// Every case starts from this fixed wall-clock time, set again by init(), so file ages such as "30
// days" are counted from the same instant in every run.
const QDateTime kAgora(QDate(2012, 3, 31), QTime(10, 0, 0));

void standAt(const QDateTime &t)
{
    // The wall-clock source now returns t on every call until it is set again; cleanup() clears it
    // with an empty function.
    ts::SetNowFunction([t]() { return t; });
}

void steadyAt(milliseconds t)
{
    // Makes the monotonic clock read t on every call; the elapsed-time display is computed from
    // this clock, not from the wall clock.
    SetSteadyNowFunction([t]() { return t; });
}

// Creates a file (or, for a name ending in "/", a folder) last written at `when`.
void place(const QString &path, const QDateTime &when)
{
    // A name ending in "/" becomes a folder, created with any missing parents; any other name
    // becomes a small non-empty file, overwritten if it exists.
    if (path.endsWith(u'/')) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }
    // cleanPath drops the trailing "/" of a folder name before the time is stamped, and encodeName
    // gives the local 8-bit form that utimensat needs.
    const QByteArray p = QFile::encodeName(QDir::cleanPath(path));
    timespec ts[2];
    // Access and modification times both get whole seconds of `when` with zero nanoseconds, so a
    // file placed exactly 30 days back sits exactly on the limit rather than a fraction of a
    // second off it.
    ts[0].tv_sec = ts[1].tv_sec = when.toSecsSinceEpoch();
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    // Flags 0 follow symbolic links, so stamping a path through a link dates the file it points
    // to.
    QVERIFY(utimensat(AT_FDCWD, p.constData(), ts, 0) == 0);
}


} // namespace

// The captured message-box texts, the program folder that is handed to the window and may hold its
// ini, and the work folder holding rec/, backup/ and files outside both are shared by every case.
class TestRecorderStatus : public QObject {
    Q_OBJECT

    QStringList boxes;
    // Passed to the window's constructor; startUpAndTheDailyTimerSweep writes its ini here, and
    // init() removes that ini again.
    QTemporaryDir program;
    // Emptied and rebuilt by init() before each case, so no file from one case reaches the next.
    QTemporaryDir trabalho;

    // With no name this returns the folder path with a trailing "/", which
    // missingFolderAndTrailingSeparatorAreHandled relies on.
    QString rec(const QString &name = {}) const { return trabalho.filePath("rec/" + name); }

    // Builds a window on the program folder with the recording folder (trailing separator
    // removed), the backup folder and a 30-day period; cases then change only what they test.
    std::unique_ptr<TfrmGravaVideo> frm()
    {
        auto w = std::make_unique<TfrmGravaVideo>(program.path());
        w->sLocalSalvar = QDir::cleanPath(rec());
        w->sLocalBackup = trabalho.filePath("backup");
        w->iDiasGravar = 30;
        return w;
    }

private slots:
    void initTestCase()
    {
        // Every message box is answered with OK at once and its text recorded, so nothing blocks,
        // and cleanup() can require that none were shown.
        SetMessageBoxHook([this](const QString &t, const QString &, unsigned) {
            boxes.append(t);
            return int(IDOK);
        });
    }
    void init()
    {
        boxes.clear();
        // removeRecursively deletes the work folder itself as well, so the mkpath calls below
        // rebuild rec/ and backup/ inside it.
        QVERIFY(QDir(trabalho.path()).removeRecursively());
        QVERIFY(QDir().mkpath(rec()));
        QVERIFY(QDir().mkpath(trabalho.filePath("backup")));
        // A leftover ini from an earlier case would change the settings a new window reads when it
        // is constructed.
        QFile::remove(program.filePath("TevraSentravVideo.ini"));
        standAt(kAgora);
    }
    void cleanup()
    {
        // Both clocks are cleared after every case, so a clock a case moved is never carried into
        // the next one.
        ts::SetNowFunction({});
        SetSteadyNowFunction({});
        QVERIFY(boxes.isEmpty()); // neither the sweep nor the display ever reports
    }

    // --- retention sweep

    void sweepKeepsWhatIsYoungerThanThePeriodByTime()
    {
        // One entry of the recording folder: its name, its last-write time, and whether it must
        // survive the sweep.
        struct Entry {
            const char *name;
            QDateTime written;
            bool stays;
        };
        // Exactly on the limit counts as old: 0103121000a0103121011.avi, at d30, is deleted, while
        // the entry one minute younger stays.
        const QDateTime d30 = kAgora.addDays(-30);
        // As the table shows, any non-hidden or hidden file whose name ends in .avi in any letter
        // case is swept once old enough, whatever the rest of its name; other extensions and
        // folders are left.
        const Entry entries[] = {
            {"2902121100a2902121110.avi", kAgora.addDays(-29).addSecs(-23 * 3600), true},
            {"0103121000a0103121010.avi", kAgora.addDays(-30).addSecs(60), true},
            {"0103121000a0103121011.avi", d30, false},            // exactly 30 days: goes
            {"2902121000a2902121010.avi", kAgora.addDays(-31), false},
            {"2902121020.avi", kAgora.addDays(-31), false},       // start-only name
            {"0103120900A0103120910.AVI", kAgora.addDays(-31), false}, // upper case
            {"clip.Avi", kAgora.addDays(-31), false},             // not a recording, still swept
            {".oculto.avi", kAgora.addDays(-31), false},          // hidden
            {"notas.txt", kAgora.addDays(-31), true},
            {"velho.avi.bak", kAgora.addDays(-31), true},
            {"x.avi/", kAgora.addDays(-31), true},                // folders never go
            {"sub/", kAgora.addDays(-31), true},
            {"novo.avi", kAgora.addSecs(-60), true},
        };
        for (const Entry &e : entries)
            place(rec(e.name), e.written);
        // Only the top level of the recording folder is searched; this old recording inside sub/
        // must survive.
        place(rec("sub/dentro.avi"), kAgora.addDays(-31)); // sub-folders are not searched
        // The backup folder is a separate folder the sweep never touches, even though this file is
        // as old as the swept ones.
        place(trabalho.filePath("backup/2902121000a2902121010.avi"), kAgora.addDays(-31));
        place(trabalho.filePath("fora.avi"), kAgora.addDays(-31));
        // A link is removed as a name; what it points to, outside the folder, stays.
        QVERIFY(QFile::link(trabalho.filePath("fora.avi"), rec("link.avi")));
        // A link to a folder counts as the folder.
        place(trabalho.filePath("pasta/"), kAgora.addDays(-31));
        // The folder is dated 31 days back before the link is made, so only its being a folder
        // keeps pasta.avi.
        QVERIFY(QFile::link(trabalho.filePath("pasta"), rec("pasta.avi")));

        // The deletions run on a worker, so every check below first waits for the sweep to finish.
        auto w = frm();
        w->ApagarArquivosAntigos();
        w->WaitForSweep();

        for (const Entry &e : entries)
            QVERIFY2(QFileInfo::exists(rec(e.name)) == e.stays, e.name);
        QVERIFY(QFileInfo::exists(rec("sub/dentro.avi")));
        QVERIFY(QFileInfo::exists(trabalho.filePath("backup/2902121000a2902121010.avi")));
        QVERIFY(QFileInfo::exists(trabalho.filePath("fora.avi")));
        // The link's name is gone from the folder, while the file it pointed to (checked above) is
        // still there.
        QVERIFY(!QFileInfo(rec("link.avi")).isSymLink());
        QVERIFY(QFileInfo(rec("pasta.avi")).isSymLink());
    }

    void sweepLeavesFilesItCannotDeleteAndGoesOn()
    {
        // Forty days is past the 30-day period, so all three files are due to be swept.
        const QDateTime old = kAgora.addDays(-40);
        place(rec("somenteleitura.avi"), old);
        place(rec("preso.avi"), old);
        place(rec("outro.avi"), old);
        // Read-only permission bits do not protect a name on this platform: the file goes
        // like any other recording past its period.
        QVERIFY(QFile::setPermissions(rec("somenteleitura.avi"), QFile::ReadOwner | QFile::ReadGroup));

        // setImmutable reports whether the mark could be set; it needs privileges and file-system
        // support. When set, only that file resists deletion, and the sweep still removes the
        // other two.
        if (setImmutable(rec("preso.avi"), true)) {
            auto w = frm();
            w->ApagarArquivosAntigos();
            w->WaitForSweep();
            // The mark is cleared before the checks, so a failing check still leaves a file that
            // QTemporaryDir and init() can delete.
            setImmutable(rec("preso.avi"), false);
            QVERIFY(QFileInfo::exists(rec("preso.avi")));
            QVERIFY(!QFileInfo::exists(rec("outro.avi")));
            QVERIFY(!QFileInfo::exists(rec("somenteleitura.avi")));
        } else if (geteuid() != 0) {
            // Without the immutable mark: a folder we may not write keeps every name.
            QVERIFY(QFile::setPermissions(rec(), QFile::ReadOwner | QFile::ExeOwner));
            // Here every deletion fails, and the sweep must end quietly with no message box and
            // with both files present.
            auto w = frm();
            w->ApagarArquivosAntigos();
            w->WaitForSweep();
            // Write permission comes back before the checks, so the folder can still be cleared
            // afterwards.
            QFile::setPermissions(rec(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QVERIFY(QFileInfo::exists(rec("preso.avi")));
            QVERIFY(QFileInfo::exists(rec("outro.avi")));
        } else {
            // Root ignores folder permissions, so without the immutable mark no file here can be
            // made undeletable.
            QSKIP("root on a file system without the immutable mark: no undeletable file possible");
        }
    }

    // An empty recording folder must sweep nothing: neither the current directory nor the program
    // folder, though both hold a 40-day-old recording.
    void noRecordingFolderSweepsNothingAnywhere()
    {
        const QString antes = QDir::currentPath();
        // With the current directory set to rec, an empty path taken as "." would reach velho.avi.
        QVERIFY(QDir::setCurrent(rec()));
        place(rec("velho.avi"), kAgora.addDays(-40));
        place(program.filePath("velho.avi"), kAgora.addDays(-40));
        auto w = frm();
        w->sLocalSalvar.clear();
        w->ApagarArquivosAntigos();
        w->WaitForSweep();
        // The current directory is restored before any check, so a failing check cannot leave
        // later cases resolving paths from rec.
        QDir::setCurrent(antes);
        QVERIFY(QFileInfo::exists(rec("velho.avi")));
        QVERIFY(QFileInfo::exists(program.filePath("velho.avi")));
    }

    // A folder that does not exist must not stop a later sweep, and a folder path with a trailing
    // "/" must still match the files inside it; one wait covers both calls.
    void missingFolderAndTrailingSeparatorAreHandled()
    {
        place(rec("velho.avi"), kAgora.addDays(-40));
        auto w = frm();
        w->sLocalSalvar = rec("nao-existe");
        w->ApagarArquivosAntigos();
        w->sLocalSalvar = rec(); // ends with "/"
        w->ApagarArquivosAntigos();
        w->WaitForSweep();
        QVERIFY(!QFileInfo::exists(rec("velho.avi")));
    }

    // Periods of zero or below fall back to 30 days; very large periods give an invalid limit,
    // which the sweep takes as nothing being old enough.
    void retentionLimit_data()
    {
        QTest::addColumn<int>("dias");
        QTest::addColumn<QDateTime>("limite"); // invalid: nothing is ever old enough
        QTest::newRow("typo 0 is the default") << 0 << kAgora.addDays(-30);
        QTest::newRow("typo -30 is the default") << -30 << kAgora.addDays(-30);
        QTest::newRow("lowest int") << std::numeric_limits<int>::min() << kAgora.addDays(-30);
        QTest::newRow("one day") << 1 << kAgora.addDays(-1);
        QTest::newRow("thirty") << 30 << kAgora.addDays(-30);
        QTest::newRow("a thousand years") << 365250 << kAgora.addDays(-365250);
        QTest::newRow("1500000000") << 1500000000 << QDateTime();
        QTest::newRow("highest int") << std::numeric_limits<int>::max() << QDateTime();
    }
    void retentionLimit()
    {
        QFETCH(int, dias);
        QFETCH(QDateTime, limite);
        // The limit is now minus the period in days, e.g. 1 day from 2012-03-31 10:00 gives
        // 2012-03-30 10:00.
        const QDateTime r = RetentionLimit(kAgora, dias);
        QCOMPARE(r.isValid(), limite.isValid());
        if (limite.isValid())
            QCOMPARE(r, limite);
    }

    // The lists name the survivors in name order: 30 days keeps the 29-day, 25-hour and 2-second
    // files; 1 day keeps only the 2-second one; an invalid limit keeps all six.
    void retentionPeriodOnRealFiles_data()
    {
        QTest::addColumn<int>("dias");
        QTest::addColumn<QStringList>("ficam");
        const QStringList todos{"1901.avi", "1970.avi", "29-dias.avi", "31-dias.avi",
                                "em-gravacao.avi", "ontem.avi"};
        const QStringList trinta{"29-dias.avi", "em-gravacao.avi", "ontem.avi"};
        QTest::newRow("0") << 0 << trinta;
        QTest::newRow("-30") << -30 << trinta;
        QTest::newRow("1") << 1 << QStringList{"em-gravacao.avi"};
        QTest::newRow("1500000000") << 1500000000 << todos;
        QTest::newRow("2147483647") << std::numeric_limits<int>::max() << todos;
    }
    void retentionPeriodOnRealFiles()
    {
        QFETCH(int, dias);
        QFETCH(QStringList, ficam);
        place(rec("em-gravacao.avi"), kAgora.addSecs(-2));
        place(rec("ontem.avi"), kAgora.addSecs(-25 * 3600));
        place(rec("29-dias.avi"), kAgora.addDays(-29));
        place(rec("31-dias.avi"), kAgora.addDays(-31));
        // Files from 1970 and from late 1901 (the lowest 32-bit second) must still be seen as old
        // under any valid limit.
        place(rec("1970.avi"), QDateTime::fromSecsSinceEpoch(0));
        place(rec("1901.avi"), QDateTime::fromSecsSinceEpoch(std::numeric_limits<qint32>::min()));
        auto w = frm();
        w->iDiasGravar = dias;
        w->ApagarArquivosAntigos();
        w->WaitForSweep();
        // Only plain files, sorted by name, so the list compares directly with the table: digits
        // sort before "e" and "o".
        QCOMPARE(QDir(rec()).entryList(QDir::Files, QDir::Name), ficam);
    }

    // The worker looks at each file again before deleting it: one written since it was chosen
    // (a new recording under an old name) stays.
    void fileWrittenAfterTheChoiceStays()
    {
        place(rec("velho.avi"), kAgora.addDays(-40));
        place(rec("outro.avi"), kAgora.addDays(-40));
        const QDateTime limite = RetentionLimit(kAgora, 30);
        // ListOldAvis chooses the names older than the limit; both files qualify here.
        const std::vector<std::string> escolhidos = ListOldAvis(rec(), limite);
        QCOMPARE(escolhidos.size(), size_t(2));
        // Rewritten one second before now, velho.avi is younger than the limit when the worker
        // reaches it, though it was chosen as old.
        place(rec("velho.avi"), kAgora.addSecs(-1));
        SweepDeleter apagador;
        apagador.Queue(rec(), escolhidos, limite);
        // WaitIdle blocks until every queued name has been handled.
        apagador.WaitIdle();
        // Queuing the same names again: velho.avi is still young and kept again, while outro.avi
        // no longer exists.
        apagador.Queue(rec(), escolhidos, limite); // a later sweep's names: one is gone
        apagador.WaitIdle();
        QVERIFY(QFileInfo::exists(rec("velho.avi")));
        QVERIFY(!QFileInfo::exists(rec("outro.avi")));
        // Result() adds up over both runs: outro.avi deleted once; velho.avi kept twice; the
        // already-missing name counts in neither.
        QCOMPARE(apagador.Result().deleted, 1);
        QCOMPARE(apagador.Result().kept, 2);
    }

    // Each deletion is in the log with the file's name and date; a folder named by a relative
    // path (it depends on where the program was started) is never swept.
    void sweepLogsEachDeletionAndNeverARelativeFolder()
    {
        place(rec("velho.avi"), kAgora.addDays(-40));
        place(rec("outro.avi"), kAgora.addDays(-40));
        // Time format the log line must show for the file's last write.
        const QString day = kAgora.addDays(-40).toString("yyyy-MM-dd hh:mm:ss");
        auto w = frm();
        // ignoreMessage also makes the case fail if the expected message never comes, so each
        // deletion must log its full path under /rec/ and its date.
        for (const char *expected : {"velho.avi", "outro.avi"})
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^retention: deleted .*/rec/%1 last written %2$")
                                                                   .arg(QLatin1String(expected), day)));
        w->ApagarArquivosAntigos();
        w->WaitForSweep();
        QVERIFY(QDir(rec()).isEmpty());

        place(rec("velho.avi"), kAgora.addDays(-40));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(trabalho.path()));
        // Relative to the work folder, "rec" names the very folder holding velho.avi, yet the
        // sweep must skip it with a warning.
        w->sLocalSalvar = QStringLiteral("rec");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^retention sweep skipped: .* not an absolute path$"));
        w->ApagarArquivosAntigos();
        w->WaitForSweep();
        // Restored before the check, so later cases do not depend on the work folder being
        // current.
        QDir::setCurrent(before);
        QVERIFY(QFileInfo::exists(rec("velho.avi")));
    }

    void startUpAndTheDailyTimerSweep()
    {
        QFile ini(program.filePath("TevraSentravVideo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The window reads its period and recording folder from this section when it is
        // constructed.
        ini.write("[Configuracao]\niDiasGravar=30\nsLocalSalvar=" + QFile::encodeName(rec()) + "\n");
        ini.close();
        // Exactly 30 days old, which is on the limit and therefore deleted.
        place(rec("velho.avi"), kAgora.addDays(-30));
        TfrmGravaVideo w(program.path());
        // 86400000 ms is 24 hours: the daily sweep timer is already running once construction
        // returns.
        QCOMPARE(w.TimerMataArquivos->interval(), 86400000);
        QVERIFY(w.TimerMataArquivos->isActive());
        // Create() sweeps once at start-up; this removes velho.avi before any timer tick.
        w.Create();
        w.WaitForSweep();
        QVERIFY(!QFileInfo::exists(rec("velho.avi")));

        place(rec("velho.avi"), kAgora.addDays(-30));
        // With a 1 ms interval the timer fires almost at once; QTRY_VERIFY runs the event loop,
        // retrying until the file is gone or the wait times out.
        w.TimerMataArquivos->SetInterval(1);
        QTRY_VERIFY(!QFileInfo::exists(rec("velho.avi")));
    }

    void sweepAt235959WhileRecordingOncePerDay()
    {
        auto w = frm();
        w->sLocalSalvar = rec();
        // The 23:59:59 sweep happens only while recording.
        w->bGravando = true;
        const auto longAgo = [this]() { place(rec("velho.avi"), kAgora.addDays(-60)); };

        longAgo();
        standAt(QDateTime(QDate(2012, 3, 31), QTime(23, 59, 58, 900)));
        // At 23:59:58.900 the second is not yet 23:59:59, so nothing is swept.
        w->TimerAtualizaInformacaoTimer();
        QVERIFY(QFileInfo::exists(rec("velho.avi")));
        standAt(QDateTime(QDate(2012, 3, 31), QTime(23, 59, 59, 100)));
        w->TimerAtualizaInformacaoTimer();
        w->WaitForSweep();
        QVERIFY(!QFileInfo::exists(rec("velho.avi")));
        // The flag records that today's sweep is done; a second tick in the same second sees it
        // set and skips.
        QVERIFY(w->bVarreduraFeita);

        longAgo(); // later ticks of the same second and day do not sweep again
        standAt(QDateTime(QDate(2012, 3, 31), QTime(23, 59, 59, 600)));
        w->TimerAtualizaInformacaoTimer();
        w->WaitForSweep();
        QVERIFY(QFileInfo::exists(rec("velho.avi")));

        // Not recording at 23:59:59 of the next day: no sweep, but the flag is armed again.
        w->bGravando = false;
        standAt(QDateTime(QDate(2012, 4, 1), QTime(23, 59, 59, 100)));
        // A tick at 23:59:59 without recording sweeps nothing but clears the flag, so the next
        // recording tick that day can sweep.
        w->TimerAtualizaInformacaoTimer();
        QVERIFY(QFileInfo::exists(rec("velho.avi")));
        QVERIFY(!w->bVarreduraFeita);

        w->bGravando = true;
        standAt(QDateTime(QDate(2012, 4, 1), QTime(23, 59, 59, 400)));
        w->TimerAtualizaInformacaoTimer();
        w->WaitForSweep();
        QVERIFY(!QFileInfo::exists(rec("velho.avi")));
        w->bGravando = false;
    }

    // --- elapsed time

    void idleShowsZeroAndResets()
    {
        // Not recording, a tick resets days, accumulated time and both labels to zero.
        auto w = frm();
        w->iDias = 5;
        w->dtTempoAcumulado = 3h;
        w->LTempo->SetText("12:00:00");
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->LTempo->Text(), QString("00:00:00"));
        QCOMPARE(w->LDias->Text(), QString("00"));
        QCOMPARE(w->iDias, 0);
        QCOMPARE(w->dtTempoAcumulado, 0ms);
    }

    void elapsedTime_data()
    {
        QTest::addColumn<qint64>("inicioMs");    // monotonic time the running file began
        QTest::addColumn<qint64>("acumuladoMs"); // finished files
        QTest::addColumn<int>("dias");
        QTest::addColumn<qint64>("agoraMs");     // monotonic time of the tick
        QTest::addColumn<QString>("tempo");
        QTest::addColumn<QString>("diasTexto");
        QTest::addColumn<qint64>("segmentoMs");

        // Milliseconds in an hour, used to place segment starts and ticks.
        const qint64 h = 3600000;
        // The shown time is the finished files plus the running one, with milliseconds dropped:
        // 3723999 ms is 1 h 2 min 3.999 s, shown as 01:02:03.
        QTest::newRow("01:02:03") << 9 * h << qint64(0) << 0 << 9 * h + 3723999 << "01:02:03" << "00"
                                  << qint64(3723999);
        // 40 min of finished files plus 22 min 3 s of the running file gives 62 min 3 s, shown as
        // 01:02:03.
        QTest::newRow("finished files plus the running one")
            << 10 * h << qint64(40 * 60000) << 0 << 10 * h + 22 * 60000 + 3000 << "01:02:03" << "00"
            << qint64(22 * 60000 + 3000);
        // One day already counted shows as "01" beside the hour of the running file.
        QTest::newRow("second day") << 8 * h << qint64(0) << 1 << 9 * h << "01:00:00" << "01" << qint64(h);
        QTest::newRow("100 days show their first two digits")
            << 8 * h << qint64(0) << 100 << 8 * h + 1000 << "00:00:01" << "10" << qint64(1000);
        // The tick lies 20 ms before the segment's start, so the segment counts 0 and only the 5 s
        // of finished files shows.
        QTest::newRow("a tick before the file's start counts nothing")
            << 8 * h << qint64(5000) << 0 << 8 * h - 20 << "00:00:05" << "00" << qint64(0);
    }
    void elapsedTime()
    {
        QFETCH(qint64, inicioMs);
        QFETCH(qint64, acumuladoMs);
        QFETCH(int, dias);
        QFETCH(qint64, agoraMs);
        auto w = frm();
        w->bGravando = true;
        // The start and the tick are both read on the monotonic clock, so the segment is their
        // difference.
        w->dtInicioSegmento = milliseconds(inicioMs);
        w->dtTempoAcumulado = milliseconds(acumuladoMs);
        w->iDias = dias;
        steadyAt(milliseconds(agoraMs));
        w->TimerAtualizaInformacaoTimer();
        QTEST(w->LTempo->Text(), "tempo");
        QTEST(w->LDias->Text(), "diasTexto");
        // dtTempoSegmento keeps the running file's length as this tick computed it.
        QTEST(qint64(w->dtTempoSegmento.count()), "segmentoMs");
        w->bGravando = false;
    }

    // The time of day jumps (daylight saving ends, the clock is set back or forward by hand)
    // while a recording runs: the elapsed time follows the monotonic clock alone, through the
    // real start and rotation of a recording.
    void elapsedTimeIgnoresTheTimeOfDay()
    {
        auto w = frm();
        steadyAt(1000h);
        standAt(QDateTime(QDate(2012, 10, 28), QTime(2, 58, 0)));
        w->bGravando = true;
        // SteadyNow() returns the value set just above, 1000 h, as the start.
        w->dtInicioSegmento = SteadyNow();
        // Three minutes later by the monotonic clock, an hour earlier by the time of day.
        steadyAt(1000h + 3min);
        standAt(QDateTime(QDate(2012, 10, 28), QTime(2, 1, 0)));
        w->TimerAtualizaInformacaoTimer();
        // 1000 h + 3 min minus 1000 h is 3 minutes, whatever the wall clock now reads.
        QCOMPARE(w->LTempo->Text(), QString("00:03:00"));
        QCOMPARE(w->LDias->Text(), QString("00"));
        // The clock set forward by a day: still the monotonic minutes.
        steadyAt(1000h + 4min);
        standAt(QDateTime(QDate(2012, 10, 29), QTime(2, 2, 0)));
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->LTempo->Text(), QString("00:04:00"));
        QCOMPARE(w->LDias->Text(), QString("00"));
        w->bGravando = false;
    }

    void turnOverAfterAFullDay()
    {
        auto w = frm();
        w->bGravando = true;
        w->dtInicioSegmento = 0ms;
        steadyAt(24h - 1200ms);
        // 86398.8 s since the start is shown as 23:59:58, with no day counted yet.
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->LTempo->Text(), QString("23:59:58"));
        QCOMPARE(w->LDias->Text(), QString("00"));

        steadyAt(24h - 950ms);
        // 86399.05 s reaches 23:59:59: the day is counted, the accumulated time is zeroed, and the
        // segment restarts at this tick.
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->LTempo->Text(), QString("23:59:59")); // still shown on the turning tick
        QCOMPARE(w->LDias->Text(), QString("01"));
        QCOMPARE(w->iDias, 1);
        QCOMPARE(w->dtTempoAcumulado, 0ms);
        QCOMPARE(w->dtInicioSegmento, 24h - 950ms);
        // A file change before the next tick adds nothing of the day just counted.
        QCOMPARE(w->dtTempoSegmento, 0ms);

        steadyAt(24h - 700ms);
        // 250 ms after the restarted segment's start, shown as 00:00:00.
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->LTempo->Text(), QString("00:00:00"));
        steadyAt(24h + 2100ms);
        // 3.05 s after the restart, shown as 00:00:03, while the day counted earlier stays "01".
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->LTempo->Text(), QString("00:00:03"));
        QCOMPARE(w->LDias->Text(), QString("01"));
        w->bGravando = false;
    }

    void dayIsCountedWhenTheSecond235959WasMissed()
    {
        // Files of 10 minutes: 23:50 of finished files, and the main thread was busy through
        // the second at which the sum read 23:59:59.
        auto w = frm();
        w->bGravando = true;
        w->dtInicioSegmento = 10h;
        w->dtTempoAcumulado = 23h + 50min;
        // 23 h 50 min finished plus 10 min 0.4 s running is past 24 hours at this first tick, so
        // the day is counted even though no tick read 23:59:59.
        steadyAt(10h + 10min + 400ms);
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->iDias, 1);
        QCOMPARE(w->LDias->Text(), QString("01"));
        QCOMPARE(w->dtTempoAcumulado, 0ms);
        w->bGravando = false;
    }

    // --- disk figures

    void diskFigures_data()
    {
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("livre");
        QTest::addColumn<int>("totalMB");
        QTest::addColumn<int>("livreMB");
        QTest::addColumn<int>("ocupadoMB");
        QTest::addColumn<int>("percentual");
        // Figures are in binary megabytes: bytes divided by 1048576, rounded down.
        const quint64 MB = 1024 * 1024;
        // 2e12 and 5e11 bytes floor to 1907348 and 476837 MB; used is 1430511 MB, which is 75.0%
        // of the total.
        QTest::newRow("2 TB, 500 GB free") << quint64(2000000000000) << quint64(500000000000) << 1907348
                                           << 476837 << 1430511 << 75;
        QTest::newRow("66.7 rounds up") << 1000 * MB << 333 * MB << 1000 << 333 << 667 << 67;
        // 128 of 1024 MB is 12.5%; halves go to the even neighbour, so 12, while 37.5% below gives
        // 38.
        QTest::newRow("12.5 to even 12") << 1024 * MB << 896 * MB << 1024 << 896 << 128 << 12;
        QTest::newRow("37.5 to even 38") << 1024 * MB << 640 * MB << 1024 << 640 << 384 << 38;
        // Each byte count is floored to whole MB before the subtraction, so the extra bytes change
        // nothing.
        QTest::newRow("remainders dropped") << (1000 * MB + MB - 1) << (333 * MB + MB - 1) << 1000 << 333
                                            << 667 << 67;
        QTest::newRow("unreadable size") << quint64(0) << quint64(0) << 0 << 0 << 0 << 0;
        // Under one MB both totals floor to 0, and a zero total gives 0% rather than a division by
        // zero.
        QTest::newRow("below one MB") << quint64(1000) << quint64(10) << 0 << 0 << 0 << 0;
        QTest::newRow("full") << 512 * MB << quint64(0) << 512 << 0 << 512 << 100;
        // 2^62 bytes is 2^42 MB, beyond an int, so total and used are held at INT_MAX and the
        // share is 100%.
        QTest::newRow("beyond 32 bits of MB") << (quint64(1) << 62) << quint64(0) << INT_MAX << 0 << INT_MAX
                                              << 100;
    }
    void diskFigures()
    {
        QFETCH(quint64, total);
        QFETCH(quint64, livre);
        // ComputeDiskFigures takes the total and free bytes of a file system and gives whole MB
        // and the used percentage.
        const DiskFigures d = ComputeDiskFigures(total, livre);
        QTEST(d.totalMb, "totalMB");
        QTEST(d.freeMb, "livreMB");
        QTEST(d.usedMb, "ocupadoMB");
        QTEST(d.percentUsed, "percentual");
    }

    void displayShowsTheFiguresOfTheFolderFileSystem()
    {
        auto w = frm();
        w->sLocalSalvar = rec("ainda-nao-existe"); // measured on the file system that would hold it
        w->TimerAtualizaInformacaoTimer();
        std::uint64_t total = 0, livre = 0;
        // ReadDiskSpace reports success and fills the total and free bytes of the file system
        // holding the path.
        QVERIFY(ReadDiskSpace(rec(), total, livre));
        // Read on the look thread: shown when it answers.
        QTRY_COMPARE(w->iEspacoTotal, ComputeDiskFigures(total, livre).totalMb);
        // The free space moves with other programs; the figures shown must agree with each other.
        const QString livreTxt = w->LLivre->Text(), ocupadoTxt = w->LOcupado->Text();
        QVERIFY(livreTxt.endsWith(" MB") && ocupadoTxt.endsWith(" MB"));
        QCOMPARE(livreTxt.chopped(3).toInt(), w->iEspacoLivre);
        // Used plus free must equal the total, even if the free space changed between readings.
        QCOMPARE(ocupadoTxt.chopped(3).toInt() + w->iEspacoLivre, w->iEspacoTotal);
        // The expected percentage is worked out again from the shown MB converted back to bytes,
        // so it matches what the bar was given.
        const int p = ComputeDiskFigures(quint64(w->iEspacoTotal) << 20, quint64(w->iEspacoLivre) << 20).percentUsed;
        QCOMPARE(w->BarraProgressoEspaco->value(), p);
        QCOMPARE(w->BarraProgressoEspaco->text(), QString("Espaço ocupado: %1%").arg(p));

        // The caption of the hidden label is read at each tick.
        w->lblEspacoOcupado->SetCaption("Used space");
        // This tick reads the new caption, which then leads the bar's text.
        w->TimerAtualizaInformacaoTimer();
        QTRY_VERIFY(w->BarraProgressoEspaco->text().startsWith("Used space: "));
    }

    void fileSystemWithoutSizeShowsZero()
    {
        auto w = frm();
        // This file system reports no size, so every figure falls to the zero case.
        w->sLocalSalvar = "/proc";
        w->TimerAtualizaInformacaoTimer();
        // The figures arrive from the reading thread, so the wait comes first and the other checks
        // follow it.
        QTRY_COMPARE(w->BarraProgressoEspaco->text(), QString("Espaço ocupado: 0%"));
        QCOMPARE(w->LLivre->Text(), QString("0 MB"));
        QCOMPARE(w->LOcupado->Text(), QString("0 MB"));
        QCOMPARE(w->BarraProgressoEspaco->value(), 0);
        QCOMPARE(w->BarraProgressoEspaco->text(), QString("Espaço ocupado: 0%"));
    }

    void noFolderLeavesTheDesignFigures()
    {
        auto w = frm();
        // With no folder, nothing is measured, and every label keeps the text it had when the
        // window was built.
        w->sLocalSalvar.clear();
        w->TimerAtualizaInformacaoTimer();
        QCOMPARE(w->LLivre->Text(), QString("0 MB"));
        QCOMPARE(w->LOcupado->Text(), QString("0 MB"));
        QCOMPARE(w->BarraProgressoEspaco->text(), QString("Espaço ocupado"));
        QCOMPARE(w->iEspacoTotal, 0);
    }
};

// QTEST_MAIN creates the application and runs every private slot, with initTestCase once and init
// and cleanup around each case.
QTEST_MAIN(TestRecorderStatus)
#include "test_recorder_status.moc"
