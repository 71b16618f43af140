// The settings file as both programs read it: a FIFO, a link to a device or a file above the size
// ceiling is refused with a message and left as it is, both programs run on their defaults and
// the recorder never writes it; bytes in another encoding survive the recorder's saves.
#include "dialogs.h"
#include "frmgravavideo.h"
#include "frmtocar.h"
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace ts::forms;

class TestSettingsFile : public QObject {
    Q_OBJECT

    QTemporaryDir program, gravacoes;
    QStringList messages;

    QString ini() const { return program.filePath(QStringLiteral("TevraSentravVideo.ini")); }
    void write(const QByteArray &bytes) const
    {
        QFile f(ini());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    QByteArray readIni() const
    {
        QFile f(ini());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        qputenv("TS_UPDATE_HOST", "127.0.0.1:9"); // the start-up version query stays on this machine
        SetMessageBoxHook([this](const QString &t, const QString &, unsigned) {
            messages << t;
            return int(IDOK);
        });
        ts::player::TfrmTocar::SetProgramPath(program.filePath(QStringLiteral("TevraSentravVideoPlayer")));
    }
    void cleanupTestCase() { ts::player::TfrmTocar::SetProgramPath(QString()); }
    void init()
    {
        messages.clear();
        QFile::remove(ini());
    }

    void hostileFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("above 1 MiB") << "large";
    }
    void hostileFiles()
    {
        QFETCH(QString, kind);
        const QByteArray name = QFile::encodeName(ini());
        // A file the programs would otherwise use: a folder, a language, a retention.
        QByteArray large = "[System]\niIdioma=1\n[Configuracao]\niDiasGravar=3\nsLocalSalvar=" +
                           QFile::encodeName(gravacoes.path()) + "\n";
        large += QByteArray(ts::TIniFile::MaxFileSize + 1 - large.size(), ';');
        if (kind == "fifo")
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else if (kind == "zero")
            QVERIFY(QFile::link("/dev/zero", ini()));
        else
            write(large);
        const QString refusal = ts::TIniFile(ini()).RefusalMessage();
        QVERIFY(refusal.startsWith(ini()));
        // The recorder says it in the language it starts in: without a library, its built-in one.
        const QString recusa =
            (kind == "large" ? QStringLiteral("%1 é maior que 1 MiB: as configurações não são lidas dele, e ele fica como está")
                             : QStringLiteral("%1 não é um arquivo comum: as configurações não são lidas dele, e ele fica como está"))
                .arg(ini());

        {
            auto w = std::make_unique<TfrmGravaVideo>(program.path());
            w->SaidaSom->SetDeviceName(QString());
            w->Create();
            QCOMPARE(messages, QStringList({recusa})); // once, for the two loads of the start
            QCOMPARE(w->iDiasGravar, 30);
            QCOMPARE(w->iIdioma, -1);
            QCOMPARE(w->sLocalSalvar, QString());
            // A save on the page is refused with the same words; the page stays open.
            w->show();
            w->BConfigArq->click();
            w->editLocalSalvar->SetText(gravacoes.path());
            messages.clear();
            w->BSalvarArq->click();
            QCOMPARE(messages, QStringList({recusa}));
            QVERIFY(w->ScrollBoxConfig->isVisible());
            messages.clear();
        } // the end of the program writes nothing either, and says nothing more
        QCOMPARE(messages, QStringList());

        {
            ts::player::TfrmTocar player;
            QCOMPARE(messages, QStringList({refusal}));
            QCOMPARE(player.editDiretorio->Text(), QString());
            QCOMPARE(player.iIdioma, -1);
        }

        struct stat st {};
        QCOMPARE(::lstat(name.constData(), &st), 0);
        if (kind == "fifo")
            QVERIFY(S_ISFIFO(st.st_mode));
        else if (kind == "zero")
            QVERIFY(S_ISLNK(st.st_mode));
        else
            QCOMPARE(readIni(), large);
    }

    // A Windows-1252 comment and a Latin-1 customer identifier: read in that code page by both
    // programs, and written back byte for byte by every save of the recorder.
    void foreignBytesKept()
    {
        const QByteArray dirPath = QFile::encodeName(gravacoes.path());
        const QByteArray comment("; Configura\xe7\xe3o \x96 n\xe3o alterar\r\n");
        const QByteArray guid("sGuid=Jo\xe3o-\xc7\xc3O-42\r\n");
        write(comment + "[System]\r\niIdioma=-1\r\n" + guid + "[Configuracao]\r\nsLocalSalvar=" + dirPath +
              "\r\n[Fonte]\r\nsVideoDevice=Test Pattern\r\n");

        {
            auto w = std::make_unique<TfrmGravaVideo>(program.path());
            w->SaidaSom->SetDeviceName(QString());
            w->Create();
            QCOMPARE(w->sGuid, QStringLiteral("João-ÇÃO-42")); // what the update query sends
            w->show();
            w->BConfigArq->click();
            w->BSalvarArq->click();
            QVERIFY(readIni().startsWith(comment + "[System]\r\n"));
            QVERIFY(readIni().contains("\r\n" + guid));
        }
        const QByteArray after = readIni();
        QVERIFY(after.startsWith(comment + "[System]\r\n"));
        QVERIFY(after.contains("\r\n" + guid));
        QVERIFY(after.contains("\r\nsLocalSalvar=" + dirPath + "\r\n"));
        QVERIFY(!after.contains("\xef\xbf\xbd")); // no U+FFFD anywhere

        ts::player::TfrmTocar player;
        QCOMPARE(player.editDiretorio->Text(), gravacoes.path());
        QCOMPARE(messages, QStringList({QStringLiteral("Reinicie o aplicativo para que as alterações tenham efeito")}));
    }
};

QTEST_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
