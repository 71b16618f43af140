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

constexpr qint64 kUnitsPerMinute = 600000000;   // one minute in 100-ns units
// A recording plays at most the span its name records plus this: the name's minutes are cut, not
// rounded, and a header damaged so that the demuxer misreads the data could otherwise hold the
// chain up for as long as the misreading says.
constexpr qint64 kRecordingMargin = 2 * kUnitsPerMinute;

// How long the recording named may play, in 100-ns units; 0 when its name gives no span.
qint64 RecordingLimit(const QString &itemName)
{
    const QDateTime startsAt = RecordingStart(itemName);
    const QDateTime endsAt = RecordingEnd(itemName);
    if (!startsAt.isValid() || !endsAt.isValid() || endsAt < startsAt)
        return 0;
    return startsAt.secsTo(endsAt) * 10000000 + kRecordingMargin;
}

} // namespace

void TfrmTocar::ShowMessageText(const QString &text)
{
    MessageBox(this, text, QStringLiteral("Tevra Sentrav Vídeo (Player)"), MB_ICONINFORMATION);
}

void TfrmTocar::ShowNotice(const QString &text)
{
    Aviso->SetCaption(text);
    Aviso->setGeometry(0, DisplayVideo->height() - 22, DisplayVideo->width(), 22);
    Aviso->show();
    Aviso->raise();
    m_noticeTimer.start();
}

void TfrmTocar::WithoutOnChange(const std::function<void()> &fn)
{
    TBProgress->OnChange = nullptr;
    fn();
    TBProgress->OnChange = [this](QObject *s) { TBProgressChange(s); };
}

void TfrmTocar::SwitchOffDisplay()
{
    // The input goes: the display clears itself.
    if (DisplayVideo->AutoClear())
        DisplayVideo->Clear();
}

void TfrmTocar::OpenRecording(const QString &path, bool clearDisplay)
{
    if (clearDisplay)
        SwitchOffDisplay();
    // Along a chain the opening itself lets the ended file go: a stop here would call off the
    // next file, which may already be playing on from the last picture.
    if (!m_chaining) {
        PlayerVideo->SetEnabled(false);
        PlayerVideo->Close();
    }
    PlayerVideo->SetFileName(path);
    // Opening goes on in the background; PlayerVideoOpened or PlayerVideoOpenFailed follows.
    PlayerVideo->Open();
    PlayerVideo->SetEnabled(true);
    // The display's input is the sink the player was opened with: connected from here on. A
    // shorter recording than the last pulls the thumb back: that move is no seek.
    WithoutOnChange([this]() { TBProgress->SetMaxValue(int(PlayerVideo->DurationFrames())); });
    m_recordingLimit = RecordingLimit(QFileInfo(path).fileName());
    qCInfo(lcPlayer).noquote() << (m_chaining ? "chained to" : "playing") << path;
}

void TfrmTocar::BPlayClick(QObject *)
{
    const QString dirPath = editDiretorio->Text();
    if (dirPath.isEmpty()) {
        ShowMessageText(lblLocalArquivosVideoInexistente->Caption());
        return;
    }
    // What the boxes show: the date, the hour and the minute.
    const QTime moment(LedHora->Value(), LedMinuto->Value());
    Localizador.sFolder = dirPath;
    Localizador.dtHoraProcurada = moment;
    // The folder is listed and the files looked at on the finder's thread; what plays goes on
    // until the answer comes.
    m_playRequest = Buscador->FindMoment(dirPath, QDateTime(Calendario->date(), moment));
}

void TfrmTocar::BuscadorAnswered(const FindResult &result)
{
    if (result.request != 0 && result.request == m_playRequest) {
        m_playRequest = 0;
        PlayAnswer(result);
    } else if (result.request != 0 && result.request == m_nextRequest) {
        m_nextRequest = 0;
        NextAnswer(result);
    }
    // Anything else answers a request since replaced (a later Play, a Stop).
}

QString TfrmTocar::FailureText(ts::media::FilePlayer::Failure kind, const QString &name) const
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

ts::media::FilePlayer::Failure CheckFailure(FileCheck::Kind k)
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

void TfrmTocar::LogPassedOver(const FindResult &result)
{
    QString notice;
    for (const PassedOver &p : result.passedOver) {
        qCWarning(lcPlayer).noquote() << "passed over" << p.name << ":" << p.detail;
        // A folder or device that merely carries a recording's name is nothing to tell the operator.
        if (p.kind == FileCheck::Unreadable || p.kind == FileCheck::Damaged)
            notice = FailureText(CheckFailure(p.kind), p.name);
    }
    if (!notice.isEmpty())
        ShowNotice(notice);
}

void TfrmTocar::PlayAnswer(const FindResult &result)
{
    switch (result.outcome) {
    case FindResult::NoFolder:
        qCWarning(lcPlayer).noquote() << "recording folder not found:" << Localizador.sFolder;
        ShowMessageText(lblLocalArquivosVideoInexistente->Caption());
        return;
    case FindResult::FolderUnreadable:
        qCWarning(lcPlayer).noquote() << "no permission to list the recording folder" << Localizador.sFolder;
        ShowMessageText(lblLocalArquivosVideoSemPermissao->Caption());
        return;
    case FindResult::NotFound: {
        Localizador.bMeiaNoite = false;
        const bool notice = std::any_of(result.passedOver.begin(), result.passedOver.end(), [](const PassedOver &p) {
            return p.kind == FileCheck::Unreadable || p.kind == FileCheck::Damaged;
        });
        if (!notice) {
            qCInfo(lcPlayer).noquote() << "no recording holds" << Localizador.dtHoraProcurada.toString()
                                       << "in" << Localizador.sFolder;
            ShowMessageText(lblArquivoVideoNaoEncontrado->Caption() + QStringLiteral("..."));
            return;
        }
        // Recordings hold the moment, but none can be played: told, and nothing plays.
        LogPassedOver(result);
        PlayerVideo->Close();
        bTocando = false;
        SwitchOffDisplay();
        BStopClick(BStop);
        return;
    }
    case FindResult::Found:
        break;
    }
    Aviso->hide();
    LogPassedOver(result);
    // Whatever happens while opening, the midnight-neighbour rule holds for this lookup only.
    Localizador.bMeiaNoite = false;
    m_folder = Localizador.sFolder;
    m_alternatives = result.candidates;
    const Candidate firstOne = m_alternatives.takeFirst();
    PlayCandidate(firstOne, false);
}

void TfrmTocar::PlayCandidate(const Candidate &c, bool chained)
{
    m_current = c;
    m_next.reset();
    m_nextKnown = false;
    m_nextRequest = 0;
    m_awaitingNext = false;
    Localizador.sArquivoAtual = c.name;
    Localizador.dtInicioArquivo = NameStartTime(c.name);
    Localizador.dtFimArquivo = NameEndTime(c.name);

    m_chaining = chained;
    OpenRecording(c.path, !chained);
    PlayerVideo->SetEnabled(true);
    bTocando = true;
    TimerVideo->SetEnabled(true);
    // The clock follows the picture: the time of the recording's first picture plus the position.
    dtBaseContador = c.start;
    WithoutOnChange([this]() { TBProgress->SetPosition(0); });
    if (c.offsetMs > 0)
        PlayerVideo->SeekTime(c.offsetMs < std::numeric_limits<qint64>::max() / 10000 ? c.offsetMs * 10000
                                                                                     : std::numeric_limits<qint64>::max());
    PlayerVideoProgress(PlayerVideo);
}

void TfrmTocar::PlayerVideoOpened(QObject *)
{
    WithoutOnChange([this]() { TBProgress->SetMaxValue(int(PlayerVideo->DurationFrames())); });
    PrepareNext();
}

void TfrmTocar::PlayerVideoOpenFailed(QObject *, const QString &) { RecordingWontPlay(PlayerVideo->LastFailure()); }

void TfrmTocar::RecordingWontPlay(ts::media::FilePlayer::Failure kind)
{
    // The player has logged why.
    ShowNotice(FailureText(kind, m_current.name));
    PlayerVideo->Close();
    if (!bTocando)
        return;
    if (m_chaining) {
        // Nothing of it plays: the chain goes on after it.
        bTocando = false;
        TimerVideo->SetEnabled(false);
        ChainNext();
        return;
    }
    if (!m_alternatives.isEmpty()) {
        // Play: the next recording that holds the moment.
        PlayCandidate(m_alternatives.takeFirst(), false);
        return;
    }
    // Play asked for it: nothing plays.
    bTocando = false;
    SwitchOffDisplay();
    BStopClick(BStop);
}

void TfrmTocar::PlayerVideoProgress(QObject *)
{
    // The moment of the picture shown: the start of the picture the position falls in, to the
    // millisecond, so that with a first picture known to the millisecond the clock tells the
    // second the picture was taken in (with a start to the second only, as the whole seconds).
    const double taxa = PlayerVideo->FrameRate();
    const double msPerFrame = taxa > 0 ? double(PlayerVideo->PositionFrames()) * 1000.0 / taxa
                                     : double(PlayerVideo->Position100ns()) / 10000.0;
    const qint64 ms = msPerFrame < 9.2e15 ? qint64(std::floor(std::max(0.0, msPerFrame) + 1e-6)) : qint64(9.2e15);
    const qint64 s = ms / 1000;
    iHora = int(std::min<qint64>(s / 3600, std::numeric_limits<int>::max()));
    iMinuto = int((s / 60) % 60);
    iSegundo = int(s % 60);
    if (dtBaseContador.isValid()) {
        const QDateTime clock = dtBaseContador.addMSecs(ms);
        Contador->SetText(clock.time().toString(QStringLiteral("HH:mm:ss")));
        // The date box shows the picture's date (the next day once the picture passes midnight).
        if (bTocando && clock.date() != Calendario->date())
            Calendario->setDate(clock.date());
    }
    if (!bPressionado) {
        WithoutOnChange([this]() {
            TBProgress->SetMaxValue(int(PlayerVideo->DurationFrames()));
            TBProgress->SetPosition(int(PlayerVideo->PositionFrames()));
        });
    }
}

void TfrmTocar::TimerVideoTimer(QObject *)
{
    if (!bTocando || !PlayerVideo->IsOpen())
        return;
    const bool atEnd = PlayerVideo->PositionFrames() == PlayerVideo->DurationFrames();
    const bool beyondName = m_recordingLimit > 0 && PlayerVideo->Position100ns() > m_recordingLimit;
    if (!atEnd && !beyondName)
        return;
    if (beyondName && !atEnd)
        qCWarning(lcPlayer).noquote() << PlayerVideo->FileName() << "plays beyond the span of its name: ended";
    bTocando = false;
    TimerVideo->SetEnabled(false);
    ChainNext();
}

void TfrmTocar::ChainNext()
{
    if (m_nextKnown && m_next) {
        const Candidate next = *m_next;
        // What was passed over on the way is told as the chain passes it.
        LogPassedOver(m_nextAnswer);
        PlayCandidate(next, true);
        return;
    }
    // Not known yet, or nothing followed when it was asked: asked (again) now, as recording may
    // have gone on meanwhile.
    m_awaitingNext = true;
    m_nextRequest = Buscador->FindNext(m_folder, m_current.name);
}

void TfrmTocar::NextAnswer(const FindResult &result)
{
    const bool found = result.outcome == FindResult::Found;
    if (!m_awaitingNext) {
        // Ahead of the end: opened now, taken over at the end.
        m_nextKnown = true;
        m_nextAnswer = result;
        if (found)
            m_next = result.candidates.first();
        PlayerVideo->Prepare(found ? result.candidates.first().path : QString());
        return;
    }
    m_awaitingNext = false;
    LogPassedOver(result);
    if (!found) {
        qCInfo(lcPlayer) << "no recording follows: stopped";
        SwitchOffDisplay();
        BStopClick(BStop);
        TBProgress->SetPosition(0);
        return;
    }
    PlayCandidate(result.candidates.first(), true);
}

void TfrmTocar::PrepareNext()
{
    if (!bTocando || m_nextKnown || m_nextRequest != 0)
        return;
    m_nextRequest = Buscador->FindNext(m_folder, m_current.name);
}

void TfrmTocar::BStopClick(QObject *)
{
    m_playRequest = 0;
    m_nextRequest = 0;
    m_awaitingNext = false;
    m_alternatives.clear();
    WithoutOnChange([this]() { TBProgress->SetPosition(0); });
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
    if (watched == TBProgress && m_progressFilter)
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
