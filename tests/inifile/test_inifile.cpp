/*
 * Tests TIniFile against files in a temporary folder, comparing the exact bytes on disk after each
 * write. Most tests lay down raw bytes with put(), open a TIniFile on the path and drive it
 * through its read and write calls. content() then reads the file back for comparison. init() runs
 * before every test and leaves no file at the path, because several tests leave one that is
 * read-only or of another kind.
 */
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using ts::TIniFile;

class TestIniFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Every test shares this one path inside the folder, which lives as long as the test object.
    QString path() const { return dir.filePath(QStringLiteral("t.ini")); }
    // A failed QVERIFY here returns only from this helper, so the calling test goes on and fails
    // at its own later comparisons.
    void put(const QByteArray &text)
    {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // A missing or unreadable file reads as empty bytes, so comparing against an empty QByteArray
    // also passes when there is no file.
    QByteArray content() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        // Owner read and write are restored first because
        // refusedWriteReportsThePathAndKeepsTheFile leaves the file readable only.
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(path());
    }

    // Section and key names match without regard to case, as the last write and
    // readsIntegersByTheRules show. A file created from nothing gets LF line ends.
    void writesKeysInOrderAndAppendsMissingOnes()
    {
        TIniFile ini(path());
        ini.WriteInteger("System", "iVideoAtivo", 1);
        ini.WriteInteger("System", "iIdioma", -1);
        ini.WriteString("Configuracao", "sCodec", "");
        ini.WriteString("System", "sVersao", "");   // appended at the end of its section
        ini.WriteString("SYSTEM", "IVIDEOATIVO", "0"); // replaced in place, own spelling kept
        QCOMPARE(content(), QByteArray("[System]\niVideoAtivo=0\niIdioma=-1\nsVersao=\n"
                                       "[Configuracao]\nsCodec=\n"));
    }

    void keepsForeignLinesAndComments()
    {
        // The last line has no line end. The expected bytes show that the file's own CRLF is added
        // to that line and used for the new section and key.
        put("; note\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2");
        TIniFile ini(path());
        ini.WriteString("A", "z", "3");
        ini.WriteString("C", "w", "4");
        // The new key z goes straight after x=1, the last key of [A], ahead of the blank line that
        // separates [A] from [B].
        QCOMPARE(content(), QByteArray("; note\r\n[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n[C]\r\nw=4\r\n"));
    }

    // Bytes that are not UTF-8 (a Windows-1252 comment, a Latin-1 value) are read in Windows-1252
    // and written back exactly as they were; only the line whose value changes is rewritten.
    void foreignBytesSurviveWrites()
    {
        const QByteArray before("; Configura\xe7\xe3o do cliente \x96 n\xe3o mexer\r\n"
                                "[System]\r\n"
                                "iIdioma=0\r\n"
                                "sGuid=Jo\xe3o-\x80-\x81\r\n"
                                "[Outra]\r\n"
                                "x=\xff\xfe\r\n");
        put(before);
        TIniFile ini(path());
        QCOMPARE(ini.FileState(), TIniFile::State::Loaded);
        // In Windows-1252 \x80 reads as the euro sign, and \x81, which that code page leaves
        // unassigned, comes through as U+0081.
        QCOMPARE(ini.ReadString("System", "sGuid", ""), QString::fromUtf16(u"João-€-\u0081"));
        // Rewriting a value that reads the same, even inside an update block, must leave every
        // byte as it was.
        ini.BeginUpdate();
        ini.WriteString("System", "sGuid", ini.ReadString("System", "sGuid", ""));
        ini.WriteInteger("System", "iIdioma", 0);
        ini.EndUpdate();
        QCOMPARE(content(), before);
        ini.WriteInteger("System", "iIdioma", 1);
        ini.WriteString("System", "sVersao", "Versão 2");
        QByteArray after = before;
        after.replace("iIdioma=0", "iIdioma=1");
        // The new key follows the last key of [System] and is written as UTF-8 (\xc3\xa3),
        // although the rest of the file stays in its Windows-1252 bytes. The fresh TIniFile at 851
        // decodes it back.
        after.replace("-\x81\r\n", "-\x81\r\nsVersao=Vers\xc3\xa3o 2\r\n");
        QCOMPARE(content(), after);
        QCOMPARE(TIniFile(path()).ReadString("System", "sVersao", ""), QStringLiteral("Versão 2"));
    }

    // Only a regular file up to the ceiling is read. Anything else reads as the defaults, takes no
    // write and stays as it is; a FIFO does not hold the reader, a device does not fill memory.
    void hostileFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("folder") << "folder";
        QTest::newRow("one byte over the ceiling") << "large";
    }
    void hostileFilesAreRefused()
    {
        QFETCH(QString, kind);
        const QByteArray name = QFile::encodeName(path());
        QByteArray large("[S]\nk=5\n");
        // The 8 header bytes plus MaxFileSize + 1 - 8 semicolons make the file exactly one byte
        // over the ceiling.
        large += QByteArray(TIniFile::MaxFileSize + 1 - large.size(), ';');
        if (kind == "fifo")
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else if (kind == "zero")
            QVERIFY(QFile::link("/dev/zero", path()));
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(path()));
        else
            put(large);
        TIniFile ini(path());
        QCOMPARE(ini.FileState(), TIniFile::State::Refused);
        QVERIFY(ini.RefusalMessage().startsWith(path()));
        // The key k=5 exists in the large file, yet the default 7 comes back, which shows that
        // nothing of a refused file is read.
        QCOMPARE(ini.ReadInteger("S", "k", 7), 7);
        QVERIFY(!ini.SectionExists("S"));
        try {
            ini.WriteInteger("S", "k", 1);
            QFAIL("a refused file took a write");
        } catch (const ts::EIniWriteError &e) {
            // The write error carries the same text as the refusal, which begins with the path.
            QCOMPARE(e.message(), ini.RefusalMessage());
        }
        struct stat st {};
        // lstat examines the path itself, so for the link row the link is checked rather than
        // /dev/zero behind it.
        QCOMPARE(::lstat(name.constData(), &st), 0);
        if (kind == "fifo")
            QVERIFY(S_ISFIFO(st.st_mode));
        else if (kind == "zero")
            QVERIFY(S_ISLNK(st.st_mode));
        else if (kind == "folder")
            QVERIFY(QDir().rmdir(path()));
        else
            QCOMPARE(content(), large);
        QFile::remove(path());
    }

    // A file just at the ceiling, and a link to a regular file, are read and written as usual
    // (the link stays a link).
    void regularFilesUpToTheCeilingAreRead()
    {
        QByteArray full("[S]\nk=5\n");
        // 8 header bytes + (MaxFileSize - 9) semicolons + 1 newline = exactly MaxFileSize, the
        // largest size still read.
        full += QByteArray(TIniFile::MaxFileSize - full.size() - 1, ';') + '\n';
        put(full);
        QCOMPARE(TIniFile(path()).ReadInteger("S", "k", 7), 5);
        const QString link = dir.filePath("link.ini");
        QVERIFY(QFile::link(path(), link));
        TIniFile ini(link);
        ini.WriteInteger("S", "k", 6);
        // The write goes through the link to its target, and the link stays a symbolic link rather
        // than being replaced by a regular file.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(TIniFile(path()).ReadInteger("S", "k", 7), 6);
        QFile::remove(link);
    }

    void readsIntegersByTheRules_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << QByteArray("30") << 30;
        QTest::newRow("negative") << QByteArray("-1") << -1;
        QTest::newRow("hex 0x") << QByteArray("0x1") << 1;
        QTest::newRow("hex 0X") << QByteArray("0X1f") << 31;
        QTest::newRow("hex $") << QByteArray("$10") << 16;
        QTest::newRow("blanks") << QByteArray("  15  ") << 15;
        QTest::newRow("letters") << QByteArray("abc") << 99;
        QTest::newRow("empty") << QByteArray("") << 99;
        QTest::newRow("trailing junk") << QByteArray("12x") << 99;
        QTest::newRow("bare 0x") << QByteArray("0x") << 99;
        // Eleven digits exceed the int range, so the value is rejected and the default 99 comes
        // back.
        QTest::newRow("too large") << QByteArray("99999999999") << 99;
    }
    void readsIntegersByTheRules()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        put("[S]\nk=" + value + "\n");
        // The lower-case section and upper-case key still find [S] k, so each row also tests
        // case-insensitive lookup.
        QCOMPARE(TIniFile(path()).ReadInteger("s", "K", 99), expected);
    }

    void readsTextsByTheRules()
    {
        const QByteArray longText(3000, 'a');
        // The quotes around q and the blanks around sp are stripped on read; the 3000-character
        // value is cut to 2047 characters.
        put("[S]\nq=\"quoted\"\nlong=" + longText + "\nsp=  x y  \n");
        TIniFile ini(path());
        QCOMPARE(ini.ReadString("S", "q", "d"), QString("quoted"));
        QCOMPARE(ini.ReadString("S", "long", "d").size(), 2047);
        QCOMPARE(ini.ReadString("S", "sp", "d"), QString("x y"));
        QCOMPARE(ini.ReadString("S", "missing", "d"), QString("d"));
        QCOMPARE(ini.ReadString("Other", "q", "d"), QString("d"));
    }

    void missingFileReadsDefaults()
    {
        TIniFile ini(dir.filePath("nope.ini"));
        QCOMPARE(ini.ReadInteger("S", "k", 7), 7);
        QVERIFY(!ini.SectionExists("S"));
    }

    void valueThatWouldBreakItsLineIsRefused_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("folder with a new section") << "Configuracao" << "sLocalSalvar"
                                                   << "/srv/x\n[System]\niIdioma=5";
        QTest::newRow("carriage return") << "Configuracao" << "sLocalSalvar" << "/srv/x\riIdioma=5";
        QTest::newRow("NUL") << "Configuracao" << "sCodec" << QString::fromUtf16(u"a\0b", 3);
        QTest::newRow("key") << "Configuracao" << "x\niIdioma" << "5";
        QTest::newRow("section") << "Configuracao]\n[System" << "iIdioma" << "5";
    }
    void valueThatWouldBreakItsLineIsRefused()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QByteArray before("[System]\niIdioma=-1\n[Configuracao]\nsLocalSalvar=/rec\n");
        put(before);
        // Each row must really hold a line break or NUL in at least one part. Without this check,
        // a row that wrote normally would make the throw check below meaningless.
        QVERIFY(!TIniFile::IsSingleLine(value) || !TIniFile::IsSingleLine(key)
                || !TIniFile::IsSingleLine(section));
        TIniFile ini(path());
        QVERIFY_THROWS_EXCEPTION(ts::EIniValueError, ini.WriteString(section, key, value));
        // The refused write changes neither the file on disk nor the values read from it
        // afterwards.
        QCOMPARE(content(), before);
        QCOMPARE(ini.ReadInteger("System", "iIdioma", 0), -1);
        // A legal folder name with blanks, "=" and brackets on one line is written as it is.
        QVERIFY(TIniFile::IsSingleLine("/srv/a = [b]"));
        ini.WriteString("Configuracao", "sLocalSalvar", "/srv/a = [b]");
        QCOMPARE(ini.ReadString("Configuracao", "sLocalSalvar", ""), QString("/srv/a = [b]"));
        QCOMPARE(ini.ReadInteger("System", "iIdioma", 0), -1);
    }

    void refusedWriteReportsThePathAndKeepsTheFile()
    {
        put("[S]\nk=1\n");
        // The permissions give owner and group read only, so the write has to fail. init()
        // restores them for the next test.
        QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup));
        TIniFile ini(path());
        try {
            ini.WriteInteger("S", "k", 2);
            QFAIL("write to a read-only file succeeded");
        } catch (const ts::EIniWriteError &e) {
            QCOMPARE(e.message(), "Unable to write to " + path());
        }
        QCOMPARE(content(), QByteArray("[S]\nk=1\n"));

        TIniFile inMissingFolder(dir.filePath("no/such/folder.ini"));
        // A path whose folder does not exist fails at write time with the same exception type;
        // constructing the object alone does not throw.
        QVERIFY_THROWS_EXCEPTION(ts::EIniWriteError, inMissingFolder.WriteInteger("S", "k", 1));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "test_inifile.moc"
