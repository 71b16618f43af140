// The language runtime on language libraries built by windres + ld (fixtures/*.rc) and on the
// shipped libraries built by lcfgen.
#include "fuzz_entry.h"
#include "lcf.h"
#include "pe.h"
#include "spoil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ts::lang;
namespace res = ts::res;

namespace {

// Builds the path of a compiled fixture library from the fixtures directory fixed at build time;
// for example, "example" becomes TS_LANG_FIXTURES/example.lcf.
QString Fixture(const char *name) { return QStringLiteral(TS_LANG_FIXTURES "/%1.lcf").arg(QLatin1String(name)); }

// Records each LCID the loader reports, in the order it reports them. It also holds the value the
// callback hands back: the default 1 lets reporting go on, and callbackStopsEnumerationOnly sets
// 0.
struct Enumeration {
    QList<int> lcids;
    int answer = 1;
};

// The enumeration callback given to LcLoadLanguage. user must point at an Enumeration that
// outlives the load call, because it is cast back without any check.
int Collect(int lcid, void *user)
{
    auto *e = static_cast<Enumeration *>(user);
    e->lcids.append(lcid);
    return e->answer;
}

// Reads through whichever loader is current. With a library open that is LcLoadResString; with
// none open it is the program's own registered texts.
QString Load(int identifier) { return res::LoadResString(identifier); }

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    // Registers the program's own texts once for the whole run, so a result of "own N" shows a
    // fallback rather than a translation. 65536 lies just past the 16-bit range, for the check
    // that such identifiers never reach the library.
    void initTestCase()
    {
        res::RegisterBuiltin(65200, QStringLiteral("own 65200"));
        res::RegisterBuiltin(65201, QStringLiteral("own 65201"));
        res::RegisterBuiltin(65202, QStringLiteral("own 65202"));
        res::RegisterBuiltin(65203, QStringLiteral("own 65203"));
        res::RegisterBuiltin(65536, QStringLiteral("own 65536"));
    }

    // Runs after every test function and every data row, so each starts with no library open. It
    // also proves that freeing puts the default loader back, which the next test relies on.
    void cleanup()
    {
        LcFreeInstance();
        QVERIFY(res::CurrentLoader() == &res::DefaultLoader);
    }

    // index is the language's position in the header, and slot is the string slot it reads. For
    // 1046 the expected 65201 is an empty string, kept as the translation; for 1033 the expected
    // value is the program's own text.
    void opensAndRedirectsByStringSlot_data()
    {
        QTest::addColumn<int>("lcid");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("s65200");
        QTest::addColumn<QString>("s65201");
        QTest::newRow("1046 reads slot 1") << 1046 << 0 << 1 << QStringLiteral("Olá!") << QString("");
        QTest::newRow("1033 reads slot 2") << 1033 << 1 << 2 << QStringLiteral("Hello") << QStringLiteral("own 65201");
    }
    void opensAndRedirectsByStringSlot()
    {
        QFETCH(int, lcid);
        QFETCH(int, index);
        QFETCH(int, slot);
        Enumeration e;
        // A result of 1 means a language was selected. Even so, the callback sees every language
        // in header order, 1046 then 1033, whatever LCID was asked for.
        QCOMPARE(LcLoadLanguage(Fixture("example"), lcid, &Collect, &e), 1);
        QCOMPARE(e.lcids, QList<int>({1046, 1033}));
        TLcf *lcf = LcInstance();
        QVERIFY(lcf);
        QCOMPARE(lcf->CurrentLcid(), lcid);
        QCOMPARE(lcf->LanguageIndex(), index);
        QCOMPARE(lcf->CodePage(), 1252);
        int gotSlot = -1, codePage = -1, gotIndex = -1;
        QVERIFY(lcf->FindLanguage(lcid, &gotSlot, codePage, &gotIndex));
        QCOMPARE(gotSlot, slot);
        QCOMPARE(gotIndex, index);
        // A successful load redirects string loading to LcLoadResString; cleanup checks that the
        // redirection is undone.
        QVERIFY(res::CurrentLoader() == &LcLoadResString);

        QTEST(Load(65200), "s65200");
        QTEST(Load(65201), "s65201");
        // Pairs or texts outside their resource count as no translation.
        QCOMPARE(Load(65202), QStringLiteral("own 65202"));
        QCOMPARE(Load(65203), QStringLiteral("own 65203"));
        // Not in the library, not in the program: empty.
        QCOMPARE(Load(65299), QString());
        // From 65536 up the text is the program's, the library is not asked.
        QCOMPARE(Load(65536), QStringLiteral("own 65536"));
    }

    // Every row must be refused with -1 before any language is reported. The last row points at a
    // plain text file from the build tree, which is not a PE image.
    void refusedLibraries_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << Fixture("does-not-exist");
        QTest::newRow("no header") << Fixture("noheader");
        QTest::newRow("15-byte header") << Fixture("short");
        QTest::newRow("signature LCHEADE2") << Fixture("badsig");
        QTest::newRow("more languages than the header holds") << Fixture("overlong");
        QTest::newRow("not a PE image") << QStringLiteral(TS_LANG_FIXTURES "/../CMakeFiles/../../../CMakeCache.txt");
    }
    void refusedLibraries()
    {
        QFETCH(QString, path);
        Enumeration e;
        // -1 means the library was refused. Compare headerWithoutLanguages, where a readable
        // library with no match gives 0.
        QCOMPARE(LcLoadLanguage(path, 1046, &Collect, &e), -1);
        QVERIFY(e.lcids.isEmpty());
        QVERIFY(!LcInstance());
        QVERIFY(res::CurrentLoader() == &res::DefaultLoader);
        QCOMPARE(Load(65200), QStringLiteral("own 65200"));
    }

    // A valid header that lists zero languages gives 0, not -1, and leaves no instance open.
    void headerWithoutLanguages()
    {
        Enumeration e;
        QCOMPARE(LcLoadLanguage(Fixture("none"), 1046, &Collect, &e), 0);
        QVERIFY(e.lcids.isEmpty());
        QVERIFY(!LcInstance());
    }

    // 3082 is not in the library. Both languages are still reported, the result is 0, and the
    // default loader stays current.
    void missingLcidReportsEveryLanguage()
    {
        Enumeration e;
        QCOMPARE(LcLoadLanguage(Fixture("example"), 3082, &Collect, &e), 0);
        QCOMPARE(e.lcids, QList<int>({1046, 1033}));
        QVERIFY(!LcInstance());
        QVERIFY(res::CurrentLoader() == &res::DefaultLoader);
    }

    // A callback returning 0 stops only the reporting, after 1046. The search still reaches 1033,
    // selects it, and its text is served.
    void callbackStopsEnumerationOnly()
    {
        Enumeration e;
        e.answer = 0;
        QCOMPARE(LcLoadLanguage(Fixture("example"), 1033, &Collect, &e), 1);
        QCOMPARE(e.lcids, QList<int>({1046}));
        QCOMPARE(Load(65200), QStringLiteral("Hello"));
    }

    // The repeat fixture lists 1033, 1046, 1033. All three are reported, and the first match, at
    // index 0, is selected, so 65200 reads "en".
    void repeatedLcidReportedButFirstSelected()
    {
        Enumeration e;
        QCOMPARE(LcLoadLanguage(Fixture("repeat"), 1033, &Collect, &e), 1);
        QCOMPARE(e.lcids, QList<int>({1033, 1046, 1033}));
        QCOMPARE(LcInstance()->LanguageIndex(), 0);
        QCOMPARE(Load(65200), QStringLiteral("en"));
    }

    // An LCHEADER library gives the locale's code page (1252 for 1046). An LCHEADE2 library gives
    // the page stored for each language (1250 and 932). A library holding both headers follows
    // LCHEADER.
    void codePageFromLocaleOrHeader_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("lcid");
        QTest::addColumn<int>("codePage");
        QTest::newRow("LCHEADER 1046") << Fixture("example") << 1046 << 1252;
        QTest::newRow("LCHEADE2 1046 stored") << Fixture("lcheade2") << 1046 << 1250;
        QTest::newRow("LCHEADE2 1033 stored") << Fixture("lcheade2") << 1033 << 932;
        QTest::newRow("both, LCHEADER wins") << Fixture("both") << 1046 << 1252;
    }
    void codePageFromLocaleOrHeader()
    {
        QFETCH(QString, path);
        QFETCH(int, lcid);
        // A null callback and null user data are accepted.
        QCOMPARE(LcLoadLanguage(path, lcid, nullptr, nullptr), 1);
        QTEST(LcInstance()->CodePage(), "codePage");
    }

    // A failed load after a good one closes the old instance too and restores the default loader,
    // so 65200 falls back to the program's own text.
    void failedLoadRestoresPreviousLoader()
    {
        QCOMPARE(LcLoadLanguage(Fixture("example"), 1033, nullptr, nullptr), 1);
        QCOMPARE(Load(65200), QStringLiteral("Hello"));
        QCOMPARE(LcLoadLanguage(Fixture("does-not-exist"), 1033, nullptr, nullptr), -1);
        QVERIFY(!LcInstance());
        QVERIFY(res::CurrentLoader() == &res::DefaultLoader);
        QCOMPARE(Load(65200), QStringLiteral("own 65200"));
        // A switch between two good libraries keeps exactly one redirection.
        QCOMPARE(LcLoadLanguage(Fixture("example"), 1046, nullptr, nullptr), 1);
        // Loading a second good library replaces the first: 65200 now reads "pt" from repeat, and
        // one LcFreeInstance is enough to get the default loader back.
        QCOMPARE(LcLoadLanguage(Fixture("repeat"), 1046, nullptr, nullptr), 1);
        QCOMPARE(Load(65200), QStringLiteral("pt"));
        LcFreeInstance();
        QVERIFY(res::CurrentLoader() == &res::DefaultLoader);
    }

    // With no library open, the program's text comes back whole at 1500 units. With a library
    // open, the fallback text is cut to 1023 UTF-16 units.
    void ownTextCutTo1023CodeUnits()
    {
        res::RegisterBuiltin(65210, QString(1500, u'x'));
        QCOMPARE(Load(65210).size(), 1500);
        QCOMPARE(LcLoadLanguage(Fixture("example"), 1046, nullptr, nullptr), 1);
        QCOMPARE(Load(65210), QString(1023, u'x'));
        // A cut never leaves half of a surrogate pair.
        res::RegisterBuiltin(65211, QString(1022, u'x') + QStringLiteral("\U0001F600") + QStringLiteral("yy"));
        // 1022 'x' plus a surrogate pair puts the pair at units 1023 and 1024. A cut at 1023 would
        // split it, so the result stops at 1022.
        QCOMPARE(Load(65211), QString(1022, u'x'));
    }

    void formTextResourceIsReadInPlace()
    {
        QCOMPARE(LcLoadLanguage(Fixture("tocar"), 1046, nullptr, nullptr), 1);
        // The open library's image is searched by resource type RT_RCDATA and the name TFRMTOCAR;
        // 58 is the expected byte count of that resource.
        const auto form = LcInstance()->Library()->FindResource(ts::pe::RT_RCDATA, "TFRMTOCAR");
        QVERIFY(form);
        QCOMPARE(form->size(), std::size_t(58));
    }

    void damagedLibrariesNeverCrash()
    {
        QFile f(Fixture("example"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray full = f.readAll();
        auto image = ts::pe::Image::FromBytes(ts::pe::Bytes(reinterpret_cast<const std::uint8_t *>(full.constData()), std::size_t(full.size())));
        // The offsets of the resource section are taken relative to the start of full, giving the
        // byte range [rsrc, end) to spoil.
        const qsizetype rsrc = reinterpret_cast<const char *>(image->ResourceSection().data()) - full.constData();
        const qsizetype end = rsrc + qsizetype(image->ResourceSection().size());
        QTemporaryDir dir;
        const QString path = dir.filePath("damaged.lcf");
        int opened = 0;
        // Each 4-byte word of the resource section is overwritten in turn with each of three
        // values. The load must return -1, 0 or 1, and when it opens, the four test ids must be
        // readable without a crash.
        ForEachSpoiledWord(full, rsrc, end, {0xFFFFFFFFu, 0x7FFFFFF0u, 0x00010000u}, path, [&]() {
            const int r = LcLoadLanguage(path, 1033, nullptr, nullptr);
            QVERIFY(r >= -1 && r <= 1);
            if (r == 1) {
                ++opened;
                for (int id : {65200, 65201, 65202, 65203})
                    (void)Load(id);
            }
        });
        // Truncated copies: refused or read within bounds.
        for (qsizetype n = 0; n < full.size(); n += 7) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(full.left(n));
            out.close();
            if (LcLoadLanguage(path, 1046, nullptr, nullptr) == 1)
                (void)Load(65200);
        }
        // At least one spoiled copy must open, so the run also exercises the reading paths and not
        // only refusal.
        QVERIFY(opened > 0);
    }

    // Every file in the corpus directory goes through the fuzz entry. Afterwards no instance may
    // be left open.
    void corpusRunsThroughFuzzEntry()
    {
        const QDir corpus(TS_LANG_CORPUS);
        const QStringList files = corpus.entryList(QDir::Files);
        QVERIFY(!files.isEmpty());
        for (const QString &name : files) {
            QFile f(corpus.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray data = f.readAll();
            FuzzLanguageLibrary(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size()));
        }
        QVERIFY(!LcInstance());
    }

    void localeNamesAndCodePages()
    {
        QCOMPARE(LcLocaleName(1046, "en"), QStringLiteral("Portuguese (Brazil)"));
        QCOMPARE(LcLocaleName(1033, "en"), QStringLiteral("English (United States)"));
        // Unknown LCIDs, including 0 and 0x7FFF, give "<unknown>". In the table below they give
        // code page 0, as 1081 does.
        QCOMPARE(LcLocaleName(0x7FFF, "en"), QStringLiteral("<unknown>"));
        QCOMPARE(LcLocaleName(0, "en"), QStringLiteral("<unknown>"));
        const QList<QPair<int, int>> pages = {{1046, 1252}, {1033, 1252}, {1049, 1251}, {1041, 932},
                                              {2052, 936}, {1028, 950}, {1045, 1250}, {1081, 0}, {0x7FFF, 0}};
        for (const auto &[lcid, page] : pages)
            QCOMPARE(LcLocaleCodePage(lcid), page);
    }

    // Characters missing from the code page become a close letter (Ā becomes A) or '?'. Code page
    // 0 stands for a UTF-8 system, so ç becomes its two UTF-8 bytes.
    void wideToAnsi_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << 1252 << QByteArray();
        QTest::newRow("1252") << QStringLiteral("Ação") << 1252 << QByteArray("A\xE7\xE3o");
        QTest::newRow("1252 best fit") << QStringLiteral("Ā") << 1252 << QByteArray("A");
        QTest::newRow("1252 default char") << QStringLiteral("a☺") << 1252 << QByteArray("a?");
        QTest::newRow("1251") << QStringLiteral("Ж") << 1251 << QByteArray("\xC6");
        QTest::newRow("932") << QStringLiteral("あ") << 932 << QByteArray("\x82\xA0");
        QTest::newRow("system is UTF-8") << QStringLiteral("ç") << 0 << QByteArray("\xC3\xA7");
    }
    void wideToAnsi()
    {
        QFETCH(QString, text);
        QFETCH(int, codePage);
        QTEST(LcWideToAnsi(text, codePage), "bytes");
    }

    // Uses the libraries built for both programs into TS_BIN. 65200 is first set to the English
    // program text, so 1033 must return exactly that text and 1046 the Portuguese one.
    void shippedLibraries_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("recorder") << QStringLiteral("TevraSentravVideo");
        QTest::newRow("player") << QStringLiteral("TevraSentravVideoPlayer");
    }
    void shippedLibraries()
    {
        QFETCH(QString, program);
        const QString path = QStringLiteral(TS_BIN "/%1.lcf").arg(program);
        res::RegisterBuiltin(65200, QStringLiteral("Unable to write to %s"));
        Enumeration e;
        QCOMPARE(LcLoadLanguage(path, 1033, &Collect, &e), 1);
        QCOMPARE(e.lcids, QList<int>({1046, 1033}));
        QCOMPARE(Load(65200), QStringLiteral("Unable to write to %s"));
        QCOMPARE(LcLoadLanguage(path, 1046, nullptr, nullptr), 1);
        QCOMPARE(Load(65200), QStringLiteral("Não foi possível gravar em %s"));
        // Puts the usual own text back, because registrations persist across test functions and
        // rows.
        res::RegisterBuiltin(65200, QStringLiteral("own 65200"));
    }
};

// No widgets are created here, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestLanguage)
#include "test_language.moc"
