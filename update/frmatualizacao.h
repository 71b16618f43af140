#pragma once
// The update window: clears the update folder, tests the connection to the update service,
// asks it for a newer version, downloads the package it names, unpacks and installs it, and
// shows how far it got in a list of six steps.
#include "flatbutton.h"
#include "forms.h"
#include "gauge.h"
#include "net.h"
#include "page.h"
#include "treeview.h"
#include "unzip.h"

#include <QDateTime>
#include <QStringList>

#include <atomic>
#include <functional>

namespace ts::update {

class TFrmAtualizacaoSemBanco : public ts::forms::TForm {
    Q_OBJECT
public:
    // programDir: the folder of the program, which the update folder lies in and which an
    // installation updates. The window translates itself and resets its steps.
    explicit TFrmAtualizacaoSemBanco(const QString &programDir, QWidget *parent = nullptr);
    ~TFrmAtualizacaoSemBanco() override;

    // Shows the window modally; returns when it has closed.
    void ShowModal();

    // --- fields
    bool Falhou = false;
    QString Retorno;
    quint32 TamanhoTotal = 0;
    double Taxa = 0;
    QDateTime InicioTransferencia;
    QString Produto;
    QString Alias;
    QString Guid;
    QString Versao;
    QString NovaVersao;
    // The largest package accepted, and what it may unpack to.
    qint64 PackageCeiling = ts::net::kPackageCeiling;
    ts::zip::Limits PackageLimits;

    // The program folder and the update folder, each ending in "/".
    QString ProgramFolder() const { return m_programDir; }
    QString UpdateFolder() const;
    QString PackageFile() const;

    // --- steps, connection and download
    void FormCreate();
    void MarcarEtapa(int step, bool falhou);
    void ReiniciarEtapas();
    void ConnectButtonClick();
    void VerificarVersao();
    void WebBrowser1NavigateComplete2();
    void IdHTTP1WorkBegin(qint64 size);
    void IdHTTP1Work(qint64 count);
    void IdHTTP1WorkEnd();
    void BFecharClick();
    void BDetalhesClick();

    // --- unpacking and installation
    void ConcluirAtualizacao();
    bool Descompactar();
    void InstalarArquivos(const QString &dirPath);
    void ListarPastas(const QString &dirPath, QStringList &items);
    void LimparPasta(const QString &dirPath);

    // The two number patterns of the transfer display, in the user's locale.
    static QString FormatRate(double kbPerSecond); // "0.00 KB/s"
    static QString FormatKB(double kb);             // "0,000.00 KB"

    // The short text, in the window's language, of a request's failure; empty for a request
    // that was stopped.
    QString FailureText(const ts::net::HttpError &e) const;

    // --- components
    ts::forms::TPanel *Panel1 = nullptr;
    ts::forms::TImage *Image1 = nullptr;
    ts::forms::TPanel *Panel2 = nullptr;
    ts::forms::TTreeView *TreeView1 = nullptr;
    ts::forms::TImageList *ImageList1 = nullptr;
    ts::forms::TLabel *Label1 = nullptr;
    ts::forms::TLabel *Label2 = nullptr;
    ts::forms::TLabel *Label3 = nullptr;
    ts::forms::TLabel *Label4 = nullptr;
    ts::forms::TLabel *LStatus = nullptr;
    ts::forms::TLabel *LTamanho = nullptr;
    ts::forms::TLabel *LBaixado = nullptr;
    ts::forms::TLabel *LRestante = nullptr;
    ts::forms::TGauge *Gauge1 = nullptr;
    ts::forms::TFlatButton *BDetalhes = nullptr;
    ts::forms::TFlatButton *ConnectButton = nullptr;
    ts::forms::TFlatButton *BFechar = nullptr;
    ts::net::HttpClient *IdHTTP1 = nullptr;
    ts::net::AntiFreeze *IdAntiFreeze1 = nullptr;
    ts::net::PageLoader *WebBrowser1 = nullptr;
    ts::net::PageLoader *WebBrowser2 = nullptr;
    ts::forms::TPanel *PanelIdioma = nullptr;

    ts::forms::TLabel *lblConectado = nullptr;
    ts::forms::TLabel *lblErroNaoPossivelEfetuarAtualizacao = nullptr;
    ts::forms::TLabel *lblNaoHaConexaoComInternet = nullptr;
    ts::forms::TLabel *lblNaoHaAtualizacoesDisponiveis = nullptr;
    ts::forms::TLabel *lblClienteSemPermissaoAtualizacoes = nullptr;
    ts::forms::TLabel *lblNaoPossivelBaixarArquivoAtualizacao = nullptr;
    ts::forms::TLabel *lblTaxaTransferencia = nullptr;
    ts::forms::TLabel *lblTransferenciaCompleta = nullptr;
    ts::forms::TLabel *lblDescompactando = nullptr;
    ts::forms::TLabel *lblNaoPossivelEfetuarAtualizacao = nullptr;
    ts::forms::TLabel *lblErroDescompactarArquivoAtualizacao = nullptr;
    ts::forms::TLabel *lblAtualizacaoCancelada = nullptr;
    ts::forms::TLabel *lblConcluido = nullptr;
    ts::forms::TLabel *lblAtualizacaoConcluidaSucesso = nullptr;
    ts::forms::TLabel *lblReinicieSistemaParaAtualizacoesTenhamEfeito = nullptr;
    ts::forms::TLabel *lblSemRespostaNoPrazo = nullptr;
    ts::forms::TLabel *lblPedidoRecusado = nullptr;
    ts::forms::TLabel *lblCertificadoRecusado = nullptr;
    ts::forms::TLabel *lblNaoEncontradoNoServico = nullptr;
    ts::forms::TLabel *lblTransferenciaInterrompida = nullptr;
    ts::forms::TLabel *lblRespostaGrandeDemais = nullptr;
    ts::forms::TLabel *lblDiscoCheio = nullptr;

signals:
    void Closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateComponents();
    void RepaintValues();
    // Runs `work` on a thread named `name` while the window goes on answering, and returns when
    // it has ended, passing on what it threw. Once every event loop is ending (the program is)
    // it tells the work to stop and waits for it.
    void RunAside(const char *name, const std::function<void()> &work);
    // The installation of InstalarArquivos, off the main thread.
    enum class InstallOutcome { Installed, NotSetAside, Refused, Stopped };
    InstallOutcome Install(const QString &dirPath, QString &reason);

    // A close asked for while an operation runs takes effect when it has returned, as the end
    // of a modal run does; until then the window stays on the screen.
    struct Operation {
        TFrmAtualizacaoSemBanco *frm;
        explicit Operation(TFrmAtualizacaoSemBanco *j) : frm(j) { ++j->m_operations; }
        ~Operation();
    };
    int m_operations = 0;
    bool m_closePending = false;
    // Set when the window is closed during a step: the request under way and the unpacking
    // stop (read by the unpacking thread).
    std::atomic<bool> m_stop{false};

    QString m_programDir;
};

} // namespace ts::update

using ts::update::TFrmAtualizacaoSemBanco;
