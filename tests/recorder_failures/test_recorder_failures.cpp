// Recording through real faults: a disk that fills, a folder that becomes read-only or cannot be
// written, a folder removed, moved away or unmounted under the recording, a capture device and a
// sound device that fail and come back, a compressor that fails or is not installed. For each:
// what the window shows and the log says (once), that the recording goes on into a new file
// within the retry period, and that every file left is complete and playable or was never named
// as finished.
#include "application.h"
#include "avicheck.h"
#include "dialogs.h"
#include "frmgravavideo.h"
#include "gstinit.h"
#include "mediafaults.h"
#include "recorderwindow.h"
#include "soundserver.h"
#include "sysutils.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ts::forms;
using State = RecordingSession::State;

namespace {

constexpr int kRetryMs = 200;
// The session must be recording again within a few retry periods (plus the capture's start).
constexpr int kResumeMs = 10 * kRetryMs + 2000;

QStringList avis(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Name);
}
bool finishedName(const QString &name)
{
    return name.size() >= 25 && name.at(10) == u'a';
}

// A mount made for one test; gone with it.
struct Mount {
    QString path;
    bool ok = false;
    QString error;
    ~Mount() { Undo(); }
    void Undo()
    {
        if (ok)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        ok = false;
    }
    bool Tmpfs(const QString &where, const char *size)
    {
        path = where;
        const QByteArray options = QByteArray("size=") + size;
        ok = ::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs", 0, options.constData()) == 0;
        error = QString::fromLocal8Bit(std::strerror(errno));
        return ok;
    }
    // `where` shows `from` read-only.
    bool ReadOnlyBind(const QString &from, const QString &where)
    {
        path = where;
        const QByteArray w = QFile::encodeName(where);
        ok = ::mount(QFile::encodeName(from).constData(), w.constData(), nullptr, MS_BIND, nullptr) == 0;
        error = QString::fromLocal8Bit(std::strerror(errno));
        if (ok && ::mount(nullptr, w.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return ok;
    }
};

// Runs the current test function again in a new process of this test program as an ordinary
// user (root passes any permission). Returns the child's exit status, or -1 when it cannot be
// run that way.
int runAsOrdinaryUser()
{
    const QByteArray self = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    QByteArray function = QTest::currentTestFunction();
    if (QTest::currentDataTag())
        function += ':' + QByteArray(QTest::currentDataTag());
    const QByteArray home = QFile::encodeName(QDir::tempPath());
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(77);
        ::setenv("TS_TEST_AS_USER", "1", 1);
        ::setenv("HOME", home.constData(), 1);
        ::unsetenv("TMPDIR"); // the parent's private folder is not the child's to write
        const char *argv[] = {self.constData(), function.constData(), nullptr};
        ::execv(self.constData(), const_cast<char **>(argv));
        ::_exit(77);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The whole status line: its tool tip when the label shows it cut (the cut text is its start).
QString shown(const TfrmGravaVideo &w)
{
    const QString caption = w.LabelDispositivo->Caption(), whole = w.LabelDispositivo->Hint();
    if (whole.isEmpty())
        return caption;
    return caption.endsWith(QChar(0x2026)) && whole.startsWith(caption.chopped(1)) ? whole : QStringLiteral("cut wrongly: ") + caption;
}

// The system's reasons as the Portuguese window says them.
QString systemReason(int error)
{
    switch (error) {
    case ENOENT: return QStringLiteral("Arquivo ou diretório inexistente");
    case EACCES: return QStringLiteral("Permissão negada");
    case EROFS: return QStringLiteral("Sistema de arquivos somente leitura");
    case ENOSPC: return QStringLiteral("Não há espaço disponível no dispositivo");
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

bool fill(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(64 * 1024, 'x');
    for (qint64 n = 0; n < size; n += block.size())
        if (f.write(block) != block.size())
            return false;
    return f.flush();
}

} // namespace

class TestRecorderFailures : public QObject {
    Q_OBJECT

    QStringList messages;
    QDateTime clock;
    QTemporaryDir program, base;
    QString rec, backup;

    std::unique_ptr<TfrmGravaVideo> makeWindow() { return MakeRecordingWindow(program.path(), rec, backup, kRetryMs); }
    void minuteLater() { clock = clock.addSecs(60); }
    // Runs the current test case again in a new process as an ordinary user and takes its verdict.
    void verifyAsOrdinaryUser()
    {
        const int status = runAsOrdinaryUser();
        if (status == 77 || status < 0)
            QSKIP("cannot run as an ordinary user here");
        QCOMPARE(status, 0);
    }
    // Starts recording and waits until the file holds pictures.
    void startRecording(TfrmGravaVideo &w)
    {
        w.BAtivarClick();
        QVERIFY(w.bGravando);
        QTRY_VERIFY(w.GravaVideo->CurrentFileFrames() > 5);
    }
    // A minute later the recording stops; waits until every file is named and copied.
    void stopRecording(TfrmGravaVideo &w)
    {
        minuteLater();
        w.BAtivarClick();
        QVERIFY(!w.bGravando);
        w.Session->WaitForFiles();
    }

    // What the window shows while a recording is interrupted.
    void verifyShowsInterrupted(TfrmGravaVideo &w, const QString &reason)
    {
        QVERIFY(w.bGravando); // the operator's intent stands
        QVERIFY(w.BDesativar->isVisibleTo(&w));
        QVERIFY2(shown(w).startsWith(QStringLiteral("Test Pattern - Desconectado (")),
                 qPrintable(shown(w)));
        if (!reason.isEmpty())
            QVERIFY2(shown(w).contains(reason), qPrintable(shown(w)));
        QCOMPARE(w.LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(ts::tray::Current(1).tip, QStringLiteral("Tevra Sentrav Vídeo 2010 - Gravação interrompida"));
        QVERIFY(!w.TimerIcone->Enabled());
    }
    void verifyShowsRecording(TfrmGravaVideo &w)
    {
        QCOMPARE(w.Session->CurrentState(), State::Recording);
        QCOMPARE(shown(w), QStringLiteral("Test Pattern - Conectado"));
        QCOMPARE(w.LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 255, 255));
        QCOMPARE(ts::tray::Current(1).tip, QStringLiteral("Tevra Sentrav Vídeo 2010"));
        QVERIFY(w.TimerIcone->Enabled());
    }
    // Every file left in the recording folder is finished-named, complete and playable, and
    // reached the backup folder unchanged.
    void verifyEveryFileFinished(int expected)
    {
        const QStringList names = avis(rec);
        QCOMPARE(names.size(), expected);
        for (const QString &n : names) {
            QVERIFY2(finishedName(n), qPrintable(n));
            QVERIFY2(QFileInfo(rec + u'/' + n).size() > 0, qPrintable(n));
            const AviInfo info = ProbeAvi(rec + u'/' + n);
            QVERIFY2(info.readable && info.hasVideo && info.video.frames > 0, qPrintable(n + info.error));
            QCOMPARE(ReadWholeFile(backup + u'/' + n), ReadWholeFile(rec + u'/' + n));
            // A copy keeps its recording's last-write time.
            QCOMPARE(QFileInfo(backup + u'/' + n).fileTime(QFileDevice::FileModificationTime),
                     QFileInfo(rec + u'/' + n).fileTime(QFileDevice::FileModificationTime));
        }
        QCOMPARE(avis(backup), names);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ts::media::FileFailure>();
        SetMessageBoxHook([this](const QString &t, const QString &, unsigned) {
            messages.append(t);
            return int(IDOK);
        });
        ts::SetNowFunction([this]() { return clock; });
    }
    void init()
    {
        messages.clear();
        clock = QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        rec = base.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QStringLiteral("-rec"));
        backup = base.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QStringLiteral("-backup"));
        QDir().mkpath(rec);
        QDir().mkpath(backup);
    }

    // A folder that is missing, read-only, not writable for this user or given as a relative
    // path (it would depend on where the program was started) is refused at the start with the
    // message of the missing folder; nothing is written.
    void unwritableFolderIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("read-only mount") << "ro";
        QTest::newRow("no write permission") << "mode";
        QTest::newRow("relative path") << "relative";
    }
    void unwritableFolderIsRefused()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("mode") && ::geteuid() == 0)
            return verifyAsOrdinaryUser(); // root passes any permission
        Mount mount;
        QString target = base.filePath(QStringLiteral("refused-") + kind);
        const QString previousDir = QDir::currentPath();
        const auto cleanup = qScopeGuard([&] {
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QDir::setCurrent(previousDir);
        });
        if (kind == QLatin1String("ro")) {
            QDir().mkpath(target);
            if (!mount.ReadOnlyBind(target, target))
                QSKIP(qPrintable(QStringLiteral("a read-only bind mount is not permitted here: ") + mount.error));
        } else if (kind == QLatin1String("mode")) {
            QDir().mkpath(target);
            QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (kind == QLatin1String("relative")) {
            QDir().mkpath(target);
            QVERIFY(QDir::setCurrent(base.path()));
            target = QStringLiteral("refused-relative");
        }
        auto w = makeWindow();
        w->sLocalSalvar = target;
        QVERIFY_THROWS_EXCEPTION(EAbort, w->BAtivarClick());
        QCOMPARE(messages, QStringList{"O local de gravação dos arquivos de vídeo não existe"});
        QVERIFY(!w->bGravando);
        QVERIFY(w->BAtivar->isEnabled());
        QTRY_VERIFY(!w->PlayerVideo->IsRunning());
        QVERIFY(QDir(target).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // The disk fills: the window says so, no empty file appears, and once space returns the
    // recording goes on into a new file; the file the full disk broke is made whole and named.
    void diskFullInterruptsAndResumes()
    {
        Mount mount;
        if (!mount.Tmpfs(rec, "4m"))
            QSKIP(qPrintable(QStringLiteral("mounting a small tmpfs is not permitted here: ") + mount.error));
        QVERIFY(fill(rec + QStringLiteral("/filler"), 3 * 1024 * 1024 + 256 * 1024));
        SessionLog log;
        auto w = makeWindow();
        w->BAtivarClick();
        QVERIFY(w->bGravando);
        QTRY_COMPARE_WITH_TIMEOUT(w->Session->CurrentState(), State::Interrupted, 15000);
        verifyShowsInterrupted(*w, QString());
        const QStringList broken = avis(rec);
        QCOMPARE(broken, QStringList{"0703120905.avi"}); // never named as finished
        QVERIFY(QFileInfo(rec + QStringLiteral("/0703120905.avi")).size() > 0);

        // A rotation while the disk is still full makes no new (empty) file.
        minuteLater();
        w->TimerRecordTimer();
        QTest::qWait(4 * kRetryMs);
        QCOMPARE(w->Session->CurrentState(), State::Interrupted);
        QCOMPARE(avis(rec), broken);
        QVERIFY(avis(backup).isEmpty());

        // Space returns.
        // One fault, one warning, with its reason.
        QCOMPARE(log.warnings.size(), 1);
        // The system's reason, as the end of the fault says it too.
        QVERIFY2(log.warnings[0].startsWith(QStringLiteral("recording interrupted: ") +
                                            QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(log.warnings[0]));
        QVERIFY(QFile::remove(rec + QStringLiteral("/filler")));
        QTRY_COMPARE_WITH_TIMEOUT(w->Session->CurrentState(), State::Recording, kResumeMs);
        verifyShowsRecording(*w);
        QCOMPARE(QFileInfo(w->Session->CurrentFile()).fileName(), QStringLiteral("0703120906.avi"));
        QTest::qWait(800);
        minuteLater();
        w->BAtivarClick();
        QVERIFY(!w->bGravando);
        w->Session->WaitForFiles();
        verifyEveryFileFinished(2);
    }

    // The backup folder cannot be written for a while: the recording goes on, the status line
    // says which copy failed and the system's reason for as long as any copy is missing, and once
    // the folder can be written again every finished file gets its copy.
    void backupCopyFailureIsShownUntilEveryCopyIsMade()
    {
        auto w = makeWindow();
        w->BAtivarClick();
        QTest::qWait(400);
        {
            Mount mount;
            if (!mount.ReadOnlyBind(backup, backup))
                QSKIP(qPrintable(QStringLiteral("a read-only bind mount is not permitted here: ") + mount.error));
            const QString line = QStringLiteral("Test Pattern - Conectado; Falha na cópia de segurança (0703120905a0703120906.avi: ") +
                                 systemReason(EROFS) + u')';
            minuteLater();
            w->TimerRecordTimer();
            QTRY_COMPARE(w->Session->LastFileProblem(), RecordingSession::FileProblem::Backup);
            QCOMPARE(w->Session->CurrentState(), State::Recording);
            QCOMPARE(shown(*w), line);
            QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
            QTest::qWait(400);
            minuteLater();
            w->TimerRecordTimer(); // a second file cannot be copied either; the oldest is named
            QTest::qWait(3 * kRetryMs);
            QCOMPARE(shown(*w), line);
            QCOMPARE(w->Session->Copies()->Missing(), 2);
        }
        QVERIFY(QDir(backup).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QTRY_COMPARE(w->Session->LastFileProblem(), RecordingSession::FileProblem::None);
        verifyShowsRecording(*w);
        QCOMPARE(avis(backup), (QStringList{"0703120905a0703120906.avi", "0703120906a0703120907.avi"}));
        w->BAtivarClick();
        w->Session->WaitForFiles();
        verifyEveryFileFinished(3);
    }

    // The recording folder is removed with the file being written and made again later: within
    // the retry period the window shows the interruption with its reason, the log says it once,
    // and the recording goes on into a new file as soon as the folder is there again.
    void folderRemovedAndMadeAgain()
    {
        SessionLog log;
        auto w = makeWindow();
        RecordingSession &session = *w->Session;
        startRecording(*w);
        QVERIFY(QDir(rec).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(session.CurrentState(), State::Interrupted, 1000 + 2 * kRetryMs);
        verifyShowsInterrupted(*w, QStringLiteral("(pasta de gravação removida)"));
        QTest::qWait(4 * kRetryMs); // retries while the folder is away say nothing more
        QCOMPARE(log.warnings.size(), 1);
        QVERIFY2(log.warnings[0].startsWith(QStringLiteral("recording interrupted: recording folder ")) &&
                     log.warnings[0].contains(QStringLiteral("recording folder removed")),
                 qPrintable(log.warnings.join(u'\n')));

        minuteLater();
        QVERIFY(QDir().mkpath(rec));
        QTRY_COMPARE_WITH_TIMEOUT(session.CurrentState(), State::Recording, kResumeMs);
        verifyShowsRecording(*w);
        QCOMPARE(QFileInfo(session.CurrentFile()).fileName(), QStringLiteral("0703120906.avi"));
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        stopRecording(*w);
        verifyEveryFileFinished(1);
        QCOMPARE(avis(rec), QStringList{"0703120906a0703120907.avi"});
        QCOMPARE(log.warnings.size(), 1);
    }

    // The recording folder is a mount that is unmounted lazily: the folder now shows the
    // directory underneath, on another file system. Within the retry period the recording goes
    // on there, and the window and the log say where it records.
    void folderUnmountedLazilyRecordsWhereItNowLies()
    {
        Mount mount;
        if (!mount.Tmpfs(rec, "64m"))
            QSKIP(qPrintable(QStringLiteral("mounting a tmpfs is not permitted here: ") + mount.error));
        SessionLog log;
        auto w = makeWindow();
        RecordingSession &session = *w->Session;
        startRecording(*w);
        const QString first = session.CurrentFile();
        mount.Undo();
        QTRY_VERIFY_WITH_TIMEOUT(session.CurrentFile() != first && !session.CurrentFile().isEmpty(),
                                 1000 + 2 * kRetryMs);
        QCOMPARE(session.CurrentState(), State::Recording);
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        QVERIFY(QFileInfo::exists(session.CurrentFile())); // on the disk underneath
        QCOMPARE(session.Warnings().size(), 1);
        QVERIFY2(session.Warnings().first().contains(QStringLiteral("on another file system")),
                 qPrintable(session.Warnings().first()));
        const QString line = shown(*w);
        QVERIFY2(line.startsWith(QStringLiteral("Test Pattern - Conectado (pasta de gravação")) &&
                     line.contains(QStringLiteral("outro sistema de arquivos")),
                 qPrintable(line));
        QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QVERIFY(w->TimerIcone->Enabled()); // recording
        QVERIFY2(log.warnings.filter(QStringLiteral("another file system")).size() == 1,
                 qPrintable(log.warnings.join(u'\n')));

        minuteLater();
        w->BAtivarClick();
        w->Session->WaitForFiles();
        // What went to the unmounted file system is out of sight, but was finished there and
        // copied to the backup folder, which now holds the only copy; what followed is all here.
        const QStringList inRec = avis(rec);
        QCOMPARE(inRec.size(), 1);
        QVERIFY(finishedName(inRec.first()));
        QVERIFY(ProbeAvi(rec + u'/' + inRec.first()).video.frames > 10);
        QCOMPARE(ReadWholeFile(backup + u'/' + inRec.first()), ReadWholeFile(rec + u'/' + inRec.first()));
        QStringList rescued = avis(backup);
        QVERIFY(rescued.removeOne(inRec.first()));
        QCOMPARE(rescued, QStringList{"0703120905a0703120905.avi"});
        const AviInfo copy = ProbeAvi(backup + u'/' + rescued.first());
        QVERIFY2(copy.readable && copy.video.frames > 5, qPrintable(copy.error));
        QCOMPARE((log.warnings + log.infos).filter(QStringLiteral(" lies on a file system that was unmounted")).size(), 1);
    }

    // A disk mounted over the recording folder while it records: the file being written lies
    // beneath the mount; the log says where, it is finished and named there as after a move, and
    // copied. The recording goes on in the folder as it now stands.
    void diskMountedOverTheFolderFileIsFinishedWhereItLies()
    {
        SessionLog log;
        auto w = makeWindow();
        RecordingSession &session = *w->Session;
        startRecording(*w);
        const QString first = session.CurrentFile();
        minuteLater();
        Mount mount;
        if (!mount.Tmpfs(rec, "64m"))
            QSKIP(qPrintable(QStringLiteral("mounting a tmpfs is not permitted here: ") + mount.error));
        QTRY_VERIFY_WITH_TIMEOUT(session.CurrentFile() != first && !session.CurrentFile().isEmpty(), 1000 + 2 * kRetryMs);
        QCOMPARE(QFileInfo(session.CurrentFile()).fileName(), QStringLiteral("0703120906.avi"));
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        // The first file: finished beneath the mount and copied.
        QTRY_COMPARE(avis(backup), QStringList{"0703120905a0703120906.avi"});
        const QStringList said = (log.warnings + log.infos).filter(QStringLiteral(" lies in the folder "));
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(QStringLiteral("0703120905.avi lies in the folder ") + rec) &&
                     said.first().contains(QStringLiteral("hidden by a file system mounted over that folder")),
                 qPrintable(said.first()));
        QVERIFY(log.warnings.filter(QStringLiteral("is lost")).isEmpty());
        stopRecording(*w);
        QCOMPARE(avis(rec), QStringList{"0703120906a0703120907.avi"}); // on the mounted disk
        const QByteArray second = ReadWholeFile(rec + QStringLiteral("/0703120906a0703120907.avi"));
        mount.Undo();
        // Once unmounted, the folder shows the first file, whole and named.
        QCOMPARE(avis(rec), QStringList{"0703120905a0703120906.avi"});
        const AviInfo info = ProbeAvi(rec + QStringLiteral("/0703120905a0703120906.avi"));
        QVERIFY2(info.readable && info.video.frames > 5, qPrintable(info.error));
        QCOMPARE(ReadWholeFile(backup + QStringLiteral("/0703120905a0703120906.avi")),
                 ReadWholeFile(rec + QStringLiteral("/0703120905a0703120906.avi")));
        QCOMPARE(avis(backup), (QStringList{"0703120905a0703120906.avi", "0703120906a0703120907.avi"}));
        QCOMPARE(ReadWholeFile(backup + QStringLiteral("/0703120906a0703120907.avi")), second);
    }

    // The backup folder is missing (removed while recording, or its disk not there): each copy
    // that fails is shown with the system's reason, the log says it once when it begins and once
    // when copies succeed, and every missed copy is made as soon as the folder is there again,
    // while the recording goes on.
    void missingBackupFolderIsCaughtUpWhileRecording()
    {
        SessionLog log;
        QVERIFY(QDir(backup).removeRecursively());
        auto w = makeWindow();
        startRecording(*w);
        minuteLater();
        w->TimerRecordTimer();
        const QString said = QStringLiteral("Test Pattern - Conectado; Falha na cópia de segurança (0703120905a0703120906.avi: ") +
                             systemReason(ENOENT) + u')';
        QTRY_COMPARE(shown(*w), said);
        QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(w->Session->CurrentState(), State::Recording);
        QTest::qWait(3 * kRetryMs);
        minuteLater();
        w->TimerRecordTimer(); // the next file misses its copy too
        QTRY_COMPARE(w->Session->Copies()->Missing(), 2);
        QTest::qWait(3 * kRetryMs); // retries fail the same way and say nothing more
        QCOMPARE(log.warnings.size(), 1);
        QVERIFY2(log.warnings[0].contains(QStringLiteral("backup copy")) &&
                     log.warnings[0].contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
                 qPrintable(log.warnings[0]));

        QVERIFY(QDir().mkpath(backup));
        QTRY_COMPARE_WITH_TIMEOUT(avis(backup), (QStringList{"0703120905a0703120906.avi", "0703120906a0703120907.avi"}),
                                  1000 + 4 * kRetryMs);
        QTRY_COMPARE(w->Session->LastFileProblem(), RecordingSession::FileProblem::None);
        verifyShowsRecording(*w);
        QCOMPARE(w->Session->CurrentFile(), rec + QStringLiteral("/0703120907.avi")); // never stopped
        QCOMPARE(log.infos.filter(QStringLiteral("backup copies succeed again")).size(), 1);
        stopRecording(*w);
        verifyEveryFileFinished(3);
        QCOMPARE(log.warnings.size(), 1);
    }

    // The backup folder holds a different file under the name of the next copy (another
    // recorder backs up to the same folder): the copy takes the next free name, nothing is
    // overwritten, the log says so, and no copy counts as missing.
    void backupNameTakenByAnotherFileGetsTheNextName()
    {
        SessionLog log;
        const QString name = QStringLiteral("0703120905a0703120906.avi");
        const QByteArray other = "another recorder's recording of the same minute";
        WriteWholeFile(backup + u'/' + name, other);
        auto w = makeWindow();
        startRecording(*w);
        minuteLater();
        w->TimerRecordTimer();
        QTRY_VERIFY(QFileInfo::exists(backup + QStringLiteral("/0703120905a0703120906_2.avi")));
        w->Session->Copies()->WaitIdle();
        QCOMPARE(ReadWholeFile(backup + u'/' + name), other);
        QCOMPARE(ReadWholeFile(backup + QStringLiteral("/0703120905a0703120906_2.avi")), ReadWholeFile(rec + u'/' + name));
        QCOMPARE(w->Session->Copies()->Missing(), 0);
        QCOMPARE(w->Session->LastFileProblem(), RecordingSession::FileProblem::None);
        verifyShowsRecording(*w);
        const QStringList said = log.warnings.filter(QStringLiteral("holds a different file named"));
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(name) && said.first().contains(QStringLiteral("0703120905a0703120906_2.avi")),
                 qPrintable(said.first()));
        stopRecording(*w);
        QCOMPARE(avis(backup), (QStringList{name, "0703120905a0703120906_2.avi", "0703120906a0703120907.avi"}));
        QCOMPARE(ReadWholeFile(backup + u'/' + name), other);
    }

    // The recording folder moved away (mv): the file being written goes on where it lies, the
    // window shows it in red and the log says it once; when the folder is there again the next
    // file begins in it at once, and the first is finished and named where it lies.
    void folderMovedAwayFileGoesOnWhereItLies()
    {
        SessionLog log;
        auto w = makeWindow();
        RecordingSession &session = *w->Session;
        startRecording(*w);
        const QString moved = rec + QStringLiteral("-moved");
        QVERIFY(QDir().rename(rec, moved));
        QTRY_COMPARE_WITH_TIMEOUT(session.Warnings().size(), 1, 1000 + 2 * kRetryMs);
        QVERIFY2(session.Warnings().first().contains(QStringLiteral("recording folder missing")), qPrintable(session.Warnings().first()));
        QCOMPARE(session.CurrentState(), State::Recording);
        QVERIFY2(shown(*w).startsWith(QStringLiteral("Test Pattern - Conectado (pasta de gravação")),
                 qPrintable(shown(*w)));
        QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        const qint64 size = QFileInfo(moved + QStringLiteral("/0703120905.avi")).size();
        QTRY_VERIFY(QFileInfo(moved + QStringLiteral("/0703120905.avi")).size() > size); // goes on
        // A rotation while the folder is away: the file goes on past it.
        minuteLater();
        w->TimerRecordTimer();
        QTest::qWait(3 * kRetryMs);
        QCOMPARE(avis(moved), QStringList{"0703120905.avi"});

        minuteLater();
        QVERIFY(QDir().mkpath(rec));
        QTRY_COMPARE_WITH_TIMEOUT(avis(rec), QStringList{"0703120907.avi"}, 1000 + 2 * kRetryMs);
        QTRY_COMPARE(avis(moved), QStringList{"0703120905a0703120907.avi"});
        QTRY_VERIFY(session.Warnings().isEmpty());
        verifyShowsRecording(*w);
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        stopRecording(*w);
        QCOMPARE(avis(rec), QStringList{"0703120907a0703120908.avi"});
        QVERIFY(ProbeAvi(rec + QStringLiteral("/0703120907a0703120908.avi")).video.frames > 10);
        QCOMPARE(avis(backup), (QStringList{"0703120905a0703120907.avi", "0703120907a0703120908.avi"}));
        const AviInfo first = ProbeAvi(moved + QStringLiteral("/0703120905a0703120907.avi"));
        QVERIFY2(first.readable && first.video.frames > 10, qPrintable(first.error));
        QCOMPARE(ReadWholeFile(backup + QStringLiteral("/0703120905a0703120907.avi")),
                 ReadWholeFile(moved + QStringLiteral("/0703120905a0703120907.avi")));
        QCOMPARE(log.warnings.size(), 1);
    }

    // The recording folder can no longer be written under a running recording (turned
    // read-only, or mode 555 for a recorder that is not root, run as an ordinary user): the
    // window shows it in red and the log says it once; the file being written goes on past the
    // rotation (its open file still writes), and the next file begins as soon as the folder can
    // be written again, without waiting for a rotation. Nothing is lost.
    void folderCannotBeWrittenWhileRecording_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("read-only mount") << "ro";
        QTest::newRow("no write permission") << "mode";
    }
    void folderCannotBeWrittenWhileRecording()
    {
        QFETCH(QString, kind);
        const bool mode = kind == QLatin1String("mode");
        if (mode && ::geteuid() == 0)
            return verifyAsOrdinaryUser(); // root passes any permission
        SessionLog log;
        auto w = makeWindow();
        RecordingSession &session = *w->Session;
        startRecording(*w);
        Mount mount;
        const auto writable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const auto restore = qScopeGuard([&] { QFile::setPermissions(rec, writable); });
        if (mode)
            QVERIFY(QFile::setPermissions(rec, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        else if (!mount.ReadOnlyBind(rec, rec))
            QSKIP(qPrintable(QStringLiteral("a read-only bind mount is not permitted here: ") + mount.error));
        QTRY_COMPARE_WITH_TIMEOUT(session.Warnings().size(), 1, 1000 + 2 * kRetryMs);
        const QString reason = QString::fromLocal8Bit(std::strerror(mode ? EACCES : EROFS));
        QVERIFY2(session.Warnings().first().contains(reason), qPrintable(session.Warnings().first()));
        QVERIFY2(shown(*w).startsWith(QStringLiteral("Test Pattern - Conectado (pasta de gravação")),
                 qPrintable(shown(*w)));
        QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        minuteLater();
        w->TimerRecordTimer(); // cannot begin the next file: the first goes on
        QCOMPARE(session.CurrentState(), State::Recording);
        const qint64 size = QFileInfo(session.CurrentFile()).size();
        QTRY_VERIFY(QFileInfo(session.CurrentFile()).size() > size);
        QTest::qWait(3 * kRetryMs);
        QCOMPARE(avis(rec), QStringList{"0703120905.avi"});
        QCOMPARE(log.warnings.size(), 1);

        minuteLater();
        if (mode)
            QVERIFY(QFile::setPermissions(rec, writable));
        else
            mount.Undo();
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(session.CurrentFile()).fileName(), QStringLiteral("0703120907.avi"),
                                  1000 + 2 * kRetryMs);
        QTRY_VERIFY(session.Warnings().isEmpty());
        verifyShowsRecording(*w);
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        stopRecording(*w);
        // The first file runs from 09:05 to the moment the next one could begin.
        QCOMPARE(avis(rec), (QStringList{"0703120905a0703120907.avi", "0703120907a0703120908.avi"}));
        verifyEveryFileFinished(2);
        QCOMPARE(log.warnings.size(), 1);
    }

    // Automatic recording while the recording folder is not there yet (a disk mounted a little
    // after the start): no box waits for a person; the window shows the interruption, and the
    // recording begins when the folder appears.
    void autoRecordWaitsForTheFolder()
    {
        QVERIFY(QDir(rec).removeRecursively());
        auto w = makeWindow();
        RecordingSession &session = *w->Session;
        w->sAutoGravar = QStringLiteral("S");
        w->TimerInicioTimer();
        QVERIFY(messages.isEmpty());
        QVERIFY(w->bGravando);
        QCOMPARE(session.CurrentState(), State::Interrupted);
        verifyShowsInterrupted(*w, QStringLiteral("(pasta de gravação: ") + systemReason(ENOENT));
        QTest::qWait(3 * kRetryMs);
        QCOMPARE(session.CurrentState(), State::Interrupted);
        QVERIFY(QDir().mkpath(rec));
        QTRY_COMPARE_WITH_TIMEOUT(session.CurrentState(), State::Recording, kResumeMs);
        verifyShowsRecording(*w);
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        stopRecording(*w);
        verifyEveryFileFinished(1);
        QVERIFY(messages.isEmpty());
    }

    // A compressor that is not installed: the recording is raw, and the window and the log say
    // so and why for as long as it is.
    void missingCompressorRecordsRawAndSaysSo()
    {
        SessionLog log;
        auto w = makeWindow();
        w->sCodec = QStringLiteral("No Such Compressor");
        w->AplicarCodec();
        w->BAtivarClick();
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        QCOMPARE(w->Session->Warnings(),
                 QStringList{"recording raw: the compressor No Such Compressor is not installed"});
        QCOMPARE(shown(*w),
                 QStringLiteral("Test Pattern - Conectado (gravando sem compressão: o compressor No Such Compressor não está "
                                "instalado)"));
        QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        minuteLater();
        w->TimerRecordTimer();
        QTest::qWait(600);
        QCOMPARE(w->Session->Warnings().size(), 1); // for as long as it is
        minuteLater();
        w->BAtivarClick();
        w->Session->WaitForFiles();
        verifyEveryFileFinished(2);
        for (const QString &n : avis(rec))
            QCOMPARE(ProbeAvi(rec + u'/' + n).video.codec, QStringLiteral("rawvideo"));
        QCOMPARE(log.warnings.filter(QStringLiteral("recording raw")).size(), 1);
    }

    // The capture device fails (its source posts the error a driver posts) and stays away for a
    // while: the file is finished and named, the window says the device is disconnected and
    // why, and when the device is back the recording goes on into a new file.
    void deviceFailsAndComesBack()
    {
        SessionLog log;
        auto w = makeWindow();
        w->BAtivarClick();
        QTest::qWait(600);
        {
            FactoryAway gone("videotestsrc");
            QVERIFY(FailElement(w->PlayerVideo->Pipeline(), "videotestsrc"));
            QTRY_COMPARE(w->Session->CurrentState(), State::Interrupted);
            verifyShowsInterrupted(*w, QStringLiteral("device removed"));
            QCOMPARE(avis(rec), QStringList{"0703120905a0703120905.avi"});
            QTest::qWait(5 * kRetryMs); // retries fail while the device is away
            QCOMPARE(w->Session->CurrentState(), State::Interrupted);
            verifyShowsInterrupted(*w, QString());
            QCOMPARE(avis(rec).size(), 1);
        }
        minuteLater();
        QTRY_COMPARE_WITH_TIMEOUT(w->Session->CurrentState(), State::Recording, kResumeMs);
        verifyShowsRecording(*w);
        // One report, the device's reason first.
        QCOMPARE(log.warnings.size(), 1);
        QVERIFY2(log.warnings[0].startsWith(QStringLiteral("recording interrupted: device removed")),
                 qPrintable(log.warnings[0]));
        QCOMPARE(w->sInicioAtual, QStringLiteral("0703120906"));
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        w->BAtivarClick();
        w->Session->WaitForFiles();
        verifyEveryFileFinished(2);
        for (const QString &n : avis(rec))
            QVERIFY2(ProbeAvi(rec + u'/' + n).hasAudio, qPrintable(n));
        QVERIFY(messages.isEmpty());
    }

    // The sound device fails: the picture goes on in the same file, the status line names the
    // sound device as disconnected, and when it comes back a new file carries the sound again.
    void soundDeviceFailsPictureGoesOn()
    {
        auto w = makeWindow();
        w->BAtivarClick();
        QTest::qWait(600);
        const QString first = w->Session->CurrentFile();
        {
            FactoryAway gone("audiotestsrc");
            QVERIFY(FailElement(w->PlayerVideo->Pipeline(), "audiotestsrc"));
            QTRY_VERIFY(w->Session->SoundMissing());
            QCOMPARE(w->Session->CurrentState(), State::Recording);
            QCOMPARE(w->Session->CurrentFile(), first);
            QCOMPARE(shown(*w),
                     QStringLiteral("Test Pattern - Conectado; Test Tone - Desconectado (device removed)"));
            QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
            const quint64 frames = w->GravaVideo->CurrentFileFrames();
            QTest::qWait(5 * kRetryMs);
            QVERIFY(w->GravaVideo->CurrentFileFrames() > frames + 10); // the picture is recorded
            QVERIFY(w->Session->SoundMissing());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!w->Session->SoundMissing(), kResumeMs);
        QTRY_VERIFY(w->Session->CurrentFile() != first); // once the sound flows
        verifyShowsRecording(*w);
        QTest::qWait(600);
        w->BAtivarClick();
        w->Session->WaitForFiles();
        verifyEveryFileFinished(2);
        const QList<ts::media::FileReport> reps = w->GravaVideo->FinishedFiles().mid(
            w->GravaVideo->FinishedFiles().size() - 2);
        QVERIFY(reps[0].audioEnd < reps[0].lastVideo); // the first file's sound stopped early
        for (const QString &n : avis(rec))
            QVERIFY2(ProbeAvi(rec + u'/' + n).hasAudio, qPrintable(n));
    }

    // The sound device named in the settings is not there: the picture is recorded, the window
    // says in red that the sound device is missing (naming it), the log says it once, and it is
    // looked for at each retry; when it is plugged in, a new file carries the sound.
    void missingSoundDeviceRecordsThePictureAndSaysSo()
    {
        SoundServer server;
        const bool serverRuns = server.IsRunning(); // before the device is looked for
        SessionLog log;
        auto w = makeWindow();
        const QString device = QStringLiteral("USB Audio Missing");
        w->sAudioDevice = device;
        w->Session->SetDevices(w->sVideoDevice, device);
        w->PlayerVideo->SetAudioDeviceName(device);
        QVERIFY(w->PlayerVideo->Open());
        startRecording(*w);
        QVERIFY(w->Session->SoundMissing());
        QCOMPARE(w->Session->CurrentState(), State::Recording);
        const QString said = QStringLiteral("Test Pattern - Conectado; USB Audio Missing - Desconectado (não conectado)");
        QCOMPARE(shown(*w), said);
        QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        const QString first = w->Session->CurrentFile();
        const quint64 frames = w->GravaVideo->CurrentFileFrames();
        QTest::qWait(5 * kRetryMs); // retries find nothing and say nothing more
        QVERIFY(w->GravaVideo->CurrentFileFrames() > frames + 5);
        minuteLater();
        w->TimerRecordTimer();
        QTest::qWait(3 * kRetryMs);
        QCOMPARE(shown(*w), said);
        QCOMPARE(log.mediaWarnings.filter(device).size(), 1);
        QVERIFY2(log.mediaWarnings.filter(device).first().contains(QStringLiteral("not connected")),
                 qPrintable(log.mediaWarnings.join(u'\n')));
        if (!serverRuns) {
            stopRecording(*w);
            for (const QString &n : avis(rec))
                QVERIFY2(!ProbeAvi(rec + u'/' + n).hasAudio && ProbeAvi(rec + u'/' + n).video.frames > 5, qPrintable(n));
            QSKIP("no sound server can run here: the device cannot be plugged in");
        }

        const QString withoutSound = w->Session->CurrentFile();
        QVERIFY(withoutSound != first);
        QVERIFY(server.AddSource(device));
        // The next file begins once the sound flows (a source that opens but sends nothing is
        // opened again).
        QTRY_VERIFY_WITH_TIMEOUT(w->Session->CurrentFile() != withoutSound, 20000);
        QVERIFY(!w->Session->SoundMissing());
        verifyShowsRecording(*w);
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        stopRecording(*w);
        verifyEveryFileFinished(3);
        const QStringList names = avis(rec);
        for (int i = 0; i < names.size(); ++i) {
            const AviInfo info = ProbeAvi(rec + u'/' + names[i]);
            QVERIFY2(info.video.frames > 5, qPrintable(names[i]));
            QCOMPARE(info.hasAudio, i == names.size() - 1); // sound from the file after it came back
        }
    }

    // The sound device opens and then delivers nothing: the pictures are recorded all the same
    // (the muxer does not wait for the sound), across a rotation and the stop, and every file is
    // one that readers open, with all its pictures and a sound stream of the recorded format.
    void soundThatNeverComesStillRecordsReadableFiles()
    {
        auto w = makeWindow();
        SendsNothing mute(w->PlayerVideo->Pipeline(), "sound-source");
        QVERIFY(mute.Holds());
        startRecording(*w);
        QTRY_VERIFY_WITH_TIMEOUT(w->GravaVideo->CurrentFileFrames() > 75, 15000); // 3 s: past the time the sound may lag
        minuteLater();
        w->TimerRecordTimer();
        QTest::qWait(1500);
        QVERIFY(w->GravaVideo->CurrentFileFrames() > 5);
        stopRecording(*w);
        verifyEveryFileFinished(2);
        const QList<ts::media::FileReport> reps = w->GravaVideo->FinishedFiles();
        QCOMPARE(reps.size(), 2);
        for (const ts::media::FileReport &r : reps) {
            QVERIFY2(r.complete, qPrintable(r.fileName));
            QCOMPARE(r.audioSamples, quint64(0));
        }
        for (const QString &n : avis(rec)) {
            const AviInfo info = ProbeAvi(rec + u'/' + n);
            QVERIFY2(info.readable, qPrintable(n + info.error));
            QVERIFY2(info.video.frames > 5, qPrintable(n));
            if (info.hasAudio)
                QCOMPARE(info.audio.sampleRate, 44100);
        }
        QCOMPARE(ProbeAvi(rec + u'/' + avis(rec).first()).video.frames, qint64(reps.first().videoFrames));
    }

    // A compressor that fails mid-file: what it wrote is finished and named, the rest of that
    // period is written raw into a new file (never over the first), and the next file of the
    // rotation uses the compressor again.
    void compressorFailsRawForThatFileOnly()
    {
        auto w = makeWindow();
        w->sCodec = ts::media::FactoryDisplayName("avenc_mpeg4");
        w->AplicarCodec();
        w->BAtivarClick();
        QTest::qWait(800);
        QCOMPARE(w->GravaVideo->CurrentEncoder(), QStringLiteral("avenc_mpeg4"));
        GstElement *enc = FindElement(w->PlayerVideo->Pipeline(), "avenc_mpeg4");
        QVERIFY(enc);
        GST_ELEMENT_ERROR(enc, STREAM, ENCODE, ("encoder broke"), ("posted by the test"));
        gst_object_unref(enc);
        QTRY_VERIFY(w->GravaVideo->IsWriting() && w->GravaVideo->CurrentEncoder().isEmpty());
        QCOMPARE(w->Session->CurrentState(), State::Recording);
        // The window says that the recording is raw, and why.
        QCOMPARE(w->Session->Warnings().size(), 1);
        QVERIFY2(w->Session->Warnings().first().startsWith(QStringLiteral("recording raw: ")) &&
                     w->Session->Warnings().first().contains(QStringLiteral("encoder broke")),
                 qPrintable(w->Session->Warnings().first()));
        QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        // The compressed part took its finished name (on the naming thread, so the raw part may
        // have begun while the name was still taken); the raw part is a file of its own.
        QTRY_VERIFY(avis(rec).contains(QStringLiteral("0703120905a0703120905.avi")));
        QCOMPARE(avis(rec).size(), 2);
        QVERIFY(ProbeAvi(rec + QStringLiteral("/0703120905a0703120905.avi")).readable);
        QTest::qWait(600);
        minuteLater();
        w->TimerRecordTimer();
        QCOMPARE(w->GravaVideo->CurrentEncoder(), QStringLiteral("avenc_mpeg4"));
        // Once the compressor has worked for a second, the notice ends.
        QTRY_VERIFY_WITH_TIMEOUT(w->Session->Warnings().isEmpty(), 5000);
        verifyShowsRecording(*w);
        minuteLater();
        w->BAtivarClick();
        w->Session->WaitForFiles();
        verifyEveryFileFinished(3);
        QStringList codecs;
        for (const QString &n : avis(rec))
            codecs << ProbeAvi(rec + u'/' + n).video.codec;
        QCOMPARE(codecs, (QStringList{"mpeg4", "rawvideo", "mpeg4"}));
    }
};

QTEST_MAIN(TestRecorderFailures)
#include "test_recorder_failures.moc"
