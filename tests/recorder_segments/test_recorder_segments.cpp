// Recording file names and what happens to a finished file: rename and backup copy.
#include "segments.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
QStringList names(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}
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

    void failedCopyLeavesNothing()
    {
        QTemporaryDir backup;
        QVERIFY(!BackupCopier::CopyFile(backup.filePath("no-such-source.avi"), backup.filePath("t.avi")));
        QVERIFY(names(backup.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRecorderSegments)
#include "test_recorder_segments.moc"
