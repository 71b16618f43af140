// Prints how long the player window takes to show the picture asked for: from Play to the picture
// at the chosen minute, from a click on the slider to the picture at the clicked place, and from
// the last picture of one recording to the first picture of the next one that the chain plays.
// Every picture carries its number (blocks across its top), so each time is taken to the first
// picture that is the wanted one, not to whatever picture comes first. Recordings are 720 x 576
// at 30 pictures a second, raw BGR and MPEG-4, in a folder that holds many other recordings.
#include "avi_fixture.h"
#include "benchargs.h"
#include "mainprobe.h"
#include "resident.h"
#include "slow_storage.h"
#include "dialogs.h"
#include "frmtocar.h"
#include "gstinit.h"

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

// The default sound device: a sound server when none runs (its null output where there is no card).
void EnsureSoundServer()
{
    if (QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("info")}) == 0)
        return;
    QProcess::execute(QStringLiteral("pulseaudio"),
                      {QStringLiteral("--start"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                       QStringLiteral("--load=module-null-sink"), QStringLiteral("--load=module-native-protocol-unix")});
}

} // namespace

int main(int argc, char **argv)
{
    int vezes = 3;
    int enchimento = 100000;
    int minutos = 1;
    int cadeia = 6;
    BenchArgs args("bench_player_playback",
                   "Plays numbered 720 x 576 pictures at 30 a second (MPEG-4, 48 kHz stereo sound) in the player\n"
                   "window with the default sound device, and prints the time to the first picture that is the\n"
                   "wanted one: the first Play apart from the median of the later ones, a click on the slider, and\n"
                   "from the last picture of one recording to the first of the next along a chain; the resident\n"
                   "memory along the chain; and the longest main-thread stall with the recordings on 256 KB/s\n"
                   "storage (root only). Starts a sound server (pulseaudio, null output) when none runs.");
    args.Int("--runs", &vezes, 1, 99, "measurements of the later Plays and the slider");
    args.Int("--fillers", &enchimento, 0, 10000000, "other recordings in the folder, of earlier days");
    args.Int("--minutes", &minutos, 1, 30, "length of each recording");
    args.Int("--chain", &cadeia, 2, 50, "recordings in the chain");
    args.Parse(argc, argv);

    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (qgetenv("QT_LOGGING_RULES").isEmpty())
        qputenv("QT_LOGGING_RULES", "ts.*.info=false;ts.*.debug=false");
    EnsureSoundServer();
    ts::media::LimitMemoryGrowth();   // as the program's main does
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ts::forms::SetMessageBoxHook([](const QString &t, const QString &, unsigned) {
        std::fprintf(stderr, "message: %s\n", qPrintable(t));
        return int(ts::forms::IDOK);
    });
    std::printf("720 x 576 MPEG-4 at %d pictures a second, 48 kHz stereo sound, recordings of %d min, %d other "
                "recordings in the folder\n",
                kFps, minutos, enchimento);

    QTemporaryDir pasta;
    if (!pasta.isValid() || !CriarEnchimento(pasta.path(), enchimento)) {
        std::fprintf(stderr, "cannot fill %s\n", qPrintable(pasta.path()));
        return 1;
    }
    // The chain: recordings of 10:00 on, each numbered from 10000 times its place.
    QStringList nomes;
    for (int i = 0; i < cadeia; ++i) {
        const QTime a = QTime(10, 0).addSecs(60 * minutos * i), b = a.addSecs(60 * minutos);
        const QString nome = CodigoDia(kDia) + a.toString(QStringLiteral("HHmm")) + QLatin1Char('a') + CodigoDia(kDia)
                             + b.toString(QStringLiteral("HHmm")) + QStringLiteral(".avi");
        ts::test::AviContents c{.frames = minutos * 60 * kFps, .fps = kFps, .width = kWidth, .height = kHeight,
                                .mpeg4 = true, .sound = true, .soundRate = 48000, .channels = 2, .numbered = true,
                                .firstNumber = 10000 * i, .start = QDateTime(kDia, a)};
        const QString erro = ts::test::MakeAvi(pasta.path() + QLatin1Char('/') + nome, c);
        if (!erro.isEmpty()) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(nome), qPrintable(erro));
            return 1;
        }
        nomes.append(nome);
    }
    // The folder's names read cold at the first Play, as after a start of the machine (root only).
    sync();
    if (geteuid() == 0) {
        QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
        if (drop.open(QIODevice::WriteOnly))
            drop.write("2\n");
    }

    TfrmTocar frm;
    frm.editDiretorio->SetText(pasta.path());
    frm.show();
    if (!QTest::qWaitForWindowExposed(&frm))
        std::fprintf(stderr, "window not shown\n");
    frm.Calendario->setDate(kDia);
    Observador obs(frm);
    MainThreadProbe probe;
    const long rssStart = ResidentKb();

    // Play to the picture at 10:01 (minute 1 of the chain), the first time and then again.
    std::vector<double> play, busca, passos;
    double primeiro = -1, stallPlay = 0;
    const int alvoPlay = minutos > 1 ? 60 * kFps : 10000 + 0;
    for (int i = 0; i <= vezes; ++i) {
        frm.BStop->click();
        frm.LedHora->SetValue(10);
        frm.LedMinuto->SetValue(1);
        QTest::qWait(300);
        obs.Limpar();
        probe.Start();
        const qint64 t0 = obs.Agora();
        frm.BPlay->click();
        const int k = obs.Esperar(alvoPlay);
        stallPlay = qMax(stallPlay, probe.LongestMs());
        probe.Stop();
        if (k >= 0)
            (i == 0 ? primeiro : (play.push_back(0), play.back())) = (obs.Quadros()[size_t(k)].ns - t0) / 1e6;
    }
    const long rssAfterPlay = ResidentKb();

    // A click on the slider (press and release) to the picture at the clicked place.
    for (int i = 0; i < vezes; ++i) {
        QTest::qWait(300);
        frm.BPausePequeno->click();
        frm.BPausePequeno->click();
        ts::forms::TSlider *barra = frm.TBProgress;
        const int x = barra->ChannelLeft() + (barra->ChannelRight() - barra->ChannelLeft()) * (i + 1) / (vezes + 2);
        obs.Limpar();
        const qint64 t0 = obs.Agora();
        QTest::mousePress(barra, Qt::LeftButton, {}, QPoint(x, barra->height() / 2));
        const int alvo = barra->Position() + 10000 * 0;
        QTest::mouseRelease(barra, Qt::LeftButton, {}, QPoint(x, barra->height() / 2));
        const int k = obs.Esperar(alvo + (frm.PlayerVideo->FileName().endsWith(nomes.first()) ? 0 : 10000));
        if (k >= 0)
            busca.push_back((obs.Quadros()[size_t(k)].ns - t0) / 1e6);
    }

    // The chain: from near the end of each recording to the first picture of the next.
    frm.BStop->click();
    frm.LedHora->SetValue(10);
    frm.LedMinuto->SetValue(0);
    frm.BPlay->click();
    std::vector<long> rss;
    int ultimoNaoVisto = 0;
    for (int i = 0; i + 1 < cadeia; ++i) {
        QElapsedTimer espera;
        espera.start();
        while (espera.elapsed() < 10000 && !(frm.PlayerVideo->IsOpen() && frm.PlayerVideo->FileName().endsWith(nomes[i])))
            QTest::qWait(5);
        obs.Limpar();
        frm.PlayerVideo->SeekTime(frm.PlayerVideo->Duration100ns() - 10000000);
        const int k = obs.Esperar(10000 * (i + 1));
        if (k > 0) {
            int j = k - 1;
            while (j >= 0 && obs.Quadros()[size_t(j)].numero >= 10000 * (i + 1))
                --j;
            if (j >= 0) {
                if (obs.Quadros()[size_t(j)].numero != 10000 * i + minutos * 60 * kFps - 1)
                    ++ultimoNaoVisto;
                passos.push_back((obs.Quadros()[size_t(k)].ns - obs.Quadros()[size_t(j)].ns) / 1e6);
            }
        }
        rss.push_back(ResidentKb());
    }
    frm.BStop->click();

    std::printf("first Play to the picture at the minute    %7.1f ms (with the first listing)\n", primeiro);
    Imprimir("later", "Play to the picture at the minute", play);
    Imprimir("", "slider click to the picture there", busca);
    Imprimir("chain", "last picture to the next's first", passos);
    if (ultimoNaoVisto)
        std::printf("        (the last picture of a recording was not shown in %d steps; timed from the last one "
                    "shown)\n",
                    ultimoNaoVisto);
    std::printf("        (one picture lasts %.1f ms; sound: %s)\n", 1000.0 / kFps,
                QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("info")}) == 0 ? "pulseaudio, default sink"
                                                                                           : "no sound server");
    std::printf("resident memory: %ld MB at the window, %ld MB after the Plays, along the chain:", rssStart / 1024,
                rssAfterPlay / 1024);
    for (long r : rss)
        std::printf(" %ld", r / 1024);
    std::printf(" MB\n");
    std::printf("longest main-thread stall at Play (fast storage): %.1f ms\n", stallPlay);

    // The same recordings on storage that reads 256 KB/s.
    QTemporaryDir lento;
    ts::test::SlowStorage storage(lento.path());
    if (!storage.Ready()) {
        std::printf("slow storage: not measured (%s)\n", qPrintable(storage.Why()));
        return 0;
    }
    for (int i = 0; i < 2; ++i)
        QFile::copy(pasta.path() + QLatin1Char('/') + nomes[i], storage.Path(qPrintable(nomes[i])));
    if (!storage.Throttle(256 * 1024)) {
        std::printf("slow storage: cannot throttle\n");
        return 0;
    }
    frm.editDiretorio->SetText(storage.Path("").chopped(1));
    frm.LedHora->SetValue(10);
    frm.LedMinuto->SetValue(0);
    probe.Start();
    QElapsedTimer lentoRelogio;
    lentoRelogio.start();
    frm.BPlay->click();
    obs.Limpar();
    const bool lentoVisto = obs.Esperar(0) >= 0;
    const qint64 lentoPrimeiro = lentoRelogio.elapsed();
    const double lentoPlay = probe.LongestMs();
    probe.Stop();
    probe.Start();
    if (frm.PlayerVideo->IsOpen())
        frm.PlayerVideo->SeekTime(frm.PlayerVideo->Duration100ns() - 10000000);
    const int k = obs.Esperar(10000);
    const double lentoCadeia = probe.LongestMs();
    probe.Stop();
    frm.BStop->click();
    if (lentoVisto)
        std::printf("256 KB/s storage: Play to the first picture %lld ms\n", lentoPrimeiro);
    else
        std::printf("256 KB/s storage: Play showed no picture within 10 s\n");
    std::printf("256 KB/s storage: longest main-thread stall at Play %.1f ms, at the chain step %.1f ms%s\n", lentoPlay,
                lentoCadeia, k < 0 ? " (the next picture did not come within 10 s)" : "");
    return 0;
}
