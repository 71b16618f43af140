// Recording lookup against real files in a temporary folder.
#include "avimeta.h"
#include "finder.h"
#include "lookup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "slow_storage.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace ts::player;

namespace {

// Creates each entry in the folder: a name ending in "/" becomes a folder, any other an empty file.
void Create(const QString &folder, const QStringList &entries)
{
    // A name ending in a slash is made with mkpath after the slash is chopped, so the entry may
    // nest. Any other name is opened for writing, which creates it empty, and it is closed when f
    // leaves scope. A failure returns from Create only.
    for (const QString &e : entries) {
        if (e.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(folder).mkpath(e.chopped(1)));
        } else {
            QFile f(folder + QLatin1Char('/') + e);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
}

const QDate kDay(2012, 3, 7);   // day code 070312

// Keeps the list's order, so comparisons against the result check order as well as membership.
QStringList Names(const QList<NamedRecording> &list)
{
    QStringList n;
    for (const NamedRecording &r : list)
        n.append(r.name);
    return n;
}

// The header of a recording as the recorder writes it, with the time of its first picture when
// valid, and one picture chunk: enough for a look at the file, not for playing it.
QByteArray AviHeader(const QDateTime &start)
{
    using namespace ts::avi;
    // The main header chunk is 56 zero bytes. The IDIT chunk with the start is added only for a
    // valid start, which is how "name=" entries get a header without a time.
    QByteArray hdrl = MakeChunk("avih", QByteArray(56, '\0'));
    if (start.isValid())
        hdrl += MakeChunk("IDIT", FormatDateText(start));
    const QByteArray body = QByteArray("AVI ") + MakeList("hdrl", hdrl)
                            + MakeList("movi", MakeChunk("00dc", QByteArray(16, 'x')));
    return MakeChunk("RIFF", body);
}

// Entries for the finder: "name=HH:mm:ss" a recording whose first picture is at that time of its
// start day, "name=" one without that time, "name=dir" a folder, "name=fifo" a FIFO, "name=dev" a
// link to a device, "name=junk" bytes that are no AVI.
void CreateFiles(const QString &folder, const QStringList &entries)
{
    // Each entry splits at its first '=': "a.avi=10:00:30" gives name a.avi and what 10:00:30, and
    // "a.avi=" an empty what. A time is placed on the day that RecordingStart reads from the name.
    for (const QString &e : entries) {
        const QString name = e.section(QLatin1Char('='), 0, 0);
        const QString what = e.section(QLatin1Char('='), 1);
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray p = QFile::encodeName(path);
        if (what == QLatin1String("dir")) {
            QVERIFY(QDir(folder).mkdir(name));
        } else if (what == QLatin1String("fifo")) {
            // mkfifo returns 0 on success; mode 0600 gives the owner read and write only.
            QCOMPARE(mkfifo(p.constData(), 0600), 0);
        } else if (what == QLatin1String("dev")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // junk writes 4096 bytes of one repeated value, with no RIFF header at all.
            if (what == QLatin1String("junk"))
                f.write(QByteArray(4096, '\x5a'));
            else
                f.write(AviHeader(what.isEmpty() ? QDateTime()
                                                 : QDateTime(RecordingStart(name).date(),
                                                             QTime::fromString(what, QStringLiteral("HH:mm:ss")))));
        }
    }
}



} // namespace

class TestPlayerLookup : public QObject {
    Q_OBJECT
private slots:
    void dayCodeAndPattern();
    void patternMatch_data();
    void patternMatch();
    void listFiles();
    void recordingsForMoment_data();
    void recordingsForMoment();
    void recordingsAfter_data();
    void recordingsAfter();
    void finderForMoment_data();
    void finderForMoment();
    void listingKeptUntilChanged();
    void missingOrClosedFolder();
    void networkFolder_data();
    void networkFolder();
    void lookupReadsHeadersOnly();
};

// DayCode is day, month and two-digit year: 7 March 2012 gives 070312, and the day before 1
// January 2013 gives 311212 across the year. DayPattern joins the start and end day codes as
// start*aend*.avi.
void TestPlayerLookup::dayCodeAndPattern()
{
    QCOMPARE(DayCode(kDay), QStringLiteral("070312"));
    QCOMPARE(DayCode(QDate(2000, 12, 31)), QStringLiteral("311200"));
    QCOMPARE(DayCode(QDate(2013, 1, 1).addDays(-1)), QStringLiteral("311212"));
    QCOMPARE(DayPattern(QStringLiteral("060312"), QStringLiteral("070312")), QStringLiteral("060312*a070312*.avi"));
}

// All rows but the last three use the day pattern 070312*a070312*.avi. Case is ignored, so an
// upper-case A and .AVI match. A name without an 'a' part fails, as does one ending the next day
// or with more after .avi. In "star runs" the first star takes "xx " and the second nothing. An
// empty pattern matches nothing; a lone star matches even an empty name.
void TestPlayerLookup::patternMatch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    const QString p = DayPattern(QStringLiteral("070312"), QStringLiteral("070312"));
    QTest::newRow("finished") << "0703121200a0703121210.avi" << p << true;
    QTest::newRow("upper-case extension") << "0703121200A0703121210.AVI" << p << true;
    QTest::newRow("still being written") << "0703121200.avi" << p << false;
    QTest::newRow("other day") << "0803121200a0803121210.avi" << p << false;
    QTest::newRow("ends next day") << "0703122350a0803120010.avi" << p << false;
    QTest::newRow("other extension") << "0703121200a0703121210.avi.part" << p << false;
    QTest::newRow("star runs") << "070312xx a070312.avi" << p << true;
    QTest::newRow("question mark") << "abc" << "a?c" << true;
    QTest::newRow("empty pattern") << "abc" << "" << false;
    QTest::newRow("star only") << "" << "*" << true;
}

void TestPlayerLookup::patternMatch()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(MatchesPattern(name, pattern), matches);
}

// The list is seeded with "kept" to show that the call appends rather than replaces.
void TestPlayerLookup::listFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    Create(tmp.path(), {"0703121210a0703121220.avi", "0703121200A0703121210.AVI", ".0703121100a0703121110.avi",
                        "0703120900a0703120910.avi/", "0703121300.avi", "notes.txt"});
    QStringList list{QStringLiteral("kept")};
    // kept sorts last because the digit-led names come before letters. The hidden name, the
    // start-only name and notes.txt fail the pattern.
    ListarArquivos(tmp.path() + QStringLiteral("/070312*a070312*.avi"), list);
    // Adds to what the list held, sorted ignoring case; hidden names never, a matching folder as well.
    QCOMPARE(list, (QStringList{"0703120900a0703120910.avi", "0703121200A0703121210.AVI",
                                "0703121210a0703121220.avi", "kept"}));
}

// midnight is the value the lookup must leave in its flag argument; expected lists names in time
// order and is empty when nothing is found.
void TestPlayerLookup::recordingsForMoment_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QStringList>("expected");   // in time order; empty: not found
    QTest::addColumn<bool>("midnight");

    const QStringList two{"0703121200a0703121210.avi", "0703121210a0703121220.avi"};
    // 12:10 is the end of the first recording and the start of the second, so both are found; at
    // 12:11 only the second is.
    QTest::newRow("12:10 in both") << two << kDay << 12 << 10 << two << false;
    QTest::newRow("12:11 in the second") << two << kDay << 12 << 11 << QStringList{two[1]} << false;
    QTest::newRow("12:25 none") << two << kDay << 12 << 25 << QStringList{} << false;
    // A name with only a start, as a recording still being written has, never matches the day's
    // pattern.
    QTest::newRow("start-only file") << QStringList{"0703121200.avi"} << kDay << 12 << 5 << QStringList{} << false;
    QTest::newRow("upper-case extension")
        << QStringList{"0703121200a0703121210.AVI"} << kDay << 12 << 5 << QStringList{"0703121200a0703121210.AVI"}
        << false;
    // Three recordings touch 15:03. They come back ordered by start and then by end, not in the
    // order they were created.
    QTest::newRow("same-minute recordings")
        << QStringList{"0703121503a0703121505.avi", "0703121500a0703121503.avi", "0703121503a0703121503.avi"} << kDay
        << 15 << 3 << QStringList{"0703121500a0703121503.avi", "0703121503a0703121503.avi", "0703121503a0703121505.avi"}
        << false;
    QTest::newRow("23:55 across midnight")
        << QStringList{"0703122350a0803120010.avi"} << kDay << 23 << 55 << QStringList{"0703122350a0803120010.avi"}
        << false;
    // 23:50 lies before both starts, 23:52 and 23:55. Both still come back, in start order, and
    // the flag is set.
    QTest::newRow("23:50 first of several across midnight")
        << QStringList{"0703122355a0803120005.avi", "0703122352a0803120010.avi"} << kDay << 23 << 50
        << QStringList{"0703122352a0803120010.avi", "0703122355a0803120005.avi"} << true;
    QTest::newRow("22:30 in a long recording into the next day")
        << QStringList{"0703122200a0803120200.avi", "0703122300a0803120100.avi"} << kDay << 22 << 30
        << QStringList{"0703122200a0803120200.avi"} << false;
    QTest::newRow("21:59 before any across midnight")
        << QStringList{"0703122200a0803120200.avi"} << kDay << 21 << 59 << QStringList{} << false;
    // A lookup on the 7th also takes names starting on the 6th. The next row does the same from 31
    // December 2012 into 1 January 2013.
    QTest::newRow("00:05 from the day before")
        << QStringList{"0603122350a0703120010.avi"} << kDay << 0 << 5 << QStringList{"0603122350a0703120010.avi"}
        << false;
    QTest::newRow("00:05 across a year end")
        << QStringList{"3112122350a0101130010.avi"} << QDate(2013, 1, 1) << 0 << 5
        << QStringList{"3112122350a0101130010.avi"} << false;
    // 00:08 lies between an end at 00:00 and a start at 00:10. Both recordings are returned and
    // the flag is set.
    QTest::newRow("00:08 after a recording that ended at midnight")
        << QStringList{"0603122350a0703120000.avi", "0703120010a0703120020.avi"} << kDay << 0 << 8
        << QStringList{"0603122350a0703120000.avi", "0703120010a0703120020.avi"} << true;
    // 00:16 is past the 00:15 end, and no recording follows it, so nothing is found and the flag
    // stays clear.
    QTest::newRow("00:16 after the one from the day before")
        << QStringList{"0603122355a0703120015.avi"} << kDay << 0 << 16 << QStringList{} << false;
    QTest::newRow("23:59 at the end of the day's last and the start of the next")
        << QStringList{"0703122357a0703122359.avi", "0703122359a0803120001.avi"} << kDay << 23 << 59
        << QStringList{"0703122357a0703122359.avi", "0703122359a0803120001.avi"} << false;
    // The recorder's second recording of a name already taken carries "_2" after its end.
    QTest::newRow("second recording of a taken name")
        << QStringList{"0703121200a0703121200.avi", "0703121200a0703121210_2.avi"} << kDay << 12 << 5
        << QStringList{"0703121200a0703121210_2.avi"} << false;
    QTest::newRow("hidden name never listed")
        << QStringList{".0703121200a0703121210.avi"} << kDay << 12 << 5 << QStringList{} << false;
    // A name that matches the day's pattern but carries no valid time is passed over, the rest found.
    QTest::newRow("foreign names passed over")
        << QStringList{"0703120000a070312.avi", "070312abcda0703121210.avi", "0703122500a0703121210.avi",
                       "0703121200a070312xx99.avi", "0703121200a0703121210.avi"}
        << kDay << 12 << 5 << QStringList{"0703121200a0703121210.avi"} << false;
}

void TestPlayerLookup::recordingsForMoment()
{
    QFETCH(QStringList, files);
    QFETCH(QDate, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QStringList, expected);
    QFETCH(bool, midnight);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    Create(tmp.path(), files);
    // The flag starts opposite to the expected value, so the check after the call proves the
    // lookup sets it either way rather than leaving it untouched.
    bool rule = !midnight;
    QCOMPARE(Names(RecordingsForMoment(tmp.path(), QDateTime(day, QTime(hour, minute)), &rule)), expected);
    QCOMPARE(rule, midnight);
}

// current need not exist in the folder; a name in it whose times fail to parse is skipped.
void TestPlayerLookup::recordingsAfter_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("expected");   // the first that follows; empty: none

    const QStringList sameMinute{"0703121500a0703121503.avi", "0703121503a0703121503.avi", "0703121503a0703121505.avi"};
    // The recording named 15:03 to 15:03 follows the one that ends at 15:03 and comes before the
    // one that starts at 15:03, so it is neither repeated nor skipped.
    QTest::newRow("into a recording of one minute") << sameMinute << sameMinute[0] << sameMinute[1];
    QTest::newRow("out of a recording of one minute") << sameMinute << sameMinute[1] << sameMinute[2];
    QTest::newRow("after a gap") << QStringList{"0703121000a0703121010.avi", "0703121100a0703121110.avi"}
                                 << "0703121000a0703121010.avi" << "0703121100a0703121110.avi";
    QTest::newRow("after the last of the day")
        << QStringList{"0703121200a0703121210.avi", "0703121210a0703121220.avi"} << "0703121210a0703121220.avi" << "";
    QTest::newRow("foreign name passed over")
        << QStringList{"0703121230a07031212zz.avi", "0703121240a0703121250.avi"} << "0703121220a0703121230.avi"
        << "0703121240a0703121250.avi";
    QTest::newRow("into the next day")
        << QStringList{"0703122357a0703122359.avi", "0703122359a0803120001.avi"} << "0703122357a0703122359.avi"
        << "0703122359a0803120001.avi";
    QTest::newRow("out of a recording across midnight")
        << QStringList{"0703122359a0803120001.avi", "0803120001a0803120003.avi"} << "0703122359a0803120001.avi"
        << "0803120001a0803120003.avi";
    QTest::newRow("the next day's first after the day's last")
        << QStringList{"0703122350a0703122359.avi", "0803120000a0803120010.avi"} << "0703122350a0703122359.avi"
        << "0803120000a0803120010.avi";
    // current ends 23:52. Of the starts 23:56 and 23:52, the earlier comes first, even though it
    // ends the next day.
    QTest::newRow("earlier start first")
        << QStringList{"0703122356a0703122358.avi", "0703122352a0803120005.avi"} << "0703122350a0703122352.avi"
        << "0703122352a0803120005.avi";
}

void TestPlayerLookup::recordingsAfter()
{
    QFETCH(QStringList, files);
    QFETCH(QString, current);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    Create(tmp.path(), files);
    const QStringList after = Names(RecordingsAfter(tmp.path(), current));
    // value(0) gives an empty string for an empty list, so an empty expected value means nothing
    // follows.
    QCOMPARE(after.value(0), expected);
    QVERIFY(!after.contains(current));
}

// Each expected entry is name@seconds, the point where playback of that file begins, and the first
// entry is the one played first. passed lists the names the finder passed over.
void TestPlayerLookup::finderForMoment_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QStringList>("expected");   // "name@offset seconds", the one to play first
    QTest::addColumn<QStringList>("passed");

    // Files that began 24 s into their minute: second 00 of 20:21 lies in the one named from 20:20.
    const QStringList midMinute{"0703122020a0703122021.avi=20:20:24", "0703122021a0703122022.avi=20:21:24"};
    // 20:21:00 less the first picture's 20:20:24 is 36 s, hence @36. The next file, which begins
    // at 20:21:24, plays from 0.
    QTest::newRow("second 00 in the previous file")
        << midMinute << 20 << 21 << QStringList{"0703122020a0703122021.avi@36", "0703122021a0703122022.avi@0"}
        << QStringList{};
    QTest::newRow("without the previous file, from the start")
        << QStringList{midMinute[1]} << 20 << 21 << QStringList{"0703122021a0703122022.avi@0"} << QStringList{};
    QTest::newRow("without a start in the header, by the name")
        << QStringList{"0703122020a0703122021.avi=", "0703122021a0703122022.avi="} << 20 << 21
        << QStringList{"0703122021a0703122022.avi@0"} << QStringList{};
    const QStringList sameMinute{"0703121500a0703121503.avi=15:00:10", "0703121503a0703121503.avi=15:03:10",
                                 "0703121503a0703121505.avi=15:03:45"};
    // 15:02:00 less the first file's start of 15:00:10 is 110 s.
    QTest::newRow("15:02 before same-minute files")
        << sameMinute << 15 << 2 << QStringList{"0703121500a0703121503.avi@110"} << QStringList{};
    // 15:04:00 less the last file's start of 15:03:45 is 15 s.
    QTest::newRow("15:04 in the last") << sameMinute << 15 << 4 << QStringList{"0703121503a0703121505.avi@15"}
                                       << QStringList{};
    QTest::newRow("damaged file on the boundary")
        << QStringList{"0703121400a0703121402.avi=junk", "0703121402a0703121404.avi="} << 14 << 2
        << QStringList{"0703121402a0703121404.avi@0"} << QStringList{"0703121400a0703121402.avi"};
    QTest::newRow("empty file on the boundary")
        << QStringList{"0703121400a0703121402.avi=empty", "0703121402a0703121404.avi="} << 14 << 2
        << QStringList{"0703121402a0703121404.avi@0"} << QStringList{"0703121400a0703121402.avi"};
    // Only the _4 entry is a file with a header: 10:05:00 less 10:00:30 gives @270. The folder,
    // the FIFO and the device link are reported as passed over.
    QTest::newRow("folder, FIFO and device named like recordings")
        << QStringList{"0703121000a0703121010.avi=dir", "0703121000a0703121010_2.avi=fifo",
                       "0703121000a0703121010_3.avi=dev", "0703121000a0703121010_4.avi=10:00:30"}
        << 10 << 5 << QStringList{"0703121000a0703121010_4.avi@270"}
        << QStringList{"0703121000a0703121010.avi", "0703121000a0703121010_2.avi", "0703121000a0703121010_3.avi"};
}

void TestPlayerLookup::finderForMoment()
{
    QFETCH(QStringList, files);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, passed);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QStringList entries = files;
    // CreateFiles has no kind for a zero-byte file, so each =empty entry is made here. The chop
    // strips "=empty", Create makes the empty file, and the cleared entry is dropped by removeAll
    // before CreateFiles runs.
    for (QString &e : entries)
        if (e.endsWith(QLatin1String("=empty")))
            e.chop(6), Create(tmp.path(), {e.section(QLatin1Char('='), 0, 0)}), e.clear();
    entries.removeAll(QString());
    CreateFiles(tmp.path(), entries);

    // The answer comes on the finder's thread, queued back to this one.
    RecordingFinder finder;
    QList<FindResult> answers;
    // QTRY_COMPARE runs the event loop until the queued answer arrives or its timeout passes.
    connect(&finder, &RecordingFinder::Answered, this, [&answers](const FindResult &r) { answers.append(r); });
    const quint64 request = finder.FindMoment(tmp.path(), QDateTime(kDay, QTime(hour, minute)));
    QTRY_COMPARE(answers.size(), 1);
    const FindResult &r = answers.first();
    // The answer carries the number that FindMoment returned, which ties it to its request.
    QCOMPARE(r.request, request);
    QStringList got;
    // Integer division truncates the offset, so 36900 ms reads as 36.
    for (const Candidate &c : r.candidates)
        got.append(c.name + QLatin1Char('@') + QString::number(c.offsetMs / 1000));
    // Only the first expected.size() candidates are compared; any later ones may be present.
    QCOMPARE(got.mid(0, expected.size()), expected);
    QCOMPARE(r.outcome, FindResult::Found);
    QStringList skipped;
    for (const PassedOver &p : r.passedOver)
        skipped.append(p.name);
    QCOMPARE(skipped, passed);
}

void TestPlayerLookup::listingKeptUntilChanged()
{
    // A folder last changed a while ago is read once; a change makes the next lookup read it again.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    Create(tmp.path(), {"0703121000a0703121010.avi", "0903121000a0903121010.avi"});
    // Sets the folder's access and modification times to 60 s ago; flags 0 follows a symbolic
    // link.
    auto age = [&tmp]() {
        const timespec t[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(tmp.path()).constData(), t, 0), 0);
    };
    age();
    const QDateTime at1005(kDay, QTime(10, 5));
    // FolderReads counts reads of a folder's listing. Only differences from this value are
    // checked.
    const quint64 before = FolderReads();
    QCOMPARE(RecordingsForMoment(tmp.path(), at1005).size(), 1);
    QVERIFY(RecordingsAfter(tmp.path(), QStringLiteral("0703121000a0703121010.avi")).isEmpty());
    // Two days on, 9 March at 10:05, the lookup finds the other file from the same listing, so the
    // three lookups cost one read.
    QCOMPARE(RecordingsForMoment(tmp.path(), at1005.addDays(2)).size(), 1);
    QCOMPARE(FolderReads(), before + 1);

    Create(tmp.path(), {"0703121010a0703121020.avi"});
    QCOMPARE(Names(RecordingsAfter(tmp.path(), QStringLiteral("0703121000a0703121010.avi"))),
             QStringList{"0703121010a0703121020.avi"});
    // Changed just now: not trusted yet, read at each lookup until the change is old enough.
    QCOMPARE(RecordingsForMoment(tmp.path(), at1005.addSecs(300)).size(), 2);
    // The RecordingsAfter and RecordingsForMoment calls after the change each read the folder
    // again, hence at least before + 3.
    QVERIFY(FolderReads() >= before + 3);

    // A deletion counts as a change too, even with the modification time put back.
    age();
    QCOMPARE(RecordingsForMoment(tmp.path(), at1005.addSecs(300)).size(), 2);
    // read is taken after a lookup on the aged folder. The deletion and a second ageing must still
    // cost exactly one new read, and the count drops to 1.
    const quint64 read = FolderReads();
    QVERIFY(QFile::remove(tmp.path() + QStringLiteral("/0703121010a0703121020.avi")));
    age();
    QCOMPARE(RecordingsForMoment(tmp.path(), at1005.addSecs(300)).size(), 1);
    QCOMPARE(FolderReads(), read + 1);
}

// A missing folder gives an empty list and NoFolder from both direct lookups. An existing empty
// folder gives NotFound, so the two cases stay apart.
void TestPlayerLookup::missingOrClosedFolder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDateTime noon(kDay, QTime(12, 0));
    QVERIFY(RecordingsForMoment(tmp.path() + QStringLiteral("/gone"), noon).isEmpty());
    QCOMPARE(FindMomentNow(tmp.path() + QStringLiteral("/gone"), noon).outcome, FindResult::NoFolder);
    QCOMPARE(FindNextNow(tmp.path() + QStringLiteral("/gone"), QStringLiteral("0703121200a0703121210.avi")).outcome,
             FindResult::NoFolder);
    QCOMPARE(FindMomentNow(tmp.path(), noon).outcome, FindResult::NotFound);
}

// When the program runs from a network path, drive-letter folders are moved onto its host: with
// \\Servidor\Tevra\..., D:\Gravacoes becomes \\Servidor\D\Gravacoes. Local programs, folders
// already on the network and an empty folder stay as they are.
void TestPlayerLookup::networkFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("local path") << "D:\\Gravacoes" << "C:\\Tevra\\TevraSentravVideoPlayer.exe" << "D:\\Gravacoes";
    QTest::newRow("linux path") << "/srv/gravacoes" << "/opt/tevra/TevraSentravVideoPlayer" << "/srv/gravacoes";
    QTest::newRow("network start") << "D:\\Gravacoes" << "\\\\Servidor\\Tevra\\TevraSentravVideoPlayer.exe"
                                   << "\\\\Servidor\\D\\Gravacoes";
    QTest::newRow("every occurrence, case kept")
        << "D:\\a;d:\\b;D:\\c" << "\\\\srv\\x\\p.exe" << "\\\\srv\\D\\a;d:\\b;\\\\srv\\D\\c";
    QTest::newRow("already a network folder")
        << "\\\\Outro\\Gravacoes" << "\\\\Servidor\\Tevra\\p.exe" << "\\\\Outro\\Gravacoes";
    QTest::newRow("empty folder") << "" << "\\\\Servidor\\Tevra\\p.exe" << "";
    // The host runs up to the next backslash. With none, the whole program path is the host and
    // the letter joins it directly: \\srv and E:\x give \\srvE\x.
    QTest::newRow("program path without a further backslash") << "E:\\x" << "\\\\srv" << "\\\\srvE\\x";
}

void TestPlayerLookup::networkFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, program);
    QFETCH(QString, expected);
    QCOMPARE(AdjustNetworkFolder(folder, program), expected);
}

// QTEST_GUILESS_MAIN gives an application without widgets; its event loop still delivers the
// finder's queued answers.
QTEST_GUILESS_MAIN(TestPlayerLookup)
#include "test_player_lookup.moc"

// Bytes this process has had read from storage (read-ahead included).
static qint64 BytesReadFromStorage()
{
    // Reads the read_bytes line of /proc/self/io, where mid(11) skips the 11 characters of
    // "read_bytes:". Returns -1 when the file cannot be opened or has no such line.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("read_bytes:"))
            return line.mid(11).trimmed().toLongLong();
    return -1;
}

void TestPlayerLookup::lookupReadsHeadersOnly()
{
    // Three 4 MB recordings run over the moment, on a disk whose page cache is empty: the lookup
    // asks the disk for their headers, a few KB each, not for megabytes of every candidate.
    QTemporaryDir dir;
    // When the storage helper is not ready, the test is skipped with its reason rather than
    // failed.
    ts::test::SlowStorage storage(dir.path());
    if (!storage.Ready())
        QSKIP(qPrintable(storage.Why()));
    // Each header puts the first picture 7 s after the name's start, and 4 << 20 = 4,194,304 bytes
    // follow it, about 12 MiB over the three files.
    for (const char *name : {"0703121000a0703121010.avi", "0703121005a0703121015.avi", "0703121008a0703121020.avi"}) {
        QFile f(storage.Path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray header = AviHeader(RecordingStart(QLatin1String(name)).addSecs(7));
        QVERIFY(f.write(header) == header.size() && f.write(QByteArray(4 << 20, 'v')) == 4 << 20);
    }
    QVERIFY(storage.Throttle(64 << 20)); // mounted again: nothing in the page cache
    // Path("") ends in a separator, which chopped(1) removes to give the folder itself.
    const QString folder = storage.Path("").chopped(1);
    const qint64 before = BytesReadFromStorage();
    // All three recordings, beginning at 10:00:07, 10:05:07 and 10:08:07, cover 10:09. The
    // expected one began 53 s before the moment.
    const FindResult r = FindMomentNow(folder, QDateTime(kDay, QTime(10, 9)));
    const qint64 read = BytesReadFromStorage() - before;
    QCOMPARE(r.outcome, FindResult::Found);
    QCOMPARE(r.candidates.size(), 1); // the last to begin before the moment, by its header
    QCOMPARE(r.candidates.first().name, QStringLiteral("0703121008a0703121020.avi"));
    QVERIFY(r.candidates.first().startFromHeader);
    qInfo("the lookup read %lld bytes from the disk for three 4 MB recordings", read);
    // 128 * 1024 is 131,072 bytes, far below the roughly 12 MiB that the three files hold.
    QVERIFY2(read >= 0 && read < 128 * 1024, qPrintable(QString::number(read)));
}
