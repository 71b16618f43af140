// Playback of the recording found: Play, the clock, the end of a file and the next recording,
// the slider (drag, keys and click-to-seek), Stop and the pause toggle.
#include "frmtocar.h"

#include "dialogs.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMouseEvent>

#include <cmath>

namespace ts::player {

using namespace ts::forms;

Q_LOGGING_CATEGORY(lcPlayer, "ts.player")

namespace {

constexpr qint64 kUnidadesMinuto = 600000000;   // one minute in 100-ns units
// A recording plays at most the span its name records plus this: the name's minutes are cut, not
// rounded, and a header damaged so that the demuxer misreads the data could otherwise hold the
// chain up for as long as the misreading says.
constexpr qint64 kMargemGravacao = 2 * kUnidadesMinuto;

// A span in 100-ns units as whole seconds, each division dropping its remainder.
qint64 Segundos(qint64 unidades) { return unidades / 10000 / 1000; }

// How long the recording named may play, in 100-ns units; 0 when its name gives no span.
qint64 LimiteGravacao(const QString &nome)
{
    const QDateTime inicio = InicioGravacao(nome);
    const QDateTime fim = FimGravacao(nome);
    if (!inicio.isValid() || !fim.isValid() || fim < inicio)
        return 0;
    return inicio.secsTo(fim) * 10000000 + kMargemGravacao;
}

} // namespace

void TfrmTocar::MostrarMensagem(const QString &texto)
{
    MessageBox(this, texto, QStringLiteral("Tevra Sentrav Vídeo (Player)"), MB_ICONINFORMATION);
}

void TfrmTocar::MostrarAviso(const QString &texto)
{
    Aviso->SetCaption(texto);
    Aviso->setGeometry(0, DisplayVideo->height() - 22, DisplayVideo->width(), 22);
    Aviso->show();
    Aviso->raise();
    m_tempoAviso.start();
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

void TfrmTocar::AbrirGravacao(const QString &path, bool clearDisplay)
{
    if (clearDisplay)
        DesligarDisplay();
    PlayerVideo->SetEnabled(false);
    PlayerVideo->Close();
    PlayerVideo->SetFileName(path);
    // Opening goes on in the background; PlayerVideoOpened or PlayerVideoOpenFailed follows.
    PlayerVideo->Open();
    PlayerVideo->SetEnabled(true);
    // The display's input is the sink the player was opened with: connected from here on.
    TBProgress->SetMaxValue(int(PlayerVideo->DurationFrames()));
    m_limiteGravacao = LimiteGravacao(QFileInfo(path).fileName());
    qCInfo(lcPlayer).noquote() << (m_encadeando ? "chained to" : "playing") << path;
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
    Aviso->hide();

    // Whatever happens while opening, the midnight-neighbour rule holds for this lookup only.
    Localizador.bMeiaNoite = false;
    m_encadeando = false;
    AbrirGravacao(Localizador.CaminhoAtual());

    PlayerVideo->SetEnabled(true);
    TimerVideo->SetEnabled(true);
    bTocando = true;

    // The clock starts at the recording's start, so that it shows the chosen moment at the
    // chosen minute.
    dtBaseContador = InicioGravacao(Localizador.sArquivoAtual);

    qint64 m = hora * 60 + minuto
               - (Localizador.dtInicioArquivo.hour() * 60 + Localizador.dtInicioArquivo.minute());
    if (diaAnterior)
        m += 1440;
    // A recording taken by the 23:50 rule may start after the moment: it plays from its start.
    if (m < 0)
        m = 0;
    PlayerVideo->SeekTime(m * kUnidadesMinuto);
    PlayerVideoProgress(PlayerVideo);
}

void TfrmTocar::PlayerVideoOpened(QObject *)
{
    TBProgress->SetMaxValue(int(PlayerVideo->DurationFrames()));
    PrepararProxima();
}

void TfrmTocar::PlayerVideoOpenFailed(QObject *, const QString &reason) { GravacaoDanificada(reason); }

void TfrmTocar::GravacaoDanificada(const QString &reason)
{
    qCWarning(lcPlayer).noquote() << "passing over a damaged recording:" << reason;
    MostrarAviso(lblGravacaoDanificada->Caption() + QLatin1Char(' ') + QFileInfo(PlayerVideo->FileName()).fileName());
    PlayerVideo->Close();
    if (m_encadeando && bTocando) {
        // Nothing of it plays: the chain goes on from its end as the name records it.
        bTocando = false;
        TimerVideo->SetEnabled(false);
        Encadear();
        return;
    }
    // Play asked for it: nothing plays.
    bTocando = false;
    DesligarDisplay();
    BStopClick(BStop);
}

void TfrmTocar::PlayerVideoProgress(QObject *)
{
    const qint64 s = Segundos(PlayerVideo->Position100ns());
    iHora = int(s / 3600);
    iMinuto = int((s / 60) % 60);
    iSegundo = int(s % 60);
    if (dtBaseContador.isValid()) {
        const QDateTime relogio = dtBaseContador.addSecs(iHora * 3600 + iMinuto * 60 + iSegundo);
        Contador->SetText(relogio.time().toString(QStringLiteral("HH:mm:ss")));
    }
    if (!bPressionado) {
        SemOnChange([this]() {
            TBProgress->SetMaxValue(int(PlayerVideo->DurationFrames()));
            TBProgress->SetPosition(int(PlayerVideo->PositionFrames()));
        });
    }
}

void TfrmTocar::TimerVideoTimer(QObject *)
{
    if (!bTocando || !PlayerVideo->IsOpen())
        return;
    const bool noFim = PlayerVideo->PositionFrames() == PlayerVideo->DurationFrames();
    const bool alemDoNome = m_limiteGravacao > 0 && PlayerVideo->Position100ns() > m_limiteGravacao;
    if (!noFim && !alemDoNome)
        return;
    if (alemDoNome && !noFim)
        qCWarning(lcPlayer).noquote() << PlayerVideo->FileName() << "plays beyond the span of its name: ended";
    bTocando = false;
    TimerVideo->SetEnabled(false);
    Encadear();
}

void TfrmTocar::Encadear()
{
    // A recording that ran into the next day is followed by that day's recordings.
    if (Localizador.bDiaSeguinte)
        Calendario->setDate(Calendario->date().addDays(1));
    if (!Localizador.LocalizarProxima(Calendario->date())) {
        qCInfo(lcPlayer) << "no recording follows: stopped";
        DesligarDisplay();
        BStopClick(BStop);
        TBProgress->SetPosition(0);
        return;
    }
    const QString caminho = Localizador.CaminhoAtual();
    if (caminho == PlayerVideo->FileName()) {
        DesligarDisplay();
        BStopClick(BStop);
        return;
    }
    // The last picture stays until the first of the next recording replaces it.
    m_encadeando = true;
    AbrirGravacao(caminho, false);
    PlayerVideo->SetEnabled(true);
    bTocando = true;
    TimerVideo->SetEnabled(true);
    // The clock follows the picture: the next recording's start as its name records it.
    dtBaseContador = InicioGravacao(Localizador.sArquivoAtual);
    TBProgress->SetPosition(0);
    PlayerVideoProgress(PlayerVideo);
}

void TfrmTocar::PrepararProxima()
{
    if (!bTocando)
        return;
    TLocalizador proxima = Localizador;
    QDate dia = Calendario->date();
    if (proxima.bDiaSeguinte)
        dia = dia.addDays(1);
    const bool achou = proxima.LocalizarProxima(dia);
    PlayerVideo->Prepare(achou && proxima.CaminhoAtual() != PlayerVideo->FileName() ? proxima.CaminhoAtual()
                                                                                    : QString());
}

void TfrmTocar::BStopClick(QObject *)
{
    SemOnChange([this]() { TBProgress->SetPosition(0); });
    PlayerVideo->SetEnabled(false);
    PlayerVideo->Prepare(QString());
    TimerVideo->SetEnabled(false);
    bTocando = false;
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
