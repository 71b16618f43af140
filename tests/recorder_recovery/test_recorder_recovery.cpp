// Power cuts and the end of the program, with the real recorder program: a recording killed with
// SIGKILL is made whole, named and copied at the next start; damaged files are repaired or left
// exactly as they are; SIGTERM ends the program promptly even when its settings cannot be saved.
#include "avicheck.h"
#include "avi_fixture.h"
#include "avimeta.h"
#include "avirepair.h"
#include "recovery.h"
#include "segments.h"
#include "slow_storage.h"
#include "wholefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The recording with the recorder's mark and its start time in the header, as the recorder
// writes them: an INFO list before the movi list, in place of padding where there is room.
QByteArray withMark(const QByteArray &avi, const QDateTime &start)
{
    if (ts::avi::ParseHeaderInfo(avi).Ours())
        return avi;
    const QByteArray info = ts::avi::MakeList(
        "INFO", ts::avi::MakeChunk("ISFT", QByteArray(ts::avi::kSoftwareMark) + '\0') +
                    ts::avi::MakeChunk("IDIT", ts::avi::FormatDateText(start)));
    qsizetype pos = 12;
    while (pos + 12 <= avi.size()) {
        const QByteArray id = avi.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(avi.constData() + pos + 4);
        if (id == "LIST" && avi.mid(pos + 8, 4) == "movi")
            break;
        const qsizetype whole = 8 + qsizetype(size) + (size & 1);
        if (id == "JUNK" && whole >= info.size() + 8)
            return QByteArray(avi).replace(pos, whole, info + ts::avi::MakeChunk("JUNK", QByteArray(whole - info.size() - 8, '\0')));
        pos += whole;
    }
    return QByteArray(avi).insert(pos, info);
}

// Keeps a file's last-write time while its bytes change.
void writeKeepingTime(const QString &path, const QByteArray &data)
{
    const QDateTime written = QFileInfo(path).lastModified();
    WriteWholeFile(path, data);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(written, QFileDevice::FileModificationTime));
}

QStringList names(const QString &folder, QDir::Filters extra = {})
{
    return QDir(folder).entryList(QDir::Files | extra, QDir::Name);
}

// The duration ffprobe reads from the header and index alone, without counting frames.
double headerDuration(const QString &path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const double d = p.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? d : -1;
}

// Position of the chunk header nearest after `from` in the movi list of an AVI file.
qsizetype chunkAfter(const QByteArray &avi, qsizetype from)
{
    qsizetype pos = avi.indexOf("movi") + 4;
    while (pos + 8 <= avi.size() && pos < from) {
        const quint32 size = qFromLittleEndian<quint32>(avi.constData() + pos + 4);
        pos += 8 + size + (size & 1);
    }
    return pos;
}

// The recorder program in a folder of its own, with its settings file beside it.
class Recorder {
public:
    explicit Recorder(const QString &programDir) : m_dir(programDir) {}

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", m_tmp.path()); // its single-instance key apart from other tests
        env.insert("QT_LOGGING_RULES", "ts.*.info=true");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QDir(m_dir).filePath("TevraSentravVideo"), {});
        QVERIFY(m_process.waitForStarted());
    }
    // Until the program takes the termination signals itself (its start-up is then done).
    bool waitUntilReady(int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n'))
                    if (line.startsWith("SigCgt:") && (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1))))
                        return true;
            }
            QTest::qWait(50);
        }
        return false;
    }
    void signal(int sig) { ::kill(pid_t(m_process.processId()), sig); }
    bool waitForEnd(int ms) { return m_process.waitForFinished(ms); }
    QProcess &process() { return m_process; }
    QString log() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QString m_dir;
    QTemporaryDir m_tmp;
    QProcess m_process;
};

} // namespace

class TestRecorderRecovery : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString program, rec, backup;
    QByteArray killed;   // a recording as a power cut left it
    QString killedName;  // its start-only name
    QDateTime killedAt;  // when the power went
    QByteArray finished; // a recording the recorder finished itself

    QByteArray killedMpeg4; // the same with MPEG-4 pictures at 720 x 576

    void settings(const QByteArray &autoRecord, const QByteArray &codec = {}, int size = 5)
    {
        const QString ini = QDir(program).filePath("TevraSentravVideo.ini");
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
        WriteWholeFile(ini, "[System]\niVideoAtivo=1\niSomAtivo=0\n[Configuracao]\nsAutoGravar=" + autoRecord
                     + "\niDiasGravar=30\niTempoGravar=10\nsLocalSalvar=" + QFile::encodeName(rec)
                     + "\nsLocalBackup=" + QFile::encodeName(backup) + "\nsCodec=" + codec
                     + "\n[Fonte]\nsVideoDevice=Test Pattern\nsAudioDevice=Test Tone\niTamanhoCaptura="
                     + QByteArray::number(size) + "\n");
    }

    // Records for a few seconds, then the power goes: the file as it was left, under its name.
    void recordAndKill(QByteArray &content, QString &name, QDateTime *at = nullptr)
    {
        Recorder r(program);
        r.start();
        QVERIFY(r.waitUntilReady());
        QTRY_VERIFY_WITH_TIMEOUT(names(rec).size() == 1 && QFileInfo(rec + "/" + names(rec).first()).size() > 0, 15000);
        QTest::qWait(5000);
        if (at)
            *at = QDateTime::currentDateTime();
        r.signal(SIGKILL);
        QVERIFY(r.waitForEnd(5000));
        QCOMPARE(r.process().exitStatus(), QProcess::CrashExit);
        QCOMPARE(names(rec).size(), 1);
        name = names(rec).first();
        QVERIFY2(StartOfInterruptedName(name).isValid(), qPrintable(name));
        content = withMark(ReadWholeFile(rec + "/" + name), StartOfInterruptedName(name));
    }

private slots:
    void initTestCase()
    {
        program = work.filePath("program");
        rec = work.filePath("rec");
        backup = work.filePath("backup");
        for (const QString &d : {program, rec, backup})
            QVERIFY(QDir().mkpath(d));
        const QString binary = QDir(program).filePath("TevraSentravVideo");
        QVERIFY(QFile::copy(QDir(qEnvironmentVariable("TS_BIN_DIR")).filePath("TevraSentravVideo"), binary));
        QVERIFY(QFile::setPermissions(binary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // A recording of a few seconds with MPEG-4 pictures, then the power goes; put aside.
        settings("S", "libav MPEG-4 part 2 encoder", 9);
        QString mpeg4Name;
        recordAndKill(killedMpeg4, mpeg4Name);
        QVERIFY(QFile::remove(rec + "/" + mpeg4Name));

        // The same uncompressed: left in the folder for the next start.
        settings("S");
        recordAndKill(killed, killedName, &killedAt);
        writeKeepingTime(rec + "/" + killedName, killed);
        QCOMPARE(headerDuration(rec + "/" + killedName), -1.0); // nothing to read it by yet
        QVERIFY(names(backup).isEmpty());

        finished.clear();
        const QString made = work.filePath("finished.avi");
        QCOMPARE(ts::test::MakeAvi(made, {.frames = 30}), QString());
        finished = ReadWholeFile(made);
    }

    // The next start finds the killed recording, makes it whole, names it by the time of its
    // last frame and copies it; a finished recording whose copy a kill cut short is copied
    // again; a file another process holds stays.
    void powerCutRecordingIsFinishedAtTheNextStart()
    {
        const QString held = killedName.left(10) + "_7.avi";
        WriteWholeFile(rec + "/" + held, killed);
        QFile holder(rec + "/" + held);
        QVERIFY(holder.open(QIODevice::ReadWrite)); // as a running recorder holds its file
        const QString cutShort = "0101120000a0101120010.avi";
        WriteWholeFile(rec + "/" + cutShort, finished);
        WriteWholeFile(backup + "/." + cutShort + ".part", finished.left(4096));
        WriteWholeFile(backup + "/.notes.part", "not ours");

        settings("N");
        Recorder r(program);
        r.start();
        QVERIFY(r.waitUntilReady());
        QTRY_VERIFY_WITH_TIMEOUT(names(backup).size() == 2, 30000);
        r.signal(SIGTERM);
        QVERIFY(r.waitForEnd(10000));
        const QString log = r.log();

        QStringList inRec = names(rec);
        QCOMPARE(inRec.size(), 3);
        QVERIFY(inRec.removeOne(held));
        QVERIFY(inRec.removeOne(cutShort));
        QCOMPARE(ReadWholeFile(rec + "/" + held), killed);
        const QString name = inRec.first();
        QCOMPARE(names(backup), (QStringList{cutShort, name}));
        QCOMPARE(names(backup, QDir::Hidden), (QStringList{".notes.part", cutShort, name}));
        QCOMPARE(ReadWholeFile(backup + "/" + name), ReadWholeFile(rec + "/" + name));
        QCOMPARE(ReadWholeFile(backup + "/" + cutShort), finished);
        // The repair kept what the header says about the recording.
        const ts::avi::HeaderInfo header = ts::avi::ReadHeaderInfo(rec + "/" + name);
        QVERIFY(header.Ours());
        QVERIFY(header.start.has_value());

        const AviInfo info = ProbeAvi(rec + "/" + name);
        QVERIFY2(info.readable && info.hasVideo && info.hasAudio, qPrintable(info.error));
        const double seconds = headerDuration(rec + "/" + name);
        QVERIFY2(seconds > 3.5 && seconds < 9, qPrintable(QString::number(seconds)));
        QVERIFY2(qAbs(info.video.frames - seconds * 30) <= 2, qPrintable(QString::number(info.video.frames)));
        QCOMPARE(info.video.width, 320);

        // Named by the minute of its last frame, which is the moment of the kill (the name's start
        // alone would put it up to a minute early).
        const QStringList ends{FileTimeText(killedAt.addSecs(-2)), FileTimeText(killedAt)};
        QVERIFY2(name.startsWith(killedName.left(10) + "a") && ends.contains(name.mid(11, 10)),
                 qPrintable(name + " killed at " + killedAt.toString(Qt::ISODate)));
        QVERIFY2(log.contains("made whole") && log.contains(name), qPrintable(log));
        QVERIFY2(log.contains("being written") && log.contains(held), qPrintable(log));
    }

    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("repaired"); // false: the file keeps every byte and its name
        const qsizetype movi = killed.indexOf("movi");
        QVERIFY(movi > 0);
        QByteArray zeros = killed + QByteArray(3 << 20, '\0');
        QByteArray middle = killed;
        middle.replace(chunkAfter(killed, killed.size() / 2), 8, QByteArray(8, '\x7f')); // a chunk header destroyed
        QByteArray random(256 << 10, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);

        QTest::newRow("as the power cut left it") << killed << true;
        QTest::newRow("cut inside a chunk") << killed.left(killed.size() - 1001) << true;
        QTest::newRow("unwritten blocks read as zeros") << zeros << true;
        QTest::newRow("random bytes") << random << false;
        QTest::newRow("cut inside the header") << killed.left(300) << false;
        QTest::newRow("no movi list") << killed.left(movi - 8) << false;
        QTest::newRow("nothing recorded yet") << killed.left(movi + 4) << false;
        QTest::newRow("damaged in the middle") << middle << true;
    }
    void damagedFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, repaired);
        QTemporaryDir dir;
        const QString name = "0703120905.avi";
        WriteWholeFile(dir.filePath(name), content);
        const QString result = RecoverFile(dir.path(), name);
        if (!repaired) {
            QVERIFY(result.isEmpty());
            QCOMPARE(names(dir.path()), QStringList{name});
            QCOMPARE(ReadWholeFile(dir.filePath(name)), content);
            return;
        }
        QVERIFY(result.startsWith("0703120905a07031209"));
        QCOMPARE(names(dir.path()), QStringList{result});
        const QByteArray after = ReadWholeFile(dir.filePath(result));
        // What was recorded stays where it was: the movi list's chunks are the same bytes, but
        // for a damaged chunk header, which now marks the damaged stretch as padding.
        const qsizetype data = killed.indexOf("movi") + 4;
        const qsizetype index = after.lastIndexOf("idx1");
        QVERIFY(index > data);
        QByteArray expected = content.mid(data, index - data);
        for (qsizetype at = content.indexOf(QByteArray(8, '\x7f'), data); at >= 0; at = -1) {
            QCOMPARE(after.mid(at, 4), QByteArray("JUNK"));
            expected.replace(at - data, 8, after.mid(at, 8));
        }
        QCOMPARE(after.mid(data, index - data), expected);
        QVERIFY(headerDuration(dir.filePath(result)) > 3);
        const AviInfo info = ProbeAvi(dir.filePath(result));
        QVERIFY2(info.readable && info.hasVideo && info.hasAudio, qPrintable(info.error));
    }

    // Damage near the end of a recording killed mid-file: a page of zeros (a block lost in the
    // power cut) or a chunk's name spoiled. The repair indexes every whole chunk around the damage:
    // ffprobe decodes at least as many pictures and sound chunks after it as before.
    void damageKeepsEveryDecodablePicture_data()
    {
        QTest::addColumn<bool>("mpeg4");
        QTest::addColumn<bool>("zeroPage"); // else a chunk name spoiled
        QTest::addColumn<int>("back");      // how far before the end
        QTest::newRow("MPEG-4, zeroed page 40 KB before the end") << true << true << 40000;
        QTest::newRow("MPEG-4, damaged chunk name 20 KB before the end") << true << false << 20000;
        QTest::newRow("MPEG-4, damaged chunk name 60 KB before the end") << true << false << 60000;
        QTest::newRow("raw, zeroed page 1 MB before the end") << false << true << 1000000;
        QTest::newRow("raw, damaged chunk name 500 KB before the end") << false << false << 500000;
    }
    void damageKeepsEveryDecodablePicture()
    {
        QFETCH(bool, mpeg4);
        QFETCH(bool, zeroPage);
        QFETCH(int, back);
        QByteArray content = mpeg4 ? killedMpeg4 : killed;
        // Killed mid-file: the last chunk is cut short as well.
        content.chop(1001);
        const qsizetype at = chunkAfter(content, content.size() - back);
        QVERIFY(at < content.size());
        if (zeroPage)
            content.replace(at / 4096 * 4096, 4096, QByteArray(4096, '\0'));
        else
            content.replace(at, 4, "\x7f\x7f\x7f\x7f");
        QTemporaryDir dir;
        const QString name = "0703120905.avi";
        WriteWholeFile(dir.filePath(name), content);
        const AviInfo before = ProbeAvi(dir.filePath(name));
        QCOMPARE(before.video.codec, QString(mpeg4 ? "mpeg4" : "rawvideo"));
        QVERIFY(before.video.frames > 0 && before.audio.frames > 0);

        const QString result = RecoverFile(dir.path(), name);
        QVERIFY(result.startsWith("0703120905a"));
        const AviInfo after = ProbeAvi(dir.filePath(result));
        qInfo("decoded before the repair: %lld pictures, %lld sound chunks; after: %lld, %lld",
              before.video.frames, before.audio.frames, after.video.frames, after.audio.frames);
        QVERIFY(after.video.frames >= before.video.frames);
        QVERIFY(after.audio.frames >= before.audio.frames);
        // Read by its index, with its length in the header.
        QVERIFY(qAbs(headerDuration(dir.filePath(result)) - after.duration) < 0.5);
        QCOMPARE(ts::avi::Repair(dir.filePath(result)).outcome, ts::avi::RepairResult::Complete);
    }

    // A header list whose size was damaged (4 GB) is given its size; a stream header whose scale
    // gives years of pictures names the file by what it can hold, never after the repair.
    void hostileHeaders_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("header list size 4 GB") << "hdrl";
        QTest::newRow("picture scale 0xFFFFFFFF, rate 1") << "scale";
        QTest::newRow("every stream's scale 0xFFFFFFFF") << "scales";
    }
    void hostileHeaders()
    {
        QFETCH(QString, damage);
        QByteArray content = killed;
        const auto put32 = [&content](qsizetype at, quint32 v) { qToLittleEndian<quint32>(v, content.data() + at); };
        if (damage == "hdrl") {
            QCOMPARE(content.mid(12, 4), QByteArray("LIST"));
            put32(16, 0xFFFFFFF0u);
        } else {
            for (qsizetype at = content.indexOf("strh"); at > 0 && at < content.indexOf("movi"); at = content.indexOf("strh", at + 4)) {
                put32(at + 8 + 20, 0xFFFFFFFFu); // scale
                put32(at + 8 + 24, 1);           // rate
                if (damage == "scale")
                    break;
            }
        }
        QTemporaryDir dir;
        // Started two minutes ago; written just now.
        const QDateTime start = QDateTime::currentDateTime().addSecs(-120);
        const QString name = FileTimeText(start) + ".avi";
        WriteWholeFile(dir.filePath(name), content);
        const AviInfo before = ProbeAvi(dir.filePath(name));
        const QString result = RecoverFile(dir.path(), name);
        const QDateTime repairedAt = QDateTime::currentDateTime();
        QVERIFY2(QRegularExpression("^\\d{10}a\\d{10}\\.avi$").match(result).hasMatch(), qPrintable(result));
        const QDateTime end = QDateTime::fromString(result.mid(11, 10), "ddMMyyHHmm").addYears(100);
        QVERIFY2(end >= QDateTime::fromString(name.left(10), "ddMMyyHHmm").addYears(100) && end <= repairedAt,
                 qPrintable(result));
        if (damage == "hdrl") {
            const AviInfo after = ProbeAvi(dir.filePath(result));
            QVERIFY2(after.readable && after.video.frames >= before.video.frames, qPrintable(after.error));
            QVERIFY(headerDuration(dir.filePath(result)) > 3);
            QCOMPARE(ts::avi::Repair(dir.filePath(result)).outcome, ts::avi::RepairResult::Complete);
        }
    }

    // A 60 GB tail of never-written blocks (a sparse file) is no work: cut off at once.
    void sparseTailIsCutOff()
    {
        QTemporaryDir dir;
        const QString name = "0703120905.avi";
        WriteWholeFile(dir.filePath(name), killed);
        {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(qint64(60) << 30));
        }
        const QString result = RecoverFile(dir.path(), name);
        QVERIFY(result.startsWith("0703120905a"));
        QVERIFY(QFileInfo(dir.filePath(result)).size() < killed.size() + (1 << 20));
        QVERIFY(headerDuration(dir.filePath(result)) > 3);
    }

    // SIGTERM while a repair reads a long tail of zeros (written ones, no holes to skip) on slow
    // storage (256 KB a second, a minute's reading): the recorder ends within seconds and the file
    // keeps its name and bytes.
    void sigtermDuringALongRepair()
    {
        QTemporaryDir dir;
        ts::test::SlowStorage storage(dir.path());
        if (!storage.Ready())
            QSKIP(qPrintable(storage.Why()));
        const QByteArray garbage(16 << 20, '\0');
        const QString name = "0703120905.avi";
        WriteWholeFile(storage.Path(qPrintable(name)), killedMpeg4 + garbage);
        const qint64 size = killedMpeg4.size() + garbage.size();
        const QString saved = rec;
        rec = storage.Path("").chopped(1);
        const auto restore = qScopeGuard([&]() { rec = saved; });
        settings("N");
        // The recorder started from here reads the storage as slowly as this process.
        QVERIFY(storage.Throttle(256 * 1024));
        Recorder r(program);
        r.start();
        QVERIFY(r.waitUntilReady());
        QTest::qWait(3000);
        QElapsedTimer t;
        t.start();
        r.signal(SIGTERM);
        QVERIFY(r.waitForEnd(30000));
        const qint64 took = t.elapsed();
        qInfo("SIGTERM during the repair: the recorder ended after %lld ms", took);
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
        QCOMPARE(r.process().exitStatus(), QProcess::NormalExit);
        const QString log = r.log();
        QVERIFY2(log.contains("cannot be made whole: cancelled"), qPrintable(log));
        QCOMPARE(names(rec), QStringList{name});
        QCOMPARE(QFileInfo(storage.Path(qPrintable(name))).size(), size);
    }

    // Only a file this recorder wrote and nobody writes now is repaired; anything else keeps
    // every byte and its name. An empty file (killed right after it was created) goes.
    void repairTouchesOnlyOurIdleFiles_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"ours", "another program's", "hard link", "read-only", "locked through another path",
                                 "link to a recording", "pipe", "device node", "empty"})
            QTest::newRow(kind) << kind;
    }
    void repairTouchesOnlyOurIdleFiles()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir, elsewhere;
        const QString name = "0703120905.avi";
        const QString path = dir.filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        QByteArray content = killed;
        QProcess holder;
        QByteArray alias;
        const auto cleanup = qScopeGuard([&]() {
            holder.kill();
            holder.waitForFinished();
            if (!alias.isEmpty())
                ::umount2(alias.constData(), MNT_DETACH);
        });
        if (kind == "another program's") {
            const qsizetype mark = content.indexOf(ts::avi::kSoftwareMark);
            QVERIFY(mark > 0);
            content.replace(mark, 5, "Other");
        } else if (kind == "empty") {
            content.clear();
        }
        if (kind == "pipe") {
            QVERIFY(::mkfifo(encoded.constData(), 0666) == 0);
        } else if (kind == "device node") {
            // As /dev/null. Only root may make one: an ordinary user, and root of a user
            // namespace (as mountns.sh runs this test), are refused.
            if (::mknod(encoded.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP(qPrintable(QStringLiteral("a device node cannot be made here (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)))));
        } else if (kind == "link to a recording") {
            WriteWholeFile(elsewhere.filePath(name), content);
            QVERIFY(QFile::link(elsewhere.filePath(name), path));
        } else {
            WriteWholeFile(path, content);
        }
        if (kind == "hard link")
            QVERIFY(::link(encoded.constData(), QFile::encodeName(elsewhere.filePath("other name")).constData()) == 0);
        if (kind == "read-only")
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        if (kind == "locked through another path") {
            // Another recorder that sees the folder under another path (a container, another
            // machine) holds its lock; /proc shows no one with this path open.
            alias = QFile::encodeName(elsewhere.path());
            if (::mount(QFile::encodeName(dir.path()).constData(), alias.constData(), nullptr, MS_BIND, nullptr) != 0) {
                alias.clear();
                QSKIP("a bind mount is not permitted here (needs root)");
            }
            holder.start("flock", {"--exclusive", elsewhere.filePath(name), "sleep", "60"});
            QVERIFY(holder.waitForStarted());
            const auto lockedByAnother = [&encoded]() {
                const int probe = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
                const bool locked = ::flock(probe, LOCK_SH | LOCK_NB) != 0;
                ::close(probe); // and with it a lock it took
                return locked;
            };
            QTRY_VERIFY(lockedByAnother());
        }
        const QString result = RecoverFile(dir.path(), name);

        if (kind == "ours") {
            QVERIFY(result.startsWith("0703120905a"));
            QCOMPARE(names(dir.path()), QStringList{result});
            const ts::avi::HeaderInfo header = ts::avi::ReadHeaderInfo(dir.filePath(result));
            QVERIFY(header.Ours());
            QCOMPARE(header.start, ts::avi::ParseHeaderInfo(killed).start);
            QVERIFY(headerDuration(dir.filePath(result)) > 3);
            return;
        }
        QVERIFY2(result.isEmpty(), qPrintable(result));
        if (kind == "empty") {
            QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
            return;
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
                 QStringList{name});
        if (kind == "pipe" || kind == "device node")
            return;
        QCOMPARE(ReadWholeFile(path), content);
        if (kind == "link to a recording")
            QVERIFY(QFileInfo(path).isSymLink());
    }

    // A kill while a recording is copied to the backup folder: the partial copy never carries
    // the recording's name, and the next start copies the recording again.
    void killDuringBackupCopyIsCopiedAgainAtTheNextStart()
    {
        const QString big = "0201120000a0201120010.avi";
        const QString part = "." + big + ".part";
        {
            QFile f(rec + "/" + big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(768) << 20));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        const auto cleanup = qScopeGuard([&]() {
            QFile::remove(rec + "/" + big);
            QFile::remove(backup + "/" + big);
            QFile::remove(backup + "/" + part);
        });
        settings("N");
        {
            Recorder r(program);
            r.start();
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(backup + "/" + part), 30000);
            r.signal(SIGKILL);
            QVERIFY(r.waitForEnd(5000));
        }
        QVERIFY(!QFileInfo::exists(backup + "/" + big));
        QVERIFY(QFileInfo::exists(backup + "/" + part));

        Recorder r(program);
        r.start();
        QVERIFY(r.waitUntilReady());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(backup + "/" + big), 60000);
        r.signal(SIGTERM);
        QVERIFY(r.waitForEnd(30000));
        QVERIFY(!QFileInfo::exists(backup + "/" + part));
        QCOMPARE(QFileInfo(backup + "/" + big).size(), QFileInfo(rec + "/" + big).size());
        QCOMPARE(QProcess::execute("cmp", {"-s", rec + "/" + big, backup + "/" + big}), 0);
    }

    // On a full disk the index cannot be written: the file keeps its name and what was recorded,
    // and the repair succeeds once there is room again.
    void fullDiskKeepsTheFileUntilThereIsRoom()
    {
        // Cut eight bytes into the chunk after the last complete one, wherever the kill landed
        // (a large picture cut off early leaves room enough for the whole index).
        QByteArray cut = killed;
        {
            QTemporaryDir dir;
            const QString path = dir.filePath("probe.avi");
            WriteWholeFile(path, cut);
            QFile probe(path);
            QVERIFY(probe.open(QIODevice::ReadOnly));
            const ts::avi::RepairResult r = ts::avi::RepairDescriptor(probe.handle(), false);
            QCOMPARE(r.outcome, ts::avi::RepairResult::Repaired);
            if (r.bytesDropped > 8)
                cut.chop(qsizetype(r.bytesDropped) - 8);
        }
        QTemporaryDir mount;
        const QByteArray point = QFile::encodeName(mount.path());
        const QByteArray size = "size=" + QByteArray::number((cut.size() + (256 << 10)) / 4096 * 4096 + 8192);
        if (::mount("tmpfs", point.constData(), "tmpfs", 0, size.constData()) != 0)
            QSKIP("cannot mount a small tmpfs here (needs root)");
        const auto unmount = qScopeGuard([&point]() { ::umount2(point.constData(), MNT_DETACH); });
        const QString name = "0703120905.avi";
        WriteWholeFile(mount.filePath(name), cut);
        {
            QFile filler(mount.filePath("filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        QVERIFY(RecoverFile(mount.path(), name).isEmpty());
        QCOMPARE(names(mount.path()), (QStringList{name, "filler"}));
        const qsizetype data = cut.indexOf("movi") + 4;
        const QByteArray kept = ReadWholeFile(mount.filePath(name));
        QCOMPARE(kept.left(data), cut.left(data)); // the header was not touched
        const QByteArray chunks = kept.mid(data, cut.size() - data - 300000);
        QCOMPARE(chunks, cut.mid(data, chunks.size()));

        QVERIFY(QFile::remove(mount.filePath("filler")));
        const QString finished = RecoverFile(mount.path(), name);
        QVERIFY(finished.startsWith("0703120905a"));
        QVERIFY(headerDuration(mount.filePath(finished)) > 3);
    }

    // A repair cut short (only the index written) is finished by the next; a complete file and a
    // repaired one are never touched again.
    void repairIsDoneOnceAndSurvivesItsOwnInterruption()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.avi");
        WriteWholeFile(path, killed);
        QCOMPARE(ts::avi::Repair(path).outcome, ts::avi::RepairResult::Repaired);
        const QByteArray once = ReadWholeFile(path);
        QCOMPARE(ts::avi::Repair(path).outcome, ts::avi::RepairResult::Complete);
        QCOMPARE(ReadWholeFile(path), once);

        QByteArray half = once;
        const qsizetype header = killed.indexOf("movi") + 4;
        half.replace(0, header, killed.left(header)); // the header as it was before the repair
        WriteWholeFile(path, half);
        QCOMPARE(ts::avi::Repair(path).outcome, ts::avi::RepairResult::Repaired);
        QCOMPARE(ReadWholeFile(path), once);

        WriteWholeFile(path, finished);
        QCOMPARE(ts::avi::Repair(path).outcome, ts::avi::RepairResult::Complete);
        QCOMPARE(ReadWholeFile(path), finished);
    }

    void startOnlyNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDateTime>("start");
        QTest::newRow("plain") << "3112122355.avi" << QDateTime(QDate(2012, 12, 31), QTime(23, 55));
        QTest::newRow("taken minute") << "0703120905_2.avi" << QDateTime(QDate(2012, 3, 7), QTime(9, 5));
        QTest::newRow("finished") << "3112122355a0101130005.avi" << QDateTime();
        QTest::newRow("no such day") << "3102122355.avi" << QDateTime();
        QTest::newRow("no such hour") << "0703122405.avi" << QDateTime();
        QTest::newRow("upper case") << "0703120905.AVI" << QDateTime();
        QTest::newRow("partial copy") << ".0703120905.avi.part" << QDateTime();
    }
    void startOnlyNames()
    {
        QFETCH(QString, name);
        QFETCH(QDateTime, start);
        QCOMPARE(StartOfInterruptedName(name), start);
    }

    // Many expired recordings at the start: the retention sweep deletes them, and the catch-up of
    // missing backup copies copies none of them (the backup folder is never swept, so a copy
    // made just before the deletion would stay for ever); its log counts only what stays.
    void expiredRecordingsAreDeletedNotCopiedAtTheStart()
    {
        const QDateTime old = QDateTime::currentDateTime().addDays(-40);
        QStringList expired, fresh;
        const QByteArray content(256 << 10, 'e');
        for (int i = 0; i < 300; ++i) {
            const QDateTime start = old.addSecs(i * 600);
            expired << FileTimeText(start) + "a" + FileTimeText(start.addSecs(600)) + ".avi";
            WriteWholeFile(rec + "/" + expired.last(), content);
            QFile f(rec + "/" + expired.last());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(start.addSecs(600), QFileDevice::FileModificationTime));
        }
        const QDateTime recent = QDateTime::currentDateTime().addDays(-1);
        for (int i = 0; i < 3; ++i) {
            const QDateTime start = recent.addSecs(i * 600);
            fresh << FileTimeText(start) + "a" + FileTimeText(start.addSecs(600)) + ".avi";
            WriteWholeFile(rec + "/" + fresh.last(), QByteArray(256 << 10, char('f' + i)));
        }
        const auto cleanup = qScopeGuard([&]() {
            for (const QString &n : expired + fresh) {
                QFile::remove(rec + "/" + n);
                QFile::remove(backup + "/" + n);
            }
        });
        settings("N");
        Recorder r(program);
        r.start();
        QVERIFY(r.waitUntilReady());
        const auto gone = [&]() {
            for (const QString &n : expired)
                if (QFileInfo::exists(rec + "/" + n))
                    return false;
            return true;
        };
        const auto copied = [&]() {
            for (const QString &n : fresh)
                if (ReadWholeFile(backup + "/" + n) != ReadWholeFile(rec + "/" + n))
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(gone() && copied(), 30000);
        r.signal(SIGTERM);
        QVERIFY(r.waitForEnd(10000));
        for (const QString &n : expired)
            QVERIFY2(!QFileInfo::exists(backup + "/" + n), qPrintable(n));
        const QString log = r.log();
        // The catch-up leaves out, and counts apart, what the sweep deletes; the sweep may already
        // have deleted some of it when the catch-up looks (the two run at once).
        const QRegularExpressionMatch left = QRegularExpression(QStringLiteral("\\((\\d+) due for deletion left out\\)")).match(log);
        QVERIFY2(left.hasMatch() && left.captured(1).toInt() <= 300, qPrintable(log));
        QCOMPARE(log.count("retention: deleted"), 300);
    }

    // The program really being ended never waits for a person: a save that fails is logged.
    void sigtermWithUnwritableSettingsEndsPromptly()
    {
        settings("N");
        const QString ini = QDir(program).filePath("TevraSentravVideo.ini");
        const QByteArray before = ReadWholeFile(ini);
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner));
        Recorder r(program);
        r.start();
        QVERIFY(r.waitUntilReady());
        QElapsedTimer t;
        t.start();
        r.signal(SIGTERM);
        QVERIFY(r.waitForEnd(10000));
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(r.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(r.process().exitCode(), 0);
        QCOMPARE(ReadWholeFile(ini), before);
        QVERIFY(r.log().contains("Unable to write to " + ini));
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    }
};

QTEST_GUILESS_MAIN(TestRecorderRecovery)
#include "test_recorder_recovery.moc"
