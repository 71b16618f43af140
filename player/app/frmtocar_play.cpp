// Playback of the recording found: Play, the clock, the end of a file and the next recording,
// the slider (drag, keys and click-to-seek), Stop and the pause toggle.
#include "frmtocar.h"

#include "dialogs.h"
#include "playerlog.h"

#include <QFileInfo>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ts::player {

using namespace ts::forms;

namespace {

constexpr qint64 kUnidadesMinuto = 600000000;   // one minute in 100-ns units
// A recording plays at most the span its name records plus this: the name's minutes are cut, not
// rounded, and a header damaged so that the demuxer misreads the data could otherwise hold the
// chain up for as long as the misreading says.
constexpr qint64 kMargemGravacao = 2 * kUnidadesMinuto;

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
    // Along a chain the opening itself lets the ended file go: a stop here would call off the
    // next file, which may already be playing on from the last picture.
    if (!m_encadeando) {
        PlayerVideo->SetEnabled(false);
        PlayerVideo->Close();
    }
    PlayerVideo->SetFileName(path);
    // Opening goes on in the background; PlayerVideoOpened or PlayerVideoOpenFailed follows.
    PlayerVideo->Open();
    PlayerVideo->SetEnabled(true);
    // The display's input is the sink the player was opened with: connected from here on. A
    // shorter recording than the last pulls the thumb back: that move is no seek.
    SemOnChange([this]() { TBProgress->SetMaxValue(int(PlayerVideo->DurationFrames())); });
    m_limiteGravacao = LimiteGravacao(QFileInfo(path).fileName());
    qCInfo(lcPlayer).noquote() << (m_encadeando ? "chained to" : "playing") << path;
}

void TfrmTocar::BPlayClick(QObject *)
{
    const QString pasta = editDiretorio->Text();
    if (pasta.isEmpty()) {
        MostrarMensagem(lblLocalArquivosVideoInexistente->Caption());
        return;
    }
    // What the boxes show: the date, the hour and the minute.
    const QTime momento(LedHora->Value(), LedMinuto->Value());
    Localizador.sDiretorio = pasta;
    Localizador.dtHoraProcurada = momento;
    // The folder is listed and the files looked at on the finder's thread; what plays goes on
    // until the answer comes.
    m_pedidoPlay = Buscador->FindMoment(pasta, QDateTime(Calendario->date(), momento));
}

void TfrmTocar::BuscadorAnswered(const FindResult &result)
{
    if (result.request != 0 && result.request == m_pedidoPlay) {
        m_pedidoPlay = 0;
        RespostaPlay(result);
    } else if (result.request != 0 && result.request == m_pedidoProxima) {
        m_pedidoProxima = 0;
        RespostaProxima(result);
    }
    // Anything else answers a request since replaced (a later Play, a Stop).
}

QString TfrmTocar::TextoFalha(ts::media::FilePlayer::Failure kind, const QString &name) const
{
    using Failure = ts::media::FilePlayer::Failure;
    const TLabel *l = lblGravacaoDanificada;
    switch (kind) {
    case Failure::Unreadable:
        l = lblArquivoVideoSemPermissao;
        break;
    case Failure::NoPictures:
        l = lblGravacaoSemImagem;
        break;
    case Failure::TimedOut:
        l = lblGravacaoNaoResponde;
        break;
    case Failure::Missing:
    case Failure::NotRegular:
        l = lblArquivoVideoNaoEncontrado;
        break;
    case Failure::None:
    case Failure::Damaged:
        break;
    }
    return l->Caption() + QLatin1Char(' ') + name;
}

namespace {

ts::media::FilePlayer::Failure FalhaDoExame(FileCheck::Kind k)
{
    using Failure = ts::media::FilePlayer::Failure;
    switch (k) {
    case FileCheck::Unreadable:
        return Failure::Unreadable;
    case FileCheck::Damaged:
        return Failure::Damaged;
    case FileCheck::NotRecording:
        return Failure::NotRegular;
    case FileCheck::Missing:
    case FileCheck::Playable:
        break;
    }
    return Failure::Missing;
}

} // namespace

void TfrmTocar::Passados(const FindResult &result)
{
    QString aviso;
    for (const PassedOver &p : result.passedOver) {
        qCWarning(lcPlayer).noquote() << "passed over" << p.name << ":" << p.detail;
        // A folder or device that merely carries a recording's name is nothing to tell the operator.
        if (p.kind == FileCheck::Unreadable || p.kind == FileCheck::Damaged)
            aviso = TextoFalha(FalhaDoExame(p.kind), p.name);
    }
    if (!aviso.isEmpty())
        MostrarAviso(aviso);
}

void TfrmTocar::RespostaPlay(const FindResult &result)
{
    switch (result.outcome) {
    case FindResult::NoFolder:
        qCWarning(lcPlayer).noquote() << "recording folder not found:" << Localizador.sDiretorio;
        MostrarMensagem(lblLocalArquivosVideoInexistente->Caption());
        return;
    case FindResult::FolderUnreadable:
        qCWarning(lcPlayer).noquote() << "no permission to list the recording folder" << Localizador.sDiretorio;
        MostrarMensagem(lblLocalArquivosVideoSemPermissao->Caption());
        return;
    case FindResult::NotFound: {
        Localizador.bMeiaNoite = false;
        const bool aviso = std::any_of(result.passedOver.begin(), result.passedOver.end(), [](const PassedOver &p) {
            return p.kind == FileCheck::Unreadable || p.kind == FileCheck::Damaged;
        });
        if (!aviso) {
            qCInfo(lcPlayer).noquote() << "no recording holds" << Localizador.dtHoraProcurada.toString()
                                       << "in" << Localizador.sDiretorio;
            MostrarMensagem(lblArquivoVideoNaoEncontrado->Caption() + QStringLiteral("..."));
            return;
        }
        // Recordings hold the moment, but none can be played: told, and nothing plays.
        Passados(result);
        PlayerVideo->Close();
        bTocando = false;
        DesligarDisplay();
        BStopClick(BStop);
        return;
    }
    case FindResult::Found:
        break;
    }
    Aviso->hide();
    Passados(result);
    // Whatever happens while opening, the midnight-neighbour rule holds for this lookup only.
    Localizador.bMeiaNoite = false;
    m_pasta = Localizador.sDiretorio;
    m_reservas = result.candidates;
    const Candidate primeiro = m_reservas.takeFirst();
    TocarCandidato(primeiro, false);
}

void TfrmTocar::TocarCandidato(const Candidate &c, bool chained)
{
    m_atual = c;
    m_proxima.reset();
    m_proximaConhecida = false;
    m_pedidoProxima = 0;
    m_esperandoProxima = false;
    Localizador.sArquivoAtual = c.name;
    Localizador.dtInicioArquivo = HoraInicioNome(c.name);
    Localizador.dtFimArquivo = HoraFimNome(c.name);

    m_encadeando = chained;
    AbrirGravacao(c.path, !chained);
    PlayerVideo->SetEnabled(true);
    bTocando = true;
    TimerVideo->SetEnabled(true);
    // The clock follows the picture: the time of the recording's first picture plus the position.
    dtBaseContador = c.start;
    SemOnChange([this]() { TBProgress->SetPosition(0); });
    if (c.offsetMs > 0)
        PlayerVideo->SeekTime(c.offsetMs < std::numeric_limits<qint64>::max() / 10000 ? c.offsetMs * 10000
                                                                                     : std::numeric_limits<qint64>::max());
    PlayerVideoProgress(PlayerVideo);
}

void TfrmTocar::PlayerVideoOpened(QObject *)
{
    SemOnChange([this]() { TBProgress->SetMaxValue(int(PlayerVideo->DurationFrames())); });
    PrepararProxima();
}

void TfrmTocar::PlayerVideoOpenFailed(QObject *, const QString &) { GravacaoNaoToca(PlayerVideo->LastFailure()); }

void TfrmTocar::GravacaoNaoToca(ts::media::FilePlayer::Failure kind)
{
    // The player has logged why.
    MostrarAviso(TextoFalha(kind, m_atual.name));
    PlayerVideo->Close();
    if (!bTocando)
        return;
    if (m_encadeando) {
        // Nothing of it plays: the chain goes on after it.
        bTocando = false;
        TimerVideo->SetEnabled(false);
        Encadear();
        return;
    }
    if (!m_reservas.isEmpty()) {
        // Play: the next recording that holds the moment.
        TocarCandidato(m_reservas.takeFirst(), false);
        return;
    }
    // Play asked for it: nothing plays.
    bTocando = false;
    DesligarDisplay();
    BStopClick(BStop);
}

void TfrmTocar::PlayerVideoProgress(QObject *)
{
    // The moment of the picture shown: the start of the picture the position falls in, to the
    // millisecond, so that with a first picture known to the millisecond the clock tells the
    // second the picture was taken in (with a start to the second only, as the whole seconds).
    const double taxa = PlayerVideo->FrameRate();
    const double msQuadro = taxa > 0 ? double(PlayerVideo->PositionFrames()) * 1000.0 / taxa
                                     : double(PlayerVideo->Position100ns()) / 10000.0;
    const qint64 ms = msQuadro < 9.2e15 ? qint64(std::floor(std::max(0.0, msQuadro) + 1e-6)) : qint64(9.2e15);
    const qint64 s = ms / 1000;
    iHora = int(std::min<qint64>(s / 3600, std::numeric_limits<int>::max()));
    iMinuto = int((s / 60) % 60);
    iSegundo = int(s % 60);
    if (dtBaseContador.isValid()) {
        const QDateTime relogio = dtBaseContador.addMSecs(ms);
        Contador->SetText(relogio.time().toString(QStringLiteral("HH:mm:ss")));
        // The date box shows the picture's date (the next day once the picture passes midnight).
        if (bTocando && relogio.date() != Calendario->date())
            Calendario->setDate(relogio.date());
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
    if (m_proximaConhecida && m_proxima) {
        const Candidate proxima = *m_proxima;
        // What was passed over on the way is told as the chain passes it.
        Passados(m_proximaResposta);
        TocarCandidato(proxima, true);
        return;
    }
    // Not known yet, or nothing followed when it was asked: asked (again) now, as recording may
    // have gone on meanwhile.
    m_esperandoProxima = true;
    m_pedidoProxima = Buscador->FindNext(m_pasta, m_atual.name);
}

void TfrmTocar::RespostaProxima(const FindResult &result)
{
    const bool achou = result.outcome == FindResult::Found;
    if (!m_esperandoProxima) {
        // Ahead of the end: opened now, taken over at the end.
        m_proximaConhecida = true;
        m_proximaResposta = result;
        if (achou)
            m_proxima = result.candidates.first();
        PlayerVideo->Prepare(achou ? result.candidates.first().path : QString());
        return;
    }
    m_esperandoProxima = false;
    Passados(result);
    if (!achou) {
        qCInfo(lcPlayer) << "no recording follows: stopped";
        DesligarDisplay();
        BStopClick(BStop);
        TBProgress->SetPosition(0);
        return;
    }
    TocarCandidato(result.candidates.first(), true);
}

void TfrmTocar::PrepararProxima()
{
    if (!bTocando || m_proximaConhecida || m_pedidoProxima != 0)
        return;
    m_pedidoProxima = Buscador->FindNext(m_pasta, m_atual.name);
}

void TfrmTocar::BStopClick(QObject *)
{
    m_pedidoPlay = 0;
    m_pedidoProxima = 0;
    m_esperandoProxima = false;
    m_reservas.clear();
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
