// Recording through real faults: a disk that fills, a folder that becomes read-only or cannot be
// written, a capture device and a sound device that fail and come back, a compressor that fails.
// For each: what the window shows, that the recording goes on into a new file within the retry
// period, and that every file left is complete and playable or was never named as finished.
#include "application.h"
#include "avicheck.h"
#include "dialogs.h"
#include "frmgravavideo.h"
#include "gstinit.h"
#include "mediafaults.h"
#include "sysutils.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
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
    ~Mount()
    {
        if (ok)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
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

    std::unique_ptr<TfrmGravaVideo> makeWindow()
    {
        auto w = std::make_unique<TfrmGravaVideo>(program.path());
        w->SaidaSom->SetDeviceName(QString()); // no sound card here
        w->Create();
        w->sLocalSalvar = rec;
        w->sLocalBackup = backup;
        w->sVideoDevice = QStringLiteral("Test Pattern");
        w->sAudioDevice = QStringLiteral("Test Tone");
        w->PlayerVideo->SetVideoDeviceName(w->sVideoDevice);
        w->PlayerVideo->SetAudioDeviceName(w->sAudioDevice);
        w->PlayerVideo->Open();
        w->VideoResize->InputPin.Connect(w->PlayerVideo->OutputPin);
        w->VideoResize->SetSize(88, 60); // small files: a small disk lasts a few seconds
        w->VideoResize->SetEnabled(true);
        w->Session->SetRetryInterval(kRetryMs);
        return w;
    }
    void minuteLater() { clock = clock.addSecs(60); }

    // What the window shows while a recording is interrupted.
    void verifyShowsInterrupted(TfrmGravaVideo &w, const QString &reason)
    {
        QVERIFY(w.bGravando); // the operator's intent stands
        QVERIFY(w.BDesativar->isVisibleTo(&w));
        QVERIFY2(w.LabelDispositivo->Caption().startsWith(QStringLiteral("Test Pattern - Desconectado (")),
                 qPrintable(w.LabelDispositivo->Caption()));
        if (!reason.isEmpty())
            QVERIFY2(w.LabelDispositivo->Caption().contains(reason), qPrintable(w.LabelDispositivo->Caption()));
        QCOMPARE(w.LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(ts::tray::Current(1).tip, QStringLiteral("Tevra Sentrav Vídeo 2010 - Gravação interrompida"));
        QVERIFY(!w.TimerIcone->Enabled());
    }
    void verifyShowsRecording(TfrmGravaVideo &w)
    {
        QCOMPARE(w.Session->CurrentState(), State::Recording);
        QCOMPARE(w.LabelDispositivo->Caption(), QStringLiteral("Test Pattern - Conectado"));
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

    // A folder that is missing, read-only or not writable for this user is refused at the start
    // with the message of the missing folder; nothing is written.
    void unwritableFolderIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("read-only mount") << "ro";
        QTest::newRow("no write permission") << "mode";
    }
    void unwritableFolderIsRefused()
    {
        QFETCH(QString, kind);
        Mount mount;
        // The permission case lies outside the private test folder, so that another user can
        // reach it and be refused only by the folder's own mode.
        const QString target = kind == QLatin1String("mode")
                                   ? QDir::temp().filePath(QStringLiteral("refused-mode-%1").arg(::getpid()))
                                   : base.filePath(QStringLiteral("refused-") + kind);
        const auto cleanup = qScopeGuard([&] {
            if (kind == QLatin1String("mode"))
                QDir().rmdir(target);
        });
        if (kind == QLatin1String("ro")) {
            QDir().mkpath(target);
            if (!mount.ReadOnlyBind(target, target))
                QSKIP(qPrintable(QStringLiteral("a read-only bind mount is not permitted here: ") + mount.error));
        } else if (kind == QLatin1String("mode")) {
            QDir().mkpath(target);
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther);
            if (::geteuid() == 0) {
                // Root passes any permission: the check runs as an ordinary user instead.
                const pid_t child = ::fork();
                if (child == 0) {
                    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                        ::_exit(2);
                    if (::access(QFile::encodeName(target).constData(), X_OK) != 0)
                        ::_exit(3);
                    QString why;
                    const bool writable = RecordingSession::FolderWritable(target, &why);
                    ::_exit(!writable && why == QString::fromLocal8Bit(std::strerror(EACCES)) ? 0 : 1);
                }
                int status = 0;
                QCOMPARE(::waitpid(child, &status, 0), child);
                QVERIFY(WIFEXITED(status));
                if (WEXITSTATUS(status) == 2)
                    QSKIP("cannot become an ordinary user here");
                if (WEXITSTATUS(status) == 3)
                    QSKIP("the temporary folder cannot be reached by an ordinary user");
                QCOMPARE(WEXITSTATUS(status), 0);
                return;
            }
        }
        auto w = makeWindow();
        w->sLocalSalvar = target;
        QVERIFY_THROWS_EXCEPTION(EAbort, w->BAtivarClick());
        QCOMPARE(messages, QStringList{"O local de gravação dos arquivos de vídeo não existe"});
        QVERIFY(!w->bGravando);
        QVERIFY(w->BAtivar->isEnabled());
        QVERIFY(!w->PlayerVideo->IsRunning());
        QVERIFY(QDir(target).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The disk fills: the window says so, no empty file appears, and once space returns the
    // recording goes on into a new file; the file the full disk broke is made whole and named.
    void diskFullInterruptsAndResumes()
    {
        Mount mount;
        if (!mount.Tmpfs(rec, "4m"))
            QSKIP(qPrintable(QStringLiteral("mounting a small tmpfs is not permitted here: ") + mount.error));
        QVERIFY(fill(rec + QStringLiteral("/filler"), 3 * 1024 * 1024 + 256 * 1024));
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
        QVERIFY(QFile::remove(rec + QStringLiteral("/filler")));
        QTRY_COMPARE_WITH_TIMEOUT(w->Session->CurrentState(), State::Recording, kResumeMs);
        verifyShowsRecording(*w);
        QCOMPARE(QFileInfo(w->ArquivoAtual()).fileName(), QStringLiteral("0703120906.avi"));
        QTest::qWait(800);
        minuteLater();
        w->BAtivarClick();
        QVERIFY(!w->bGravando);
        w->WaitForFiles();
        verifyEveryFileFinished(2);
    }

    // The recording folder turns read-only under a running recording: the file being written
    // goes on (its open file still writes), the rotation that cannot open the next file is
    // tried again at the next one, and nothing is lost.
    void folderTurnsReadOnlyWhileRecording()
    {
        auto w = makeWindow();
        w->BAtivarClick();
        QTest::qWait(500);
        {
            Mount mount;
            if (!mount.ReadOnlyBind(rec, rec))
                QSKIP(qPrintable(QStringLiteral("a read-only bind mount is not permitted here: ") + mount.error));
            minuteLater();
            w->TimerRecordTimer();
            QCOMPARE(w->Session->CurrentState(), State::Recording);
            const qint64 size = QFileInfo(w->ArquivoAtual()).size();
            QTRY_VERIFY(QFileInfo(w->ArquivoAtual()).size() > size);
            QCOMPARE(avis(rec), QStringList{"0703120905.avi"});
        }
        minuteLater();
        w->TimerRecordTimer();
        QTest::qWait(500);
        minuteLater();
        w->BAtivarClick();
        w->WaitForFiles();
        // The first file runs from 09:05 to the rotation that could open the next one.
        QCOMPARE(avis(rec), (QStringList{"0703120905a0703120907.avi", "0703120907a0703120908.avi"}));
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
            const QString shown = QStringLiteral("Test Pattern - Conectado; Falha na cópia de segurança (0703120905a0703120906.avi: ") +
                                  QString::fromLocal8Bit(std::strerror(EROFS)) + u')';
            minuteLater();
            w->TimerRecordTimer();
            QTRY_COMPARE(w->Session->LastFileProblem(), RecordingSession::FileProblem::Backup);
            QCOMPARE(w->Session->CurrentState(), State::Recording);
            QCOMPARE(w->LabelDispositivo->Caption(), shown);
            QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
            QTest::qWait(400);
            minuteLater();
            w->TimerRecordTimer(); // a second file cannot be copied either; the oldest is named
            QTest::qWait(3 * kRetryMs);
            QCOMPARE(w->LabelDispositivo->Caption(), shown);
            QCOMPARE(w->Session->Copies()->Missing(), 2);
        }
        QVERIFY(QDir(backup).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QTRY_COMPARE(w->Session->LastFileProblem(), RecordingSession::FileProblem::None);
        verifyShowsRecording(*w);
        QCOMPARE(avis(backup), (QStringList{"0703120905a0703120906.avi", "0703120906a0703120907.avi"}));
        w->BAtivarClick();
        w->WaitForFiles();
        verifyEveryFileFinished(3);
    }

    // The capture device fails (its source posts the error a driver posts) and stays away for a
    // while: the file is finished and named, the window says the device is disconnected and
    // why, and when the device is back the recording goes on into a new file.
    void deviceFailsAndComesBack()
    {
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
        QCOMPARE(w->sInicioAtual, QStringLiteral("0703120906"));
        QTRY_VERIFY(w->GravaVideo->CurrentFileFrames() > 10);
        w->BAtivarClick();
        w->WaitForFiles();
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
        const QString first = w->ArquivoAtual();
        {
            FactoryAway gone("audiotestsrc");
            QVERIFY(FailElement(w->PlayerVideo->Pipeline(), "audiotestsrc"));
            QTRY_VERIFY(w->Session->SoundMissing());
            QCOMPARE(w->Session->CurrentState(), State::Recording);
            QCOMPARE(w->ArquivoAtual(), first);
            QCOMPARE(w->LabelDispositivo->Caption(),
                     QStringLiteral("Test Pattern - Conectado; Test Tone - Desconectado (device removed)"));
            QCOMPARE(w->LabelDispositivo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
            const quint64 frames = w->GravaVideo->CurrentFileFrames();
            QTest::qWait(5 * kRetryMs);
            QVERIFY(w->GravaVideo->CurrentFileFrames() > frames + 10); // the picture is recorded
            QVERIFY(w->Session->SoundMissing());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!w->Session->SoundMissing(), kResumeMs);
        QVERIFY(w->ArquivoAtual() != first);
        verifyShowsRecording(*w);
        QTest::qWait(600);
        w->BAtivarClick();
        w->WaitForFiles();
        verifyEveryFileFinished(2);
        const QList<ts::media::FileReport> reps = w->GravaVideo->FinishedFiles().mid(
            w->GravaVideo->FinishedFiles().size() - 2);
        QVERIFY(reps[0].audioEnd < reps[0].lastVideo); // the first file's sound stopped early
        for (const QString &n : avis(rec))
            QVERIFY2(ProbeAvi(rec + u'/' + n).hasAudio, qPrintable(n));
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
        // The compressed part took its finished name; the raw part is a file of its own.
        QCOMPARE(avis(rec), (QStringList{"0703120905.avi", "0703120905a0703120905.avi"}));
        QVERIFY(ProbeAvi(rec + QStringLiteral("/0703120905a0703120905.avi")).readable);
        QTest::qWait(600);
        minuteLater();
        w->TimerRecordTimer();
        QCOMPARE(w->GravaVideo->CurrentEncoder(), QStringLiteral("avenc_mpeg4"));
        QTest::qWait(800);
        minuteLater();
        w->BAtivarClick();
        w->WaitForFiles();
        verifyEveryFileFinished(3);
        QStringList codecs;
        for (const QString &n : avis(rec))
            codecs << ProbeAvi(rec + u'/' + n).video.codec;
        QCOMPARE(codecs, (QStringList{"mpeg4", "rawvideo", "mpeg4"}));
    }
};

QTEST_MAIN(TestRecorderFailures)
#include "test_recorder_failures.moc"
