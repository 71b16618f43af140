// The AVI repair and header reader against hostile bytes: the fuzz corpus, every cut of a killed
// recording and every byte of its header spoiled. Each run checks their promises (see fuzz_entry.h).
#include "avimeta.h"
#include "avirepair.h"
#include "fuzz_entry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

namespace {
QByteArray corpusFile(const QString &name)
{
    QFile f(QDir(QStringLiteral(TS_AVI_CORPUS)).filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void fuzz(const QByteArray &b)
{
    ts::avi::FuzzOne(reinterpret_cast<const std::uint8_t *>(b.constData()), std::size_t(b.size()));
    ts::avi::FuzzHeaderOne(reinterpret_cast<const std::uint8_t *>(b.constData()), std::size_t(b.size()));
}
} // namespace

class TestAviFile : public QObject {
    Q_OBJECT
private slots:
    void corpusRunsThroughTheFuzzEntry()
    {
        const QStringList files = QDir(QStringLiteral(TS_AVI_CORPUS)).entryList(QDir::Files);
        QVERIFY(files.size() >= 4);
        for (const QString &f : files)
            fuzz(corpusFile(f));
        // The seeds are what they claim to be: a killed recording and a finished one, a recorder's
        // killed recording with its date to the millisecond and its mark (the pictures cut out of
        // its first second of sound), and a killed recording in two RIFF parts.
        struct Seed {
            const char *name;
            ts::avi::RepairResult::Outcome outcome;
            std::uint64_t pictures;
            bool marked;
        };
        QTemporaryDir dir;
        for (const Seed &seed : {Seed{"killed.avi", ts::avi::RepairResult::Repaired, 5, false},
                                 Seed{"finished.avi", ts::avi::RepairResult::Complete, 6, false},
                                 Seed{"recorder-mpeg4-killed.avi", ts::avi::RepairResult::Repaired, 3, true},
                                 Seed{"two-part-raw-killed.avi", ts::avi::RepairResult::Repaired, 2, false}}) {
            const QString path = dir.filePath(seed.name);
            QVERIFY(QFile::copy(QDir(QStringLiteral(TS_AVI_CORPUS)).filePath(seed.name), path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            const ts::avi::RepairResult r = ts::avi::Repair(path);
            QCOMPARE(r.outcome, seed.outcome);
            QCOMPARE(r.videoFrames, seed.pictures); // the last picture of a killed one was cut
            const ts::avi::HeaderInfo h = ts::avi::ReadHeaderInfo(path);
            QCOMPARE(h.Ours(), seed.marked);
            QCOMPARE(h.start.has_value() && h.start->time().msec() != 0, seed.marked);
            if (seed.outcome == ts::avi::RepairResult::Repaired)
                QCOMPARE(ts::avi::Repair(path).outcome, ts::avi::RepairResult::Complete);
        }
    }

    void everyCutOfAKilledRecording()
    {
        const QByteArray killed = corpusFile(QStringLiteral("killed.avi"));
        QVERIFY(!killed.isEmpty());
        for (qsizetype n = 0; n <= killed.size(); n += n < 2048 ? 1 : 37)
            fuzz(killed.left(n));
    }

    void everyHeaderByteSpoiled()
    {
        const QByteArray killed = corpusFile(QStringLiteral("killed.avi"));
        const qsizetype header = killed.indexOf("movi") + 16;
        QVERIFY(header > 16);
        for (qsizetype i = 0; i < header; ++i)
            for (const char v : {'\0', '\xff', '\x7f'}) {
                QByteArray b = killed;
                b[i] = v;
                fuzz(b);
            }
    }

    // The start time and the writer's mark are found in the header list and the INFO list,
    // whatever else stands around them; a text that is not a date gives none.
    void headerInfo_data()
    {
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<QByteArray>("milliseconds"); // the IDMS text, none when empty
        QTest::addColumn<QDateTime>("expected");
        const QDateTime t(QDate(2026, 12, 12), QTime(22, 17, 57));
        const QDateTime exact(QDate(2026, 12, 12), QTime(22, 17, 57, 730));
        QTest::newRow("camera form") << ts::avi::FormatDateText(t) << QByteArray() << t;
        QTest::newRow("no line break") << QByteArray("Sat Dec 12 22:17:57 2026") << QByteArray() << t;
        QTest::newRow("one-digit day") << QByteArray("Sun Mar  1 08:00:09 2026\n") << QByteArray() << QDateTime(QDate(2026, 3, 1), QTime(8, 0, 9));
        QTest::newRow("exif form") << QByteArray("2026:12:12 22:17:57") << QByteArray() << t;
        QTest::newRow("no date") << QByteArray("yesterday") << QByteArray() << QDateTime();
        QTest::newRow("31 February") << QByteArray("Sat Feb 31 22:17:57 2026\n") << QByteArray() << QDateTime();
        QTest::newRow("empty") << QByteArray() << QByteArray() << QDateTime();
        QTest::newRow("milliseconds") << ts::avi::FormatDateText(t) << ts::avi::FormatMillisecondsText(exact) << exact;
        QTest::newRow("milliseconds of another second") << ts::avi::FormatDateText(t)
                                                        << ts::avi::FormatMillisecondsText(exact.addSecs(1)) << t;
        QTest::newRow("milliseconds without a date") << QByteArray("yesterday") << ts::avi::FormatMillisecondsText(exact)
                                                     << QDateTime();
        QTest::newRow("milliseconds unreadable") << ts::avi::FormatDateText(t) << QByteArray("2026-12-12T22:17:57.7x")
                                                 << t;
    }
    void headerInfo()
    {
        QFETCH(QByteArray, date);
        QFETCH(QByteArray, milliseconds);
        QFETCH(QDateTime, expected);
        QCOMPARE(ts::avi::FormatDateText(QDateTime(QDate(2026, 12, 12), QTime(22, 17, 57))),
                 QByteArray("Sat Dec 12 22:17:57 2026\n", 26));
        QCOMPARE(ts::avi::FormatMillisecondsText(QDateTime(QDate(2026, 12, 12), QTime(22, 17, 57, 30))),
                 QByteArray("2026-12-12T22:17:57.030\0", 24));
        const QByteArray ms = milliseconds.isEmpty() ? QByteArray() : ts::avi::MakeChunk("IDMS", milliseconds);
        const QByteArray hdrl = ts::avi::MakeList("hdrl", ts::avi::MakeChunk("avih", QByteArray(56, '\0'))
                                                  + ts::avi::MakeChunk("IDIT", date) + ms
                                                  + ts::avi::MakeChunk("JUNK", QByteArray(7, '\0')));
        const QByteArray info = ts::avi::MakeList("INFO", ts::avi::MakeChunk("ISFT", QByteArray(ts::avi::kSoftwareMark) + '\0'));
        const QByteArray movi = ts::avi::MakeList("movi", ts::avi::MakeChunk("IDIT", "Sat Dec 12 00:00:00 2000"));
        QByteArray body = QByteArray("AVI ") + hdrl + info + movi;
        QByteArray file = QByteArray("RIFF") + QByteArray(4, '\0') + body;
        const ts::avi::HeaderInfo h = ts::avi::ParseHeaderInfo(file);
        QVERIFY(h.avi);
        QVERIFY(h.Ours());
        QCOMPARE(h.start.value_or(QDateTime()), expected);
        // Cut anywhere, the walk stops without reading past what it has.
        for (qsizetype n = 0; n < file.size(); ++n)
            ts::avi::ParseHeaderInfo(file.left(n));
        QVERIFY(!ts::avi::ParseHeaderInfo(QByteArray("RIFX....AVI ")).avi);

        // From a file, only the header is read, however much data follows it; the same answer.
        QTemporaryFile f;
        QVERIFY(f.open());
        QVERIFY(f.write(file + QByteArray(4 << 20, 'x')) > 0 && f.flush());
        const QByteArray head = ts::avi::ReadHead(f.handle());
        QVERIFY2(head.size() <= 8192 && head.startsWith(file.left(file.indexOf("movi") + 4)), qPrintable(QString::number(head.size())));
        QCOMPARE(ts::avi::ReadHeaderInfo(f.handle()).start.value_or(QDateTime()), expected);
    }

    // A header that runs far (padding of another writer) is read in steps as far as the movi list.
    void longHeaderIsReadToItsEnd()
    {
        const QDateTime t(QDate(2026, 12, 12), QTime(22, 17, 57));
        const QByteArray hdrl = ts::avi::MakeList("hdrl", ts::avi::MakeChunk("avih", QByteArray(56, '\0')));
        const QByteArray file = QByteArray("RIFF") + QByteArray(4, '\0') + "AVI " + hdrl
            + ts::avi::MakeChunk("JUNK", QByteArray(300000, '\0'))
            + ts::avi::MakeList("INFO", ts::avi::MakeChunk("IDIT", ts::avi::FormatDateText(t)))
            + ts::avi::MakeList("movi", ts::avi::MakeChunk("00dc", QByteArray(100000, 'p')));
        QTemporaryFile f;
        QVERIFY(f.open());
        QVERIFY(f.write(file) == file.size() && f.flush());
        const QByteArray head = ts::avi::ReadHead(f.handle());
        QVERIFY(head.size() >= file.indexOf("movi") + 12 && head.size() < file.indexOf("movi") + 300000);
        QCOMPARE(ts::avi::ReadHeaderInfo(f.handle()).start.value_or(QDateTime()), t);
    }
};

QTEST_GUILESS_MAIN(TestAviFile)
#include "test_avifile.moc"
