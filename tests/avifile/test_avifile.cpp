// The AVI repair against hostile bytes: the fuzz corpus, every cut of a killed recording and
// every byte of its header spoiled. Each run checks the repair's promises (see fuzz_entry.h).
#include "avirepair.h"
#include "fuzz_entry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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
}
} // namespace

class TestAviFile : public QObject {
    Q_OBJECT
private slots:
    void corpusRunsThroughTheFuzzEntry()
    {
        const QStringList files = QDir(QStringLiteral(TS_AVI_CORPUS)).entryList(QDir::Files);
        QVERIFY(files.size() >= 2);
        for (const QString &f : files)
            fuzz(corpusFile(f));
        // The seeds are what they claim to be.
        QTemporaryDir dir;
        for (const auto &[name, outcome] : {std::pair{"killed.avi", ts::avi::RepairResult::Repaired},
                                            std::pair{"finished.avi", ts::avi::RepairResult::Complete}}) {
            const QString path = dir.filePath(name);
            QVERIFY(QFile::copy(QDir(QStringLiteral(TS_AVI_CORPUS)).filePath(name), path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            const ts::avi::RepairResult r = ts::avi::Repair(path);
            QCOMPARE(r.outcome, outcome);
            QCOMPARE(r.videoFrames, name == QLatin1String("killed.avi") ? 5u : 6u); // the last picture was cut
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
};

QTEST_GUILESS_MAIN(TestAviFile)
#include "test_avifile.moc"
