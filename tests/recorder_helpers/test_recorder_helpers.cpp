/*
 * Data-driven checks of the recorder's text and version helpers. CompletaEsquerda pads text on the
 * left to a width or cuts it, and VersionFromText rewrites a dotted version so its middle parts
 * have two digits. LerInfoVersao fills a FileInf from a program image's version strings. Each
 * _data slot feeds rows to the slot of the same name through QFETCH.
 */
#include "U_Funcoes.h"

#include "dialogs.h"

#include <QTest>

class TestRecorderHelpers : public QObject {
    Q_OBJECT
private slots:
    void completaEsquerda_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("filled") << "7" << 2 << "07";
        QTest::newRow("exact") << "07" << 2 << "07";
        // An empty text is all padding: two zeros for width 2.
        QTest::newRow("empty") << "" << 2 << "00";
        QTest::newRow("leading blanks") << "  5" << 3 << "005";
        // Tabs and newlines in front are dropped like blanks, so only "9" is left to pad.
        QTest::newRow("control chars") << "\t\n9" << 2 << "09";
        // A text longer than the width keeps its first characters, so "123" at width 2 becomes
        // "12".
        QTest::newRow("cut on the right") << "123" << 2 << "12";
        // Only the front is trimmed: " 1 2" becomes "1 2", and one zero brings it to width 4.
        QTest::newRow("inner blank kept") << " 1 2" << 4 << "01 2";
    }
    void completaEsquerda()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QString, expected);
        QCOMPARE(CompletaEsquerda(text, u'0', width), expected);
    }

    void versionText_data()
    {
        QTest::addColumn<QString>("fileVersion");
        QTest::addColumn<QString>("expected");
        QTest::newRow("recorder") << "2012.0.0.0" << "2012.00.00.0";
        QTest::newRow("two digits") << "2012.10.5.3" << "2012.10.05.3";
        QTest::newRow("long last") << "2012.1.2.15" << "2012.01.02.15";
        // Each middle part goes through the same two-wide cut as CompletaEsquerda: "123" becomes
        // "12" and "4" becomes "04".
        QTest::newRow("three digits cut") << "2012.123.4.5" << "2012.12.04.5";
        // With no parts, the first and last parts are empty and the two middle ones become "00".
        QTest::newRow("empty") << "" << ".00.00.";
        QTest::newRow("equal parts") << "2012.5.5.5" << "2012.05.05.5";
    }
    void versionText()
    {
        QFETCH(QString, fileVersion);
        QFETCH(QString, expected);
        QCOMPARE(VersionFromText(fileVersion), expected);
    }

    void versionStringsOfTheRecorderProgram()
    {
        FileInf info;
        LerInfoVersao(TS_RECORDER_PROGRAM, info);
        QCOMPARE(info.FileVersion, QString("2012.0.0.0"));
        QCOMPARE(info.ProductName, QString("Tevra Sentrav Vídeo"));
        QCOMPARE(VersionFromText(info.FileVersion), QString("2012.00.00.0"));
    }

    void versionStringsOfAnImageInAnotherLanguage()
    {
        FileInf info;
        info.Comments = "kept";
        info.ProductName = "kept too";
        LerInfoVersao(TS_PE_FIXTURES "/sample.dll", info); // 0409 / 04B0
        QCOMPARE(info.CompanyName, QString("Sample company"));
        QCOMPARE(info.FileVersion, QString("1.2.3.4"));
        // Strings the image lacks leave the caller's values as they were.
        QCOMPARE(info.Comments, QString("kept"));
        QCOMPARE(info.ProductName, QString("kept too"));
    }

    void missingFileIsReportedAndChangesNothing()
    {
        QStringList shown;
        auto old = ts::forms::SetMessageBoxHook([&](const QString &t, const QString &, unsigned) {
            shown.append(t);
            return int(ts::forms::IDOK);
        });
        FileInf info;
        info.FileVersion = "x";
        LerInfoVersao("/no/such/program", info);
        // The hook is restored before the comparisons, because a failing QCOMPARE returns at once
        // and would leave the capturing hook installed.
        ts::forms::SetMessageBoxHook(old);
        QCOMPARE(shown, QStringList{"Arquivo não encontrado"});
        QCOMPARE(info.FileVersion, QString("x"));
    }
};

QTEST_GUILESS_MAIN(TestRecorderHelpers)
#include "test_recorder_helpers.moc"
