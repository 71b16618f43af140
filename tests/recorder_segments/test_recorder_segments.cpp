// Recording file names and what happens to a finished file: rename and backup copy.
#include "segments.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QStringList names(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

void setWritten(const QString &path, const QDateTime &when)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// What the copier reported, in order.
struct Reports {
    QMutex lock;
    QStringList targets, reasons;
    QList<int> missing;
    BackupCopier::Report callback()
    {
        return [this](const QString &target, const QString &why, int left) {
            QMutexLocker l(&lock);
            targets << QFileInfo(target).fileName();
            reasons << why;
            missing << left;
        };
    }
    QString lastReason()
    {
        QMutexLocker l(&lock);
        return reasons.isEmpty() ? QString() : reasons.last();
    }
    int lastMissing()
    {
        QMutexLocker l(&lock);
        return missing.isEmpty() ? -1 : missing.last();
    }
};
} // namespace

class TestRecorderSegments : public QObject {
    Q_OBJECT
private slots:
    void nameOfAMoment_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("name");
        QTest::newRow("leading zeros") << QDateTime(QDate(2012, 3, 7), QTime(9, 5, 59)) << "0703120905";
        QTest::newRow("year end") << QDateTime(QDate(2012, 12, 31), QTime(23, 55)) << "3112122355";
        QTest::newRow("new year") << QDateTime(QDate(2013, 1, 1), QTime(0, 5)) << "0101130005";
        QTest::newRow("midnight") << QDateTime(QDate(2026, 12, 12), QTime(0, 0)) << "1212260000";
    }
    void nameOfAMoment()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QString, name);
        QCOMPARE(FileTimeText(moment), name);
    }

    void finishedNameCarriesStartAndEnd()
    {
        QTemporaryDir dir;
        WriteWholeFile(dir.filePath("3112122355.avi"), "x");
        const QString done = RenameFinished(dir.path(), "3112122355.avi", "3112122355", "0101130005");
        QCOMPARE(done, QString("3112122355a0101130005.avi"));
        QCOMPARE(names(dir.path()), QStringList{"3112122355a0101130005.avi"});
        // The fixed places that readers use: start time at 7-10, end time at 18-21.
        QCOMPARE(done.mid(6, 4), QString("2355"));
        QCOMPARE(done.mid(17, 4), QString("0005"));
    }

    void sameMinuteTwiceNeverOverwritesAnEarlierRecording()
    {
        QTemporaryDir dir;
        // First recording of 09:05, finished in the same minute.
        QString first = FreeStartName(dir.path(), "0703120905");
        QCOMPARE(first, QString("0703120905.avi"));
        WriteWholeFile(dir.filePath(first), "first");
        QCOMPARE(RenameFinished(dir.path(), first, "0703120905", "0703120905"),
                 QString("0703120905a0703120905.avi"));

        // Second recording of the same minute.
        QString second = FreeStartName(dir.path(), "0703120905");
        WriteWholeFile(dir.filePath(second), "second");
        QCOMPARE(RenameFinished(dir.path(), second, "0703120905", "0703120905"),
                 QString("0703120905a0703120905_2.avi"));

        // A start-only file left behind (a crash) is not reused by the next start.
        WriteWholeFile(dir.filePath("0703120906.avi"), "left behind");
        QCOMPARE(FreeStartName(dir.path(), "0703120906"), QString("0703120906_2.avi"));

        QCOMPARE(ReadWholeFile(dir.filePath("0703120905a0703120905.avi")), QByteArray("first"));
        QCOMPARE(ReadWholeFile(dir.filePath("0703120905a0703120905_2.avi")), QByteArray("second"));
        QCOMPARE(ReadWholeFile(dir.filePath("0703120906.avi")), QByteArray("left behind"));
    }

    // A name taken in any way, even by something that is no file or leads nowhere, is never
    // written through: the next free name is taken.
    void anyEntryTakesTheName_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"file", "dangling link", "link to a file outside", "folder", "pipe"})
            QTest::newRow(kind) << kind;
    }
    void anyEntryTakesTheName()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir, outside;
        const QByteArray taken = QFile::encodeName(dir.filePath("0703120905.avi"));
        if (kind == "file")
            WriteWholeFile(dir.filePath("0703120905.avi"), "earlier");
        else if (kind == "dangling link")
            QVERIFY(::symlink(QFile::encodeName(outside.filePath("nothing.avi")).constData(), taken.constData()) == 0);
        else if (kind == "link to a file outside") {
            WriteWholeFile(outside.filePath("other.avi"), "other");
            QVERIFY(::symlink(QFile::encodeName(outside.filePath("other.avi")).constData(), taken.constData()) == 0);
        } else if (kind == "folder")
            QVERIFY(QDir().mkdir(dir.filePath("0703120905.avi")));
        else
            QVERIFY(::mkfifo(taken.constData(), 0644) == 0);
        QCOMPARE(FreeStartName(dir.path(), "0703120905"), QString("0703120905_2.avi"));
        // A finished name taken that way is not replaced either.
        WriteWholeFile(dir.filePath("0703120906.avi"), "new");
        QVERIFY(::rename(taken.constData(), QFile::encodeName(dir.filePath("0703120906a0703120907.avi")).constData()) == 0);
        QCOMPARE(RenameFinished(dir.path(), "0703120906.avi", "0703120906", "0703120907"),
                 QString("0703120906a0703120907_2.avi"));
        QVERIFY(names(outside.path()).size() <= 1);
    }

    void renameOfAMissingFileFails()
    {
        QTemporaryDir dir;
        QVERIFY(RenameFinished(dir.path(), "0703120905.avi", "0703120905", "0703120915").isEmpty());
        QVERIFY(names(dir.path()).isEmpty());
    }

    void backupCopyReplacesAndNeverShowsAPartialName()
    {
        QTemporaryDir rec, backup;
        const QString name = "0703120905a0703120915.avi";
        QByteArray data(3 << 20, 'v');
        WriteWholeFile(rec.filePath(name), data);
        WriteWholeFile(backup.filePath(name), "old copy");
        {
            BackupCopier copies;
            copies.Queue(rec.filePath(name), backup.path(), name);
            copies.WaitIdle();
        }
        QCOMPARE(ReadWholeFile(backup.filePath(name)), data);
        QCOMPARE(names(backup.path()), QStringList{name}); // no temporary file left
    }

    void noBackupFolderMeansNoCopy()
    {
        QTemporaryDir rec, backup;
        WriteWholeFile(rec.filePath("a.avi"), "x");
        BackupCopier copies;
        copies.Queue(rec.filePath("a.avi"), QString(), "a.avi");
        copies.Queue(rec.filePath("a.avi"), backup.filePath("missing"), "a.avi");
        copies.WaitIdle();
        QVERIFY(names(backup.path()).isEmpty());
    }

    // At the start every finished recording without its copy gets one, oldest first; a copy of
    // the same name and size counts as made (it is not read again), a partial copy that a kill
    // left is replaced, and what is not a finished recording is not copied.
    void catchUpCopiesWhatIsMissingOldestFirst()
    {
        QTemporaryDir rec, backup;
        const QDateTime now = QDateTime::currentDateTime();
        const QString copied = "0703120905a0703120915.avi", wrongSize = "0703120915a0703120925.avi",
                      killed = "0803120000a0803120010.avi", missing = "0603120000a0603120010.avi";
        WriteWholeFile(rec.filePath(copied), "aaaa");
        WriteWholeFile(backup.filePath(copied), "AAAA"); // same size: taken as the copy
        WriteWholeFile(rec.filePath(wrongSize), "bbbb");
        WriteWholeFile(backup.filePath(wrongSize), "bb");
        WriteWholeFile(rec.filePath(killed), QByteArray(2 << 20, 'k'));
        WriteWholeFile(backup.filePath("." + killed + ".part"), QByteArray(1 << 20, 'k'));
        WriteWholeFile(rec.filePath(missing), "dddd");
        WriteWholeFile(rec.filePath("0703120925.avi"), "being written or interrupted");
        WriteWholeFile(rec.filePath("holiday.avi"), "not a recording");
        QVERIFY(::symlink("/etc/hostname", QFile::encodeName(rec.filePath("0903120000a0903120010.avi")).constData()) == 0);
        // By time, not by name: the newest name is the oldest file.
        setWritten(rec.filePath(killed), now.addSecs(-3000));
        setWritten(rec.filePath(wrongSize), now.addSecs(-2000));
        setWritten(rec.filePath(missing), now.addSecs(-1000));

        Reports reports;
        BackupCopier copies;
        copies.SetReport(reports.callback());
        copies.CatchUp(rec.path(), backup.path());
        copies.WaitIdle();
        QCOMPARE(reports.targets, (QStringList{killed, wrongSize, missing}));
        QCOMPARE(reports.reasons, (QStringList{"", "", ""}));
        QCOMPARE(reports.missing, (QList<int>{2, 1, 0}));
        QCOMPARE(names(backup.path()), (QStringList{missing, copied, wrongSize, killed}));
        QCOMPARE(ReadWholeFile(backup.filePath(copied)), QByteArray("AAAA"));
        for (const QString &n : {wrongSize, killed, missing})
            QCOMPARE(ReadWholeFile(backup.filePath(n)), ReadWholeFile(rec.filePath(n)));
    }

    // At the program's end the copies that only catch up are given up (the next start makes
    // them) and the copy of this run's last file is still made; nothing partial is left behind.
    void endingGivesUpTheCatchUpButNotThisRunsCopies()
    {
        QTemporaryDir rec, backup;
        QStringList old;
        for (int i = 0; i < 4; ++i) {
            old << QStringLiteral("07031209%1a0703120959.avi").arg(i * 10 + 5, 2, 10, QChar(u'0'));
            WriteWholeFile(rec.filePath(old.last()), QByteArray(64 << 20, char('a' + i)));
        }
        const QString last = "0803120000a0803120010.avi";
        WriteWholeFile(rec.filePath(last), QByteArray(1 << 20, 'z'));
        BackupCopier copies;
        copies.CatchUp(rec.path(), backup.path());
        QTRY_VERIFY(copies.Missing() > 0); // the catch-up has listed the folder and is copying
        copies.Queue(rec.filePath(last), backup.path(), last);
        copies.DropCatchUp();
        copies.WaitIdle();
        QCOMPARE(ReadWholeFile(backup.filePath(last)), ReadWholeFile(rec.filePath(last)));
        const QStringList made = names(backup.path());
        QVERIFY2(made.size() < old.size() + 1, qPrintable(made.join(' ')));
        for (const QString &n : made) {
            QVERIFY2(!n.endsWith(".part"), qPrintable(n));
            QCOMPARE(QFileInfo(backup.filePath(n)).size(), QFileInfo(rec.filePath(n)).size());
        }
    }

    // A backup folder that cannot be written (full, or read-only) and becomes writable again:
    // the copies that failed are made, oldest first, and the reason reported is the system's.
    void failedCopiesAreMadeOnceTheFolderCanBeWritten_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("disk full") << "full" << QString::fromLocal8Bit(std::strerror(ENOSPC));
        QTest::newRow("read-only") << "ro" << QString::fromLocal8Bit(std::strerror(EROFS));
    }
    void failedCopiesAreMadeOnceTheFolderCanBeWritten()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QTemporaryDir rec, backup;
        const QByteArray point = QFile::encodeName(backup.path());
        if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=4m") != 0)
            QSKIP("cannot mount a small tmpfs here (needs root)");
        const auto unmount = qScopeGuard([&point]() { ::umount2(point.constData(), MNT_DETACH); });
        if (fault == "full")
            WriteWholeFile(backup.filePath("filler"), QByteArray(3 << 20, 'f'));
        else
            QVERIFY(::mount(nullptr, point.constData(), nullptr, MS_REMOUNT | MS_RDONLY, "size=4m") == 0);

        const QStringList files{"0703120905a0703120915.avi", "0703120915a0703120925.avi"};
        Reports reports;
        BackupCopier copies;
        copies.SetRetryInterval(50);
        copies.SetReport(reports.callback());
        for (const QString &n : files) {
            WriteWholeFile(rec.filePath(n), QByteArray(1536 << 10, n.at(5).toLatin1()));
            copies.Queue(rec.filePath(n), backup.path(), n);
        }
        copies.WaitIdle();
        QCOMPARE(reports.lastReason(), reason);
        QCOMPARE(copies.Missing(), 2);
        QTest::qWait(200); // retries fail the same way
        QCOMPARE(copies.Missing(), 2);
        QVERIFY(!names(backup.path()).contains(files.first()));
        QVERIFY(!names(backup.path()).contains("." + files.first() + ".part"));

        if (fault == "full")
            QVERIFY(QFile::remove(backup.filePath("filler")));
        else
            QVERIFY(::mount(nullptr, point.constData(), nullptr, MS_REMOUNT, "size=4m") == 0);
        QTRY_COMPARE(copies.Missing(), 0);
        copies.WaitIdle();
        QCOMPARE(reports.lastMissing(), 0);
        QCOMPARE(reports.lastReason(), QString());
        QCOMPARE(names(backup.path()), files);
        for (const QString &n : files)
            QCOMPARE(ReadWholeFile(backup.filePath(n)), ReadWholeFile(rec.filePath(n)));
    }

    void failedCopyLeavesNothing()
    {
        QTemporaryDir backup;
        QVERIFY(!BackupCopier::CopyFile(backup.filePath("no-such-source.avi"), backup.filePath("t.avi")));
        QVERIFY(names(backup.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRecorderSegments)
#include "test_recorder_segments.moc"
