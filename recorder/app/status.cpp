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

namespace {
std::function<milliseconds()> &steadyNowFunction()
{
    static std::function<milliseconds()> f;
    return f;
}
} // namespace

milliseconds SteadyNow()
{
    if (const auto &f = steadyNowFunction())
        return f();
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void SetSteadyNowFunction(std::function<milliseconds()> fn)
{
    steadyNowFunction() = std::move(fn);
}

QString ElapsedText(milliseconds span)
{
    const qint64 s = qMax<qint64>(0, span.count() / 1000) % 86400;
    return QString::asprintf("%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
}

DiskFigures ComputeDiskFigures(std::uint64_t totalBytes, std::uint64_t freeBytes)
{
    constexpr std::uint64_t mb = 1024 * 1024;
    const std::uint64_t total = qMin<std::uint64_t>(totalBytes / mb, INT_MAX);
    const std::uint64_t freeMb = qMin(freeBytes / mb, total);
    DiskFigures r;
    r.totalMb = int(total);
    r.freeMb = int(freeMb);
    r.usedMb = int(total - freeMb);
    if (total > 0) {
        // used / total x 100 in whole numbers, so that 12.5 and 37.5 are exact halves.
        const std::uint64_t n = std::uint64_t(r.usedMb) * 100;
        std::uint64_t q = n / total;
        const std::uint64_t twiceRemainder = (n % total) * 2;
        if (twiceRemainder > total || (twiceRemainder == total && (q & 1)))
            ++q;
        r.percentUsed = int(q);
    }
    return r;
}

bool ReadDiskSpace(const QString &folder, std::uint64_t &totalBytes, std::uint64_t &freeBytes)
{
    totalBytes = freeBytes = 0;
    QString path = QFileInfo(folder).absoluteFilePath();
    for (;;) {
        struct statvfs sv;
        if (statvfs(QFile::encodeName(path).constData(), &sv) == 0) {
            totalBytes = std::uint64_t(sv.f_blocks) * sv.f_frsize;
            freeBytes = std::uint64_t(sv.f_bavail) * sv.f_frsize;
            return true;
        }
        // A folder not (yet) there lies on the file system of its nearest existing parent.
        const QString parent = QFileInfo(path).absolutePath();
        if ((errno != ENOENT && errno != ENOTDIR) || parent == path)
            return false;
        path = parent;
    }
}

namespace {
// A caption of the status rows: its width follows its text, in whatever language.
TLabel *caption(QWidget *panel, const char *name, const QString &text)
{
    auto *l = Make<TLabel>(panel, name);
    QFont f = l->font();
    f.setPixelSize(11);
    l->setFont(f);
    l->SetColors(QColor(225, 225, 225));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->resize(0, 16);
    l->SetCaption(text);
    l->SetAutoSize(true);
    return l;
}

// LED displays share one dot pitch so that their characters are all of one size.
constexpr qreal kDotPitch = 1.8;

TLedDisplay *ledDisplay(QWidget *panel, const char *name, int characters, const QString &text)
{
    auto *d = Make<TLedDisplay>(panel, name);
    d->SetCharacters(characters);
    d->SetText(text);
    d->resize(int(std::ceil((characters * 6 - 1) * kDotPitch)) + 4, 16);
    return d;
}

int rightOf(const QWidget *w, int gap) { return w->geometry().right() + 1 + gap; }
} // namespace

void TfrmGravaVideo::CreateStatusPanel()
{
    LDuracao = caption(PDisplay, "LDuracao", QStringLiteral("Duração:"));
    LDias = ledDisplay(PDisplay, "LDias", 2, QStringLiteral("00"));
    Label4 = caption(PDisplay, "Label4", QStringLiteral("dias e"));
    LTempo = ledDisplay(PDisplay, "LTempo", 8, QStringLiteral("00:00:00"));
    Label5 = caption(PDisplay, "Label5", QStringLiteral("horas"));

    LEspaco = caption(PDisplay, "LEspaco", QStringLiteral("Espaço ocupado:"));
    LOcupado = ledDisplay(PDisplay, "LOcupado", 17, QStringLiteral("0 MB"));
    LEspacoOcupado = caption(PDisplay, "LEspacoOcupado", QStringLiteral("Espaço livre:"));
    LLivre = ledDisplay(PDisplay, "LLivre", 17, QStringLiteral("0 MB"));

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
    m_diskLook = new FolderLook(this);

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
    LDias->move(rightOf(LDuracao, 6), y1);
    Label4->move(rightOf(LDias, 6), y1);
    LTempo->move(rightOf(Label4, 6), y1);
    Label5->move(rightOf(LTempo, 6), y1);

    LEspaco->move(8, y2);
    LOcupado->move(rightOf(LEspaco, 6), y2);
    LEspacoOcupado->move(std::max(rightOf(LOcupado, 18), rightOf(Label5, 18)), y2);
    LLivre->move(rightOf(LEspacoOcupado, 6), y2);

    const int barX = LEspacoOcupado->x();
    BarraProgressoEspaco->setGeometry(barX, y1, LLivre->geometry().right() + 1 - barX, 16);
}

void TfrmGravaVideo::TimerAtualizaInformacaoTimer()
{
    constexpr milliseconds oneDay = 24h;
    const QDateTime agora = ts::Now();

    // The 23:59:59 sweep is armed again on any later day.
    if (bVarreduraFeita && m_sweepDay.isValid() && agora.date() != m_sweepDay)
        bVarreduraFeita = false;

    if (bGravando) {
        if (!m_timeStopped) // stands while nothing is written
            dtTempoSegmento = std::max(SteadyNow() - dtInicioSegmento, 0ms);
        const milliseconds elapsed = dtTempoAcumulado + dtTempoSegmento;
        const QString text = ElapsedText(elapsed);

        if (agora.time().toString(QStringLiteral("hh:mm:ss")) == QLatin1String("23:59:59") && !bVarreduraFeita) {
            bVarreduraFeita = true;
            m_sweepDay = agora.date();
            ApagarArquivosAntigos();
        }

        // A full day turns over into the days counter. Counted also when no tick fell within
        // the second at which the sum read 23:59:59 (the main thread was busy), so that no day
        // is lost.
        if (elapsed >= oneDay - 1s) {
            ++iDias;
            dtInicioSegmento = SteadyNow();
            dtTempoAcumulado = 0ms;
            dtTempoSegmento = 0ms; // a file change before the next tick must not add the day again
        }
        LTempo->SetText(text);
        LDias->SetText(CompletaEsquerda(QString::number(iDias), u'0', 2));
    } else {
        iDias = 0;
        dtTempoAcumulado = 0ms;
        LTempo->SetText(QStringLiteral("00:00:00"));
        LDias->SetText(QStringLiteral("00"));
    }

    if (!sLocalSalvar.isEmpty()) {
        struct Space {
            std::uint64_t total = 0, free = 0;
        };
        const QString folder = sLocalSalvar;
        m_diskLook->Ask<Space>([folder]() {
            Space s;
            ReadDiskSpace(folder, s.total, s.free);
            return s;
        }, [this](const Space &s) { ShowDiskSpace(s.total, s.free); });
    }

    // The settings page's capture: its tuner's signal and frequencies.
    UpdateTunerSignal();
}

void TfrmGravaVideo::ShowDiskSpace(std::uint64_t totalBytes, std::uint64_t freeBytes)
{
    {
        const DiskFigures d = ComputeDiskFigures(totalBytes, freeBytes);
        iEspacoTotal = d.totalMb;
        iEspacoLivre = d.freeMb;
        LLivre->SetText(QString::number(d.freeMb) + QStringLiteral(" MB"));
        LOcupado->SetText(QString::number(d.usedMb) + QStringLiteral(" MB"));
        BarraProgressoEspaco->setValue(d.percentUsed);
        BarraProgressoEspaco->SetText(lblEspacoOcupado->Caption() + QStringLiteral(": ") +
                                      QString::number(d.percentUsed) + u'%');
    }
}
