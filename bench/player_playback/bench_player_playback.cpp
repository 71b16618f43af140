// Prints how long the player takes from Play to the first picture, from the end of one recording
// to the first picture of the next, and from a click on the slider to the picture at the new place.
// Usage: bench_player_playback [minutes per recording, default 10] [repetitions, default 5]
// Recordings: uncompressed BGR and MPEG-4, 160 x 120 at 10 pictures a second, with sound.
#include "avi_fixture.h"
#include "dialogs.h"
#include "frmtocar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>

using namespace ts::player;

namespace {

// Waits for the display's next picture; milliseconds since t, or -1 after 10 seconds.
double EsperarQuadro(TfrmTocar &frm, const QElapsedTimer &t, quint64 antes)
{
    while (frm.DisplayVideo->FramesShown() == antes) {
        if (t.elapsed() > 10000)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return double(t.nsecsElapsed()) / 1e6;
}

void Imprimir(const char *tipo, const char *medida, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        std::printf("%-6s %-22s no result\n", tipo, medida);
        return;
    }
    std::printf("%-6s %-22s min %7.1f ms  median %7.1f ms  max %7.1f ms  (%zu runs)\n", tipo, medida, v.front(),
                v[v.size() / 2], v.back(), v.size());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int minutos = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int vezes = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ts::forms::SetMessageBoxHook([](const QString &t, const QString &, unsigned) {
        std::fprintf(stderr, "message: %s\n", qPrintable(t));
        return int(ts::forms::IDOK);
    });

    for (const bool mpeg4 : {false, true}) {
        const char *tipo = mpeg4 ? "MPEG-4" : "raw";
        QTemporaryDir pasta;
        const QString a = pasta.path() + QStringLiteral("/0703121000a0703121010.avi");
        const QString b = pasta.path() + QStringLiteral("/0703121010a0703121020.avi");
        QElapsedTimer escrita;
        escrita.start();
        const QString erro = ts::test::MakeAvi(a, {.frames = minutos * 600, .fps = 10, .mpeg4 = mpeg4});
        if (!erro.isEmpty()) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(a), qPrintable(erro));
            return 1;
        }
        std::filesystem::create_hard_link(a.toStdString(), b.toStdString());
        std::printf("%-6s %d-minute recording written in %.1f s (%.1f MB)\n", tipo, minutos, escrita.elapsed() / 1000.0,
                    QFileInfo(a).size() / 1e6);

        TfrmTocar frm;
        frm.PlayerVideo->SetAudioDevice(QStringLiteral("none"));
        frm.editDiretorio->setText(pasta.path());
        frm.show();
        if (!QTest::qWaitForWindowExposed(&frm))
            std::fprintf(stderr, "window not shown\n");
        frm.Calendario->setDate(QDate(2012, 3, 7));

        std::vector<double> play, cadeia, busca;
        for (int i = 0; i < vezes; ++i) {
            // Play to the first picture at the chosen minute.
            frm.BStop->click();
            frm.LedHora->SetValue(10);
            frm.LedMinuto->SetValue(minutos > 1 ? 1 + i % (minutos - 1) : 0);
            QElapsedTimer t;
            quint64 antes = frm.DisplayVideo->FramesShown();
            t.start();
            frm.BPlay->click();
            const double ms = EsperarQuadro(frm, t, antes);
            if (ms >= 0)
                play.push_back(ms);

            // A click on the slider to the picture at the new place.
            TSlider *barra = frm.TBProgress;
            const int x = barra->ChannelLeft() + (barra->ChannelRight() - barra->ChannelLeft()) * (i + 1) / (vezes + 2);
            QTest::qWait(200);
            antes = frm.DisplayVideo->FramesShown();
            t.restart();
            QTest::mousePress(barra, Qt::LeftButton, {}, QPoint(x, barra->height() / 2));
            QTest::mouseRelease(barra, Qt::LeftButton, {}, QPoint(x, barra->height() / 2));
            const double msBusca = EsperarQuadro(frm, t, antes);
            if (msBusca >= 0)
                busca.push_back(msBusca);

            // The end of the recording to the first picture of the next.
            frm.TBProgress->SetPosition(frm.TBProgress->MaxValue() - 3);
            t.restart();
            while (!frm.PlayerVideo->AtEnd() && t.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            t.restart();
            while (frm.PlayerVideo->FileName() != b && t.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            antes = frm.DisplayVideo->FramesShown();
            const double msCadeia = EsperarQuadro(frm, t, antes);
            if (msCadeia >= 0)
                cadeia.push_back(msCadeia);
        }
        Imprimir(tipo, "Play to picture", play);
        Imprimir(tipo, "end to next picture", cadeia);
        Imprimir(tipo, "slider click to picture", busca);
        frm.BStop->click();
    }
    return 0;
}
