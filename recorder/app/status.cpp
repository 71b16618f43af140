// The status panel: elapsed recording time with its days counter, and the used and free space
// of the recording folder's file system.
#include "frmgravavideo.h"

#include "application.h"
#include "status.h"

#include "U_Funcoes.h"
#include "sysutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <climits>

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using namespace ts::forms;

QString TextoTempo(milliseconds span)
{
    const qint64 s = qMax<qint64>(0, span.count() / 1000) % 86400;
    return QString::asprintf("%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
}

TEspacoDisco CalcularEspacoDisco(std::uint64_t totalBytes, std::uint64_t freeBytes)
{
    constexpr std::uint64_t mega = 1024 * 1024;
    const std::uint64_t total = qMin<std::uint64_t>(totalBytes / mega, INT_MAX);
    const std::uint64_t livre = qMin(freeBytes / mega, total);
    TEspacoDisco r;
    r.iEspacoTotal = int(total);
    r.iEspacoLivre = int(livre);
    r.iEspacoOcupado = int(total - livre);
    if (total > 0) {
        // used / total x 100 in whole numbers, so that 12.5 and 37.5 are exact halves.
        const std::uint64_t n = std::uint64_t(r.iEspacoOcupado) * 100;
        std::uint64_t q = n / total;
        const std::uint64_t resto2 = (n % total) * 2;
        if (resto2 > total || (resto2 == total && (q & 1)))
            ++q;
        r.iPercentual = int(q);
    }
    return r;
}

bool LerEspacoDisco(const QString &folder, std::uint64_t &totalBytes, std::uint64_t &freeBytes)
{
    totalBytes = freeBytes = 0;
    QString caminho = QFileInfo(folder).absoluteFilePath();
    for (;;) {
        struct statvfs sv;
        if (statvfs(QFile::encodeName(caminho).constData(), &sv) == 0) {
            totalBytes = std::uint64_t(sv.f_blocks) * sv.f_frsize;
            freeBytes = std::uint64_t(sv.f_bavail) * sv.f_frsize;
            return true;
        }
        // A folder not (yet) there lies on the file system of its nearest existing parent.
        const QString pai = QFileInfo(caminho).absolutePath();
        if ((errno != ENOENT && errno != ENOTDIR) || pai == caminho)
            return false;
        caminho = pai;
    }
}

namespace {
// A caption of the status rows: its width follows its text, in whatever language.
TLabel *rotulo(QWidget *painel, const char *nome, const QString &texto)
{
    auto *l = Make<TLabel>(painel, nome);
    QFont f = l->font();
    f.setPixelSize(11);
    l->setFont(f);
    l->SetColors(QColor(225, 225, 225));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->resize(0, 16);
    l->SetCaption(texto);
    l->SetAutoSize(true);
    return l;
}

// LED displays share one dot pitch so that their characters are all of one size.
constexpr qreal kPasso = 1.8;

TLedDisplay *led(QWidget *painel, const char *nome, int caracteres, const QString &texto)
{
    auto *d = Make<TLedDisplay>(painel, nome);
    d->SetCharacters(caracteres);
    d->SetText(texto);
    d->resize(int(std::ceil((caracteres * 6 - 1) * kPasso)) + 4, 16);
    return d;
}

int direita(const QWidget *w, int espaco) { return w->geometry().right() + 1 + espaco; }
} // namespace

void TfrmGravaVideo::CreateStatusPanel()
{
    LDuracao = rotulo(PDisplay, "LDuracao", QStringLiteral("Duração:"));
    LDias = led(PDisplay, "LDias", 2, QStringLiteral("00"));
    Label4 = rotulo(PDisplay, "Label4", QStringLiteral("dias e"));
    LTempo = led(PDisplay, "LTempo", 8, QStringLiteral("00:00:00"));
    Label5 = rotulo(PDisplay, "Label5", QStringLiteral("horas"));

    LEspaco = rotulo(PDisplay, "LEspaco", QStringLiteral("Espaço ocupado:"));
    LOcupado = led(PDisplay, "LOcupado", 17, QStringLiteral("0 MB"));
    LEspacoOcupado = rotulo(PDisplay, "LEspacoOcupado", QStringLiteral("Espaço livre:"));
    LLivre = led(PDisplay, "LLivre", 17, QStringLiteral("0 MB"));

    BarraProgressoEspaco = Make<TProgressBar>(PDisplay, "BarraProgressoEspaco");
    BarraProgressoEspaco->SetStartColor(Qt::red);
    BarraProgressoEspaco->SetText(QStringLiteral("Espaço ocupado"));
    {
        QFont f = BarraProgressoEspaco->font();
        f.setPixelSize(11);
        BarraProgressoEspaco->setFont(f);
    }
    LayOutStatusPanel();
    // A caption that changes width (a translation) moves the displays beside it.
    for (TLabel *l : {LDuracao, Label4, Label5, LEspaco, LEspacoOcupado})
        ConnectGuarded(l, &TLabel::AutoSized, this, [this]() { LayOutStatusPanel(); });

    lblEspacoOcupado = MakeMessageLabel(this, "lblEspacoOcupado", QStringLiteral("Espaço ocupado"));

    ConnectGuarded(TimerAtualizaInformacao, &QTimer::timeout, this, [this]() { TimerAtualizaInformacaoTimer(); });
    ConnectGuarded(TimerMataArquivos, &QTimer::timeout, this, [this]() { TimerMataArquivosTimer(); });
}

void TfrmGravaVideo::LayOutStatusPanel()
{
    // Two rows above the device line: elapsed time and the space bar, then used and free space,
    // each caption followed by its display. The bar and the free-space caption below it start
    // right of both the elapsed-time row and the used-space display.
    const int y1 = 4, y2 = 24;
    LDuracao->move(8, y1);
    LDias->move(direita(LDuracao, 6), y1);
    Label4->move(direita(LDias, 6), y1);
    LTempo->move(direita(Label4, 6), y1);
    Label5->move(direita(LTempo, 6), y1);

    LEspaco->move(8, y2);
    LOcupado->move(direita(LEspaco, 6), y2);
    LEspacoOcupado->move(std::max(direita(LOcupado, 18), direita(Label5, 18)), y2);
    LLivre->move(direita(LEspacoOcupado, 6), y2);

    const int barraX = LEspacoOcupado->x();
    BarraProgressoEspaco->setGeometry(barraX, y1, LLivre->geometry().right() + 1 - barraX, 16);
}

void TfrmGravaVideo::TimerAtualizaInformacaoTimer()
{
    constexpr milliseconds umDia = 24h;
    const QDateTime agora = ts::Now();

    // The 23:59:59 sweep is armed again on any later day.
    if (bVarreduraFeita && m_diaVarredura.isValid() && agora.date() != m_diaVarredura)
        bVarreduraFeita = false;

    if (bGravando) {
        const QTime hora = agora.time();
        qint64 ms = dtInicioSegmento.msecsTo(hora);
        if (ms < 0)
            ms += umDia.count(); // midnight has passed since the file began
        dtTempoSegmento = milliseconds(ms);
        const milliseconds decorrido = dtTempoAcumulado + dtTempoSegmento;
        const QString texto = TextoTempo(decorrido);

        if (hora.toString(QStringLiteral("hh:mm:ss")) == QLatin1String("23:59:59") && !bVarreduraFeita) {
            bVarreduraFeita = true;
            m_diaVarredura = agora.date();
            ApagarArquivosAntigos();
        }

        // A full day turns over into the days counter. Counted also when no tick fell within
        // the second 23:59:59 (the main thread was busy), so that no day is lost.
        if (decorrido >= umDia - 1s) {
            ++iDias;
            dtInicioSegmento = hora;
            dtTempoAcumulado = 0ms;
            dtTempoSegmento = 0ms; // a file change before the next tick must not add the day again
        }
        LTempo->SetText(texto);
        LDias->SetText(CompletaEsquerda(QString::number(iDias), u'0', 2));
    } else {
        iDias = 0;
        dtTempoAcumulado = 0ms;
        LTempo->SetText(QStringLiteral("00:00:00"));
        LDias->SetText(QStringLiteral("00"));
    }

    if (!sLocalSalvar.isEmpty()) {
        std::uint64_t total = 0, livre = 0;
        LerEspacoDisco(sLocalSalvar, total, livre);
        const TEspacoDisco d = CalcularEspacoDisco(total, livre);
        iEspacoTotal = d.iEspacoTotal;
        iEspacoLivre = d.iEspacoLivre;
        LLivre->SetText(QString::number(d.iEspacoLivre) + QStringLiteral(" MB"));
        LOcupado->SetText(QString::number(d.iEspacoOcupado) + QStringLiteral(" MB"));
        BarraProgressoEspaco->setValue(d.iPercentual);
        BarraProgressoEspaco->SetText(lblEspacoOcupado->Caption() + QStringLiteral(": ") +
                                      QString::number(d.iPercentual) + u'%');
    }

    // The settings page's capture: its tuner's signal and frequencies.
    AtualizarSinalSintonizador();
}
