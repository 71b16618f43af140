// The PE resource reader and the version-block reader on images built by windres + ld.
#include "fuzz_entry.h"
#include "pe.h"
#include "version.h"
#include "wholefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace ts::pe;

namespace {

// Tests the PE resource reader and the version-block reader on a sample DLL, on the test program's
// own ELF file, on truncated and corrupted copies of the DLL, and on a fuzz corpus. Small helpers
// turn QByteArray into a Bytes view and back, and check that each returned view lies within the
// buffer it came from. LookUpEverything runs every lookup on arbitrary bytes, so the robustness
// tests can feed it damaged images. An Image from Open or FromBytes comes first. Its resource
// lookups return views, and a version block parsed from them feeds VerQueryValue and
// FirstTranslation.
Bytes AsBytes(const QByteArray &a)
{
    return Bytes(reinterpret_cast<const std::uint8_t *>(a.constData()), std::size_t(a.size()));
}

// Copies the viewed bytes into a QByteArray so QCOMPARE can compare and print them.
QByteArray AsArray(Bytes b) { return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())); }

const QString kSample = QStringLiteral(TS_PE_FIXTURES "/sample.dll");

// An empty part that starts exactly at the end of whole still counts as inside.
bool Inside(Bytes part, Bytes whole)
{
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Every lookup the runtime makes; each result must lie inside the image's bytes.
void LookUpEverything(Bytes bytes)
{
    // Damaged input may fail to open; only lookups that do return something are checked.
    auto image = Image::FromBytes(bytes);
    if (!image)
        return;
    for (const char *name : {"LCHEADER", "65200", "TFRMTOCAR", "200"})
        if (auto r = image->FindResource(RT_RCDATA, name))
            QVERIFY(Inside(*r, bytes));
    if (auto v = image->FindFirstResource(RT_VERSION)) {
        QVERIFY(Inside(*v, bytes));
        // The query result is dropped: only the parsing and the lookup themselves have to stay
        // within the bytes.
        if (auto block = ParseVersionBlock(*v))
            (void)VerQueryValue(*block, QStringLiteral("\\StringFileInfo\\040904B0\\FileVersion"));
    }
}

} // namespace

class TestPe : public QObject {
    Q_OBJECT
private slots:
    void findsNamedResourcesOnly()
    {
        auto image = Image::Open(kSample);
        QVERIFY(image);
        // The explicit length of 24 is needed because the data holds NUL bytes; without it the
        // array would end after "LCHEADER\x01".
        const QByteArray header("LCHEADER\x01\0\0\0\x02\0\0\0\x16\x04\0\0\x09\x04\0\0", 24);
        // Names match whatever their case.
        for (const char *name : {"LCHEADER", "lcheader", "LcHeader"}) {
            auto r = image->FindResource(RT_RCDATA, name);
            QVERIFY2(r, name);
            QCOMPARE(AsArray(*r), header);
        }
        QCOMPARE(image->FindResource(RT_RCDATA, "65200")->size(), std::size_t(30));
        QCOMPARE(AsArray(*image->FindResource(RT_RCDATA, "TFRMTOCAR")), QByteArray("payload bytes from a file"));
        // A resource stored under a numeric identifier is not found by its decimal text.
        QVERIFY(!image->FindResource(RT_RCDATA, "200"));
        QVERIFY(!image->FindResource(RT_RCDATA, "LCHEADE2"));
        QVERIFY(!image->FindResource(RT_RCDATA, "LCHEADERX"));
        // The right name under a type other than RT_RCDATA is not found.
        QVERIFY(!image->FindResource(99, "LCHEADER"));
    }

    void refusesWhatIsNoImage()
    {
        QTemporaryDir dir;
        const QString empty = dir.filePath("empty.dll"), text = dir.filePath("text.dll");
        // The temporary QFile closes at the end of the statement and leaves a zero-byte file.
        QFile(empty).open(QIODevice::WriteOnly);
        QFile t(text);
        QVERIFY(t.open(QIODevice::WriteOnly));
        // Starts with the "MZ" mark but has nothing valid after it.
        t.write(QByteArray("MZ").append(200, 'x'));
        t.close();
        for (const QString &path : {dir.filePath("missing.dll"), empty, text}) {
            QVERIFY(!Image::Open(path));
            QVERIFY(!ReadVersionInfo(path));
        }
    }

    void readsVersionBlockOfPeImage()
    {
        auto block = ReadVersionInfo(kSample);
        QVERIFY(block);
        QCOMPARE(block->root.key, QStringLiteral("VS_VERSION_INFO"));
        // The language is in the low 16 bits and the code page in the high 16, so 0x04B00409
        // belongs to the key 040904B0.
        QCOMPARE(FirstTranslation(*block), std::optional<std::uint32_t>(0x04B00409));
        QCOMPARE(VerQueryValue(*block, "\\StringFileInfo\\040904B0\\FileVersion")->Text(), QStringLiteral("1.2.3.4"));
        QCOMPARE(VerQueryValue(*block, "\\stringfileinfo\\040904b0\\CompanyName")->Text(), QStringLiteral("Sample company"));
        QVERIFY(!VerQueryValue(*block, "\\StringFileInfo\\041604E4\\FileVersion"));
        const auto fixed = VerQueryValue(*block, "\\");
        // The root path "\\" gives the 52-byte fixed info, which starts with its 0xFEEF04BD
        // signature.
        QCOMPARE(fixed->bytes.size(), 52);
        QCOMPARE(quint32(qFromLittleEndian<quint32>(fixed->bytes.constData())), quint32(0xFEEF04BD));
    }

    void readsVersionBlockOfOwnElfProgram()
    {
        // The reader also finds a version block in this program, which is not a PE image.
        auto block = ReadVersionInfo(QCoreApplication::applicationFilePath());
        QVERIFY(block);
        QCOMPARE(FirstTranslation(*block), std::optional<std::uint32_t>(0x04E40416));
        QCOMPARE(VerQueryValue(*block, "\\StringFileInfo\\041604E4\\FileVersion")->Text(), QStringLiteral("2012.0.0.0"));
        QCOMPARE(VerQueryValue(*block, "\\StringFileInfo\\041604E4\\ProductName")->Text(), QStringLiteral("Test program"));
    }

    void survivesEveryTruncation()
    {
        const QByteArray full = ReadWholeFile(kSample);
        QVERIFY(full.size() > 1000);
        // This is the reference for the loop: any prefix that still yields LCHEADER must yield
        // exactly these bytes.
        const QByteArray header = AsArray(*Image::FromBytes(AsBytes(full))->FindResource(RT_RCDATA, "LCHEADER"));
        // n runs over every proper prefix, from empty up to one byte short.
        for (qsizetype n = 0; n < full.size(); ++n) {
            const QByteArray cut = full.left(n);   // its own buffer, so ASan sees reads past n
            LookUpEverything(AsBytes(cut));
            if (auto image = Image::FromBytes(AsBytes(cut)))
                if (auto r = image->FindResource(RT_RCDATA, "LCHEADER"))
                    QCOMPARE(AsArray(*r), header);
        }
    }

    void survivesHostileDirectoryValues()
    {
        const QByteArray full = ReadWholeFile(kSample);
        auto image = Image::FromBytes(AsBytes(full));
        // The section's file offset comes from the pointer difference, since the section is a view
        // into full.
        const std::size_t rsrc = image->ResourceSection().data() - AsBytes(full).data();
        const std::size_t size = image->ResourceSection().size();
        // Each copy changes one 4-byte word at an even offset in the section to one of six extreme
        // values.
        for (std::size_t at = rsrc; at + 4 <= rsrc + size; at += 2) {
            for (quint32 value : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x80000010u, 0x0000FFFFu, 0u}) {
                QByteArray bad = full;
                qToLittleEndian(value, bad.data() + at);
                LookUpEverything(AsBytes(bad));
            }
        }
        // The RT_RCDATA entry of the root directory made to point back at the root.
        QByteArray loop = full;
        // The first entry follows the 16-byte directory header, and its offset field is 4 bytes
        // into it. With the high bit set and offset 0, the entry names the root as its own
        // subdirectory, so the lookup must stop and report nothing.
        qToLittleEndian(0x80000000u, loop.data() + rsrc + 16 + 4);
        QVERIFY(!Image::FromBytes(AsBytes(loop))->FindResource(RT_RCDATA, "LCHEADER"));
    }

    void corpusRunsThroughFuzzEntry()
    {
        const QDir corpus(TS_PE_CORPUS);
        const QStringList files = corpus.entryList(QDir::Files);
        // An empty or missing corpus fails the test instead of passing with nothing run.
        QVERIFY(!files.isEmpty());
        for (const QString &name : files) {
            const QByteArray data = ReadWholeFile(corpus.filePath(name));
            // FuzzOne returns nothing; the check is that no file crashes it or trips a sanitizer.
            ts::pe::FuzzOne(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size()));
        }
    }
};

// Provides the QCoreApplication that applicationFilePath needs.
QTEST_GUILESS_MAIN(TestPe)
#include "test_pe.moc"
