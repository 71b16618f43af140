// Prints how long the player window takes to show the picture asked for: from Play to the picture
// at the chosen minute, from a click on the slider to the picture at the clicked place, and from
// the last picture of one recording to the first picture of the next one that the chain plays.
// Every picture carries its number (blocks across its top), so each time is taken to the first
// picture that is the wanted one, not to whatever picture comes first. Recordings are 720 x 576
// at 30 pictures a second, raw BGR and MPEG-4, in a folder that holds many other recordings.
#include "avi_fixture.h"
#include "benchargs.h"
#include "dialogs.h"
#include "frmtocar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ts::player;

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kFps = 30;
const QDate kDia(2014, 3, 7);   // day code 070314

// Pictures as the display receives them: when, and which.
struct Quadro {
    qint64 ns;
    int numero;
};

class Observador : public QObject {
public:
    Observador(TfrmTocar &frm) : m_frm(frm)
    {
        m_relogio.start();
        connect(frm.DisplayVideo, &ts::media::DisplayVideo::FrameShown, this, [this]() {
            const qint64 agora = m_relogio.nsecsElapsed();
            QImage img = m_frm.DisplayVideo->CurrentFrame();
            if (img.depth() != 24 && img.depth() != 32)
                img = img.convertToFormat(QImage::Format_RGB32);
            m_quadros.push_back({agora, ts::test::FrameNumberOf(img.constBits(), img.width(), img.height(),
                                                                img.bytesPerLine(), img.depth() / 8)});
        });
    }
    qint64 Agora() const { return m_relogio.nsecsElapsed(); }
    void Limpar() { m_quadros.clear(); }
    // Waits until a picture numbered n is shown; the index of that picture, or -1 after 10 s.
    int Esperar(int n)
    {
        QElapsedTimer t;
        t.start();
        size_t visto = 0;
        while (t.elapsed() < 10000) {
            for (; visto < m_quadros.size(); ++visto)
                if (m_quadros[visto].numero == n)
                    return int(visto);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return -1;
    }
    const std::vector<Quadro> &Quadros() const { return m_quadros; }

private:
    TfrmTocar &m_frm;
    QElapsedTimer m_relogio;
    std::vector<Quadro> m_quadros;
};

double Mediana(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Imprimir(const char *tipo, const char *medida, const std::vector<double> &v)
{
    if (v.empty()) {
        std::printf("%-7s %-36s no result\n", tipo, medida);
        return;
    }
    const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
    std::printf("%-7s %-36s median %7.1f ms  (min %.1f, max %.1f, %zu runs)\n", tipo, medida, Mediana(v), *mn, *mx,
                v.size());
}

bool CriarEnchimento(const QString &pasta, int n)
{
    // Ten-minute recordings of earlier days, named as the recorder names them; empty files.
    QDateTime t(QDate(2011, 1, 1), QTime(0, 0));
    for (int i = 0; i < n; ++i, t = t.addSecs(600)) {
        const QDateTime fim = t.addSecs(600);
        const QString nome = CodigoDia(t.date()) + t.time().toString(QStringLiteral("HHmm")) + QLatin1Char('a')
                             + CodigoDia(fim.date()) + fim.time().toString(QStringLiteral("HHmm"))
                             + QStringLiteral(".avi");
        QFile f(pasta + QLatin1Char('/') + nome);
        if (!f.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int vezes = 3;
    int enchimento = 100000;
    BenchArgs args("bench_player_playback",
                   "Plays numbered 720 x 576 pictures at 30 a second, raw and MPEG-4, in the player window and\n"
                   "prints the time to the first picture that is the wanted one: after Play, after a click on the\n"
                   "slider, and from the last picture of one recording to the first of the next. Medians of the\n"
                   "runs. Writes about 2.5 GB of recordings into a temporary folder under TMPDIR, then removes it.");
    args.Int("--runs", &vezes, 1, 99, "measurements of each figure");
    args.Int("--fillers", &enchimento, 0, 10000000, "other recordings in the folder, of earlier days");
    args.Parse(argc, argv);

    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (qgetenv("QT_LOGGING_RULES").isEmpty())
        qputenv("QT_LOGGING_RULES", "ts.*.info=false;ts.*.debug=false");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ts::forms::SetMessageBoxHook([](const QString &t, const QString &, unsigned) {
        std::fprintf(stderr, "message: %s\n", qPrintable(t));
        return int(ts::forms::IDOK);
    });
    std::printf("720 x 576 at %d pictures a second, %d other recordings in the folder, median of %d\n", kFps,
                enchimento, vezes);

    for (const bool mpeg4 : {false, true}) {
        const char *tipo = mpeg4 ? "MPEG-4" : "raw";
        QTemporaryDir pasta;
        if (!pasta.isValid() || !CriarEnchimento(pasta.path(), enchimento)) {
            std::fprintf(stderr, "cannot fill %s\n", qPrintable(pasta.path()));
            return 1;
        }
        auto gravar = [&](const char *nome, int segundos, int primeiro) {
            ts::test::AviContents c{.frames = segundos * kFps, .fps = kFps, .width = kWidth, .height = kHeight,
                                    .mpeg4 = mpeg4, .sound = true, .clock = false, .burnedStart = {},
                                    .numbered = true, .firstNumber = primeiro};
            const QString erro = ts::test::MakeAvi(pasta.path() + QLatin1Char('/') + QLatin1String(nome), c);
            if (!erro.isEmpty())
                std::fprintf(stderr, "cannot write %s: %s\n", nome, qPrintable(erro));
            return erro.isEmpty();
        };
        // A recording of a minute and a bit for Play and the slider; two short ones for the chain.
        if (!gravar("0703141000a0703141001.avi", 62, 0) || !gravar("0703141100a0703141101.avi", 3, 0)
            || !gravar("0703141101a0703141102.avi", 3, 10000))
            return 1;
        // A recorder's folder changes every few minutes: let this one settle as well.
        QTest::qWait(2500);

        TfrmTocar frm;
        frm.PlayerVideo->SetAudioDevice(QStringLiteral("none"));
        frm.editDiretorio->setText(pasta.path());
        frm.show();
        if (!QTest::qWaitForWindowExposed(&frm))
            std::fprintf(stderr, "window not shown\n");
        frm.Calendario->setDate(kDia);
        Observador obs(frm);

        std::vector<double> play, busca, cadeia;
        int ultimoNaoVisto = 0;
        for (int i = 0; i < vezes; ++i) {
            // Play to the picture at 10:01, minute 1 of the recording: picture 1800.
            frm.BStop->click();
            frm.LedHora->SetValue(10);
            frm.LedMinuto->SetValue(1);
            QTest::qWait(300);
            obs.Limpar();
            qint64 t0 = obs.Agora();
            frm.BPlay->click();
            int k = obs.Esperar(60 * kFps);
            if (k >= 0)
                play.push_back((obs.Quadros()[size_t(k)].ns - t0) / 1e6);

            // A click on the slider (press and release) to the picture at the clicked place.
            QTest::qWait(300);
            frm.BPausePequeno->click();   // paused, so that the wanted picture is the slider's position
            frm.BPausePequeno->click();
            TSlider *barra = frm.TBProgress;
            const int x = barra->ChannelLeft() + (barra->ChannelRight() - barra->ChannelLeft()) * (i + 1) / (vezes + 2);
            obs.Limpar();
            t0 = obs.Agora();
            QTest::mousePress(barra, Qt::LeftButton, {}, QPoint(x, barra->height() / 2));
            const int alvo = barra->Position();
            QTest::mouseRelease(barra, Qt::LeftButton, {}, QPoint(x, barra->height() / 2));
            k = obs.Esperar(alvo);
            if (k >= 0)
                busca.push_back((obs.Quadros()[size_t(k)].ns - t0) / 1e6);

            // The chain: the last picture of 11:00-11:01 (89) to the first of 11:01-11:02 (10000).
            frm.BStop->click();
            frm.LedHora->SetValue(11);
            frm.LedMinuto->SetValue(0);
            QTest::qWait(300);
            obs.Limpar();
            frm.BPlay->click();
            k = obs.Esperar(10000);
            if (k > 0) {
                // The last picture of the first recording that was actually shown.
                int j = k - 1;
                while (j >= 0 && obs.Quadros()[size_t(j)].numero >= 10000)
                    --j;
                if (j >= 0) {
                    if (obs.Quadros()[size_t(j)].numero != 3 * kFps - 1)
                        ++ultimoNaoVisto;
                    cadeia.push_back((obs.Quadros()[size_t(k)].ns - obs.Quadros()[size_t(j)].ns) / 1e6);
                }
            }
        }
        frm.BStop->click();
        Imprimir(tipo, "Play to the picture at the minute", play);
        Imprimir(tipo, "slider click to the picture there", busca);
        Imprimir(tipo, "last picture to the next's first", cadeia);
        if (ultimoNaoVisto)
            std::printf("%-7s (the last picture of the first recording was not shown in %d runs; timed from "
                        "the last one shown)\n",
                        tipo, ultimoNaoVisto);
        std::printf("%-7s (one picture lasts %.1f ms)\n", tipo, 1000.0 / kFps);
    }
    return 0;
}
