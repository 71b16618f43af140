// Playback of the recording found: Play, the clock, the end of a file and the next recording,
// the slider (drag, keys and click-to-seek), Stop and the pause toggle.
#include "frmtocar.h"

#include "dialogs.h"

#include <QFileInfo>
#include <QMouseEvent>

#include <cmath>

namespace ts::player {

using namespace ts::forms;

namespace {

constexpr qint64 kUnidadesMinuto = 600000000;   // one minute in 100-ns units
constexpr qint64 kSegundosDia = 86400;

// A span in 100-ns units as whole seconds, each division dropping its remainder.
qint64 Segundos(qint64 unidades) { return unidades / 10000 / 1000; }

int SegundosDoDia(QTime t) { return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : 0; }

} // namespace

void TfrmTocar::MostrarMensagem(const QString &texto)
{
    MessageBox(this, texto, QStringLiteral("Tevra Sentrav Vídeo (Player)"), MB_ICONINFORMATION);
}

void TfrmTocar::SemOnChange(const std::function<void()> &fn)
{
    TBProgress->OnChange = nullptr;
    fn();
    TBProgress->OnChange = [this](QObject *s) { TBProgressChange(s); };
}

void TfrmTocar::DesligarDisplay()
{
    // The input goes: the display clears itself.
    if (DisplayVideo->AutoClear())
        DisplayVideo->Clear();
}

void TfrmTocar::AbrirGravacao(const QString &path, bool desde2)
{
    if (!desde2)
        DesligarDisplay();
    PlayerVideo->SetEnabled(false);
    PlayerVideo->Close();
    PlayerVideo->SetFileName(path);
    PlayerVideo->Open();
    PlayerVideo->SetEnabled(true);
    // The display's input is the sink the player was opened with: connected from here on.
    TBProgress->SetMaxValue(int(PlayerVideo->DurationFrames()));
}

void TfrmTocar::BPlayClick(QObject *)
{
    const QString pasta = editDiretorio->text();
    if (pasta.isEmpty() || !QFileInfo(pasta).isDir()) {
        MostrarMensagem(lblLocalArquivosVideoInexistente->Caption());
        return;
    }
    const int hora = LedHora->Value();
    const int minuto = LedMinuto->Value();
    Localizador.sDiretorio = pasta;
    if (!Localizador.LocalizarGravacao(Calendario->date(), hora, minuto)) {
        Localizador.bMeiaNoite = false;
        MostrarMensagem(lblArquivoVideoNaoEncontrado->Caption() + QStringLiteral("..."));
        return;
    }
    const bool diaAnterior = Localizador.bDiaAnterior;

    // Whatever happens while opening, the midnight-neighbour rule holds for this lookup only.
    Localizador.bMeiaNoite = false;
    AbrirGravacao(Localizador.CaminhoAtual());

    PlayerVideo->SetEnabled(true);
    TimerVideo->SetEnabled(true);
    bTocando = true;

    // The clock starts at the recording's start, so that it shows the chosen moment at the
    // chosen minute.
    const qint64 momento = hora * 3600 + minuto * 60;
    dtBaseContador = momento - (SegundosDoDia(Localizador.dtHoraProcurada) - SegundosDoDia(Localizador.dtInicioArquivo));

    qint64 m = hora * 60 + minuto
               - (Localizador.dtInicioArquivo.hour() * 60 + Localizador.dtInicioArquivo.minute());
    if (diaAnterior)
        m += 1440;
    // A recording taken by the 23:50 rule may start after the moment: it plays from its start.
    if (m < 0)
        m = 0;
    PlayerVideo->SeekTime(m * kUnidadesMinuto);
}

void TfrmTocar::PlayerVideoProgress(QObject *)
{
    const qint64 s = Segundos(PlayerVideo->Position100ns());
    iHora = int(s / 3600);
    iMinuto = int((s / 60) % 60);
    iSegundo = int(s % 60);
    const qint64 relogio = (((dtBaseContador + iHora * 3600 + iMinuto * 60 + iSegundo) % kSegundosDia) + kSegundosDia)
                           % kSegundosDia;
    Contador->SetText(QTime::fromMSecsSinceStartOfDay(int(relogio * 1000)).toString(QStringLiteral("HH:mm:ss")));
    if (!bPressionado) {
        SemOnChange([this]() {
            TBProgress->SetMaxValue(int(PlayerVideo->DurationFrames()));
            TBProgress->SetPosition(int(PlayerVideo->PositionFrames()));
        });
    }
}

void TfrmTocar::TimerVideoTimer(QObject *)
{
    if (!(PlayerVideo->PositionFrames() == PlayerVideo->DurationFrames() && bTocando))
        return;
    bTocando = false;
    TimerVideo->SetEnabled(false);

    const qint64 s = Segundos(PlayerVideo->Duration100ns());
    iHora = int(s / 3600);
    iMinuto = int((s / 60) % 60);
    iSegundo = int(s % 60);
    dtBaseContador += iHora * 3600 + iMinuto * 60 + iSegundo;

    // A recording that ran into the next day is followed by that day's recordings.
    if (Localizador.bDiaSeguinte)
        Calendario->setDate(Calendario->date().addDays(1));
    if (Localizador.LocalizarProxima(Calendario->date())) {
        DesligarDisplay();
        const QString caminho = Localizador.CaminhoAtual();
        if (caminho == PlayerVideo->FileName()) {
            BStopClick(BStop);
            return;
        }
        PlayerVideo->SetEnabled(false);
        AbrirGravacao(caminho, true);
        PlayerVideo->SetEnabled(true);
        bTocando = true;
        TimerVideo->SetEnabled(true);
        TBProgress->SetPosition(0);
    } else {
        BStopClick(BStop);
        TBProgress->SetPosition(0);
    }
}

void TfrmTocar::BStopClick(QObject *)
{
    SemOnChange([this]() { TBProgress->SetPosition(0); });
    PlayerVideo->SetEnabled(false);
    TimerVideo->SetEnabled(false);
    Contador->SetText(QStringLiteral("00:00:00"));
}

void TfrmTocar::BPausePequenoClick(QObject *)
{
    if (PlayerVideo->Paused())
        PlayerVideo->Resume();
    else
        PlayerVideo->Pause();
}

void TfrmTocar::TBProgressChange(QObject *) { PlayerVideo->SeekFrame(TBProgress->Position()); }

void TfrmTocar::TBProgressTrack(QObject *) {}

void TfrmTocar::TBProgressTrackEnd(QObject *)
{
    PlayerVideo->Pause();
    PlayerVideo->SeekFrame(TBProgress->Position());
    DisplayVideo->repaint();
    DisplayVideo->update();
    PlayerVideo->Resume();
}

bool TfrmTocar::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == TBProgress && m_filtroProgresso)
        ProgressoWndProc(e);
    return TForm::eventFilter(watched, e);
}

bool TfrmTocar::ProgressoWndProc(QEvent *e)
{
    if (e->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(e);
        if (me->button() != Qt::LeftButton)
            return false;
        if (PlayerVideo->Enabled() && !PlayerVideo->Paused()) {
            PlayerVideo->Pause();
            bPressionado = true;
        }
        // The thumb goes under the pointer.
        const int x = int(me->position().x()) - 4;
        const int l = TBProgress->ChannelLeft();
        const int r = TBProgress->ChannelRight();
        const int t = TBProgress->ThumbLength();
        const int w = r - l - t / 2;
        if (w <= 0)
            return false;
        const int xl = x > r ? w : (x < l ? 0 : x - l);
        const double pos = double(qint64(xl) * TBProgress->MaxValue()) / double(w);
        TBProgress->SetPosition(int(std::nearbyint(pos)));
    } else if (e->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(e);
        if (me->button() == Qt::LeftButton && bPressionado) {
            PlayerVideo->SeekFrame(TBProgress->Position());
            PlayerVideo->Resume();
            bPressionado = false;
        }
    }
    return false;
}

} // namespace ts::player
