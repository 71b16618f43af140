// Recording file names and what happens to a finished file: rename and backup copy.
#include "segments.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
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

    // A copy never replaces a file that is not an earlier copy of the same recording: a name
    // taken by anything else makes the copy take the next free name, and the copy keeps the
    // recording's last-write time. A file with the recording's content is its copy already.
    void copyNeverReplacesADifferentFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected");
        const QString name = "0703120905a0703120915.avi", second = "0703120905a0703120915_2.avi";
        QTest::newRow("different size") << "size" << QStringList{name, second};
        QTest::newRow("same size, different content") << "content" << QStringList{name, second};
        QTest::newRow("a folder") << "folder" << QStringList{second};
        QTest::newRow("the next name taken too") << "two" << QStringList{name, second, "0703120905a0703120915_3.avi"};
        QTest::newRow("the same recording") << "same" << QStringList{name};
        QTest::newRow("a recording numbered _2") << "numbered" << QStringList{"0703120905a0703120915_2.avi", "0703120905a0703120915_3.avi"};
    }
    void copyNeverReplacesADifferentFile()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        QTemporaryDir rec, backup;
        const QString name = kind == "numbered" ? "0703120905a0703120915_2.avi" : "0703120905a0703120915.avi";
        QByteArray data(3 << 20, 'v');
        data[12345] = 'r';
        WriteWholeFile(rec.filePath(name), data);
        const QDateTime written = QDateTime::currentDateTime().addDays(-3).addMSecs(123);
        setWritten(rec.filePath(name), written);
        QByteArray other = data;
        other[12345] = 'o';
        if (kind == "size" || kind == "numbered")
            WriteWholeFile(backup.filePath(name), "another recorder's recording");
        else if (kind == "content" || kind == "two")
            WriteWholeFile(backup.filePath(name), other);
        else if (kind == "folder")
            QVERIFY(QDir(backup.path()).mkdir(name));
        else
            WriteWholeFile(backup.filePath(name), data); // copied by hand: another time
        if (kind == "two")
            WriteWholeFile(backup.filePath("0703120905a0703120915_2.avi"), "a third");
        QMap<QString, QByteArray> before;
        for (const QString &n : names(backup.path()))
            before[n] = ReadWholeFile(backup.filePath(n));

        Reports reports;
        {
            BackupCopier copies;
            copies.SetReport(reports.callback());
            copies.Queue(rec.filePath(name), backup.path(), name);
            copies.WaitIdle();
            QCOMPARE(copies.Missing(), 0);
        }
        QCOMPARE(reports.reasons, QStringList{""});
        QCOMPARE(reports.targets, QStringList{expected.last()});
        QCOMPARE(names(backup.path()), expected); // nothing temporary left
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(ReadWholeFile(backup.filePath(it.key())), it.value()); // nothing overwritten
        const QString copy = backup.filePath(expected.last());
        QCOMPARE(ReadWholeFile(copy), data);
        // The copy carries the recording's last-write time, to the nanosecond where the file
        // system keeps it (the hand-made copy of the same recording takes it too).
        QCOMPARE(QFileInfo(copy).lastModified(), written);
        struct stat s, t;
        QVERIFY(::stat(QFile::encodeName(rec.filePath(name)).constData(), &s) == 0);
        QVERIFY(::stat(QFile::encodeName(copy).constData(), &t) == 0);
        QCOMPARE(t.st_mtim.tv_nsec, s.st_mtim.tv_nsec);
    }

    // Two recorders back up two different recordings of one name to one folder at the same
    // time: each copy ends complete under a name of its own, neither replaces the other.
    void twoCopiersOfOneNameKeepBoth()
    {
        QTemporaryDir recA, recB, backup;
        const QString name = "0703120905a0703120915.avi";
        const QByteArray a(48 << 20, 'a'), b(48 << 20, 'b'); // same size: only the content differs
        WriteWholeFile(recA.filePath(name), a);
        WriteWholeFile(recB.filePath(name), b);
        {
            BackupCopier first, second;
            first.Queue(recA.filePath(name), backup.path(), name);
            second.Queue(recB.filePath(name), backup.path(), name);
            first.WaitIdle();
            second.WaitIdle();
            QCOMPARE(first.Missing() + second.Missing(), 0);
        }
        const QStringList made = names(backup.path());
        QCOMPARE(made, (QStringList{name, "0703120905a0703120915_2.avi"}));
        QSet<QByteArray> contents;
        for (const QString &n : made)
            contents << ReadWholeFile(backup.filePath(n));
        QCOMPARE(contents, (QSet<QByteArray>{a, b}));
    }

    // A backup folder that is missing (removed, or its disk not mounted) is a failure like a full
    // one, with the system's reason: the copy waits, and is made once the folder is there again.
    void missingBackupFolderIsCopiedWhenItComesBack()
    {
        QTemporaryDir rec, base;
        const QString backup = base.filePath("backup");
        const QString name = "0703120905a0703120915.avi";
        WriteWholeFile(rec.filePath(name), QByteArray(1 << 20, 'm'));
        Reports reports;
        BackupCopier copies;
        copies.SetRetryInterval(50);
        copies.SetReport(reports.callback());
        copies.Queue(rec.filePath(name), backup, name);
        copies.WaitIdle();
        QCOMPARE(reports.lastReason(), QString::fromLocal8Bit(std::strerror(ENOENT)));
        QCOMPARE(copies.Missing(), 1);
        QTest::qWait(200); // retries fail the same way
        QCOMPARE(copies.Missing(), 1);
        QVERIFY(!QFileInfo::exists(backup));
        QVERIFY(QDir().mkpath(backup));
        QTRY_COMPARE(copies.Missing(), 0);
        copies.WaitIdle();
        QCOMPARE(reports.lastReason(), QString());
        QCOMPARE(ReadWholeFile(backup + "/" + name), ReadWholeFile(rec.filePath(name)));
    }

    void noBackupFolderMeansNoCopy()
    {
        QTemporaryDir rec, backup;
        WriteWholeFile(rec.filePath("a.avi"), "x");
        BackupCopier copies;
        copies.Queue(rec.filePath("a.avi"), QString(), "a.avi");
        copies.Queue(rec.filePath("a.avi"), "relative/backup", "a.avi");
        copies.WaitIdle();
        QCOMPARE(copies.Missing(), 0);
        QVERIFY(names(backup.path()).isEmpty());
    }

    // At the start every finished recording without its copy gets one, oldest first; a copy of
    // the same name, size and time counts as made (it is not read again), one of the same size
    // but other content is another recording's (the copy takes the next name), a partial copy
    // that a kill left is replaced, what is not a finished recording is not copied, and what the
    // retention sweep deletes is not copied either.
    void catchUpCopiesWhatIsMissingOldestFirst()
    {
        QTemporaryDir rec, backup;
        const QDateTime now = QDateTime::currentDateTime();
        const QString copied = "0703120905a0703120915.avi", wrongSize = "0703120915a0703120925.avi",
                      killed = "0803120000a0803120010.avi", missing = "0603120000a0603120010.avi",
                      other = "0703120925a0703120935.avi", expired = "0101120000a0101120010.avi";
        WriteWholeFile(rec.filePath(copied), "aaaa");
        WriteWholeFile(backup.filePath(copied), "aaaa");
        setWritten(rec.filePath(copied), now.addSecs(-4000));
        setWritten(backup.filePath(copied), now.addSecs(-4000)); // as a copy keeps it: not read
        WriteWholeFile(rec.filePath(other), "cccc");
        WriteWholeFile(backup.filePath(other), "CCCC"); // same size, another recording
        setWritten(rec.filePath(other), now.addSecs(-500));
        WriteWholeFile(rec.filePath(expired), "eeee");
        setWritten(rec.filePath(expired), now.addDays(-40));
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
        copies.CatchUp(rec.path(), backup.path(), now.addDays(-30));
        copies.WaitIdle();
        const QString otherCopy = "0703120925a0703120935_2.avi", wrongSizeCopy = "0703120915a0703120925_2.avi";
        QCOMPARE(reports.targets, (QStringList{killed, wrongSizeCopy, missing, otherCopy}));
        QCOMPARE(reports.reasons, (QStringList{"", "", "", ""}));
        QCOMPARE(reports.missing, (QList<int>{3, 2, 1, 0}));
        QCOMPARE(names(backup.path()),
                 (QStringList{missing, copied, wrongSize, wrongSizeCopy, other, otherCopy, killed}));
        QCOMPARE(ReadWholeFile(backup.filePath(other)), QByteArray("CCCC"));
        QCOMPARE(ReadWholeFile(backup.filePath(wrongSize)), QByteArray("bb"));
        QCOMPARE(ReadWholeFile(backup.filePath(otherCopy)), QByteArray("cccc"));
        QCOMPARE(ReadWholeFile(backup.filePath(wrongSizeCopy)), QByteArray("bbbb"));
        for (const QString &n : {copied, killed, missing})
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
