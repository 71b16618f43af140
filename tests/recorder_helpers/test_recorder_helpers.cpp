#include "U_Funcoes.h"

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
        QTest::newRow("empty") << "" << 2 << "00";
        QTest::newRow("leading blanks") << "  5" << 3 << "005";
        QTest::newRow("control chars") << "\t\n9" << 2 << "09";
        QTest::newRow("cut on the right") << "123" << 2 << "12";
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
        QTest::newRow("three digits cut") << "2012.123.4.5" << "2012.12.04.5";
        QTest::newRow("empty") << "" << ".00.00.";
        QTest::newRow("equal parts") << "2012.5.5.5" << "2012.05.05.5";
    }
    void versionText()
    {
        QFETCH(QString, fileVersion);
        QFETCH(QString, expected);
        QCOMPARE(VersaoDeTexto(fileVersion), expected);
    }
};

QTEST_GUILESS_MAIN(TestRecorderHelpers)
#include "test_recorder_helpers.moc"
