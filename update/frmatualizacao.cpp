// The update window: its face, the step list, the connect operation, the version reply, the
// download and the transfer display.
#include "frmatualizacao.h"

#include "application.h"
#include "update/artwork.h"
#include "dialogs.h"
#include "frmhistorico.h"
#include "protocol.h"
#include "sysutils.h"
#include "translate.h"
#include "updatelog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>

// Logging category for the update steps; it shows info messages and above by default.
Q_LOGGING_CATEGORY(lcUpdate, "ts.update", QtInfoMsg)

using namespace ts::forms;

namespace ts::update {

namespace {
// The number of step rows, matching the six nodes added to TreeView1.
constexpr int kSteps = 6;

// Value labels are blue and 290 wide, caption labels black and 88 wide. With captions at x 214 and
// values at x 304, each value starts 2 px after its caption ends.
TLabel *captionLabel(QWidget *owner, const char *name, const QString &text, int x, int y, bool value)
{
    auto *l = Make<TLabel>(owner, name);
    QFont f(QStringLiteral("Verdana"));
    f.setPixelSize(11);
    f.setBold(true);
    l->setFont(f);
    l->SetColors(value ? QColor(0, 0, 255) : Qt::black);
    l->SetCaption(text);
    l->setGeometry(x, y, value ? 290 : 88, 17);
    return l;
}
} // namespace

// m_programDir is made absolute and ends with a slash, which UpdateFolder relies on when it
// appends the folder name.
TFrmAtualizacaoSemBanco::TFrmAtualizacaoSemBanco(const QString &programDir, QWidget *parent)
    : TForm(parent), m_programDir(QDir(programDir).absolutePath() + u'/')
{
    setObjectName(QStringLiteral("FrmAtualizacaoSemBanco"));
    setWindowFlag(Qt::Dialog);
    SetCaption(QStringLiteral("Verificar atualizações"));
    SetClientSizeCentred(602, 354);
    CreateComponents();
    Guarded([this]() { FormCreate(); });
}

TFrmAtualizacaoSemBanco::~TFrmAtualizacaoSemBanco()
{
    // A version query still under way is of no use any more.
    WebBrowser1->Stop();
}

// Each operation lowers the count when it ends. When the last one ends with a close requested, the
// close is queued, so it runs from the event loop after the current handler has unwound rather
// than inside it.
TFrmAtualizacaoSemBanco::Operation::~Operation()
{
    if (--frm->m_operations == 0 && frm->m_closePending) {
        frm->m_closePending = false;
        QMetaObject::invokeMethod(frm, &QWidget::close, Qt::QueuedConnection);
    }
}

void TFrmAtualizacaoSemBanco::CreateComponents()
{
    Panel1 = Make<TPanel>(this, "Panel1");
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setLineWidth(2);
    Panel1->setGeometry(8, 8, 196, 296);
    Image1 = Make<TImage>(Panel1, "Image1");
    Image1->setGeometry(2, 2, 192, 292);
    // The picture is drawn at the image's own 192 by 292 size, inside the panel's 2 px sunken
    // frame.
    Image1->setPixmap(artwork::Picture(QSize(192, 292)));

    ImageList1 = Make<TImageList>(this, "ImageList1", 16, 16);
    // The images are added in StepImage order, so index 0 is pending, 1 done, 2 failed and 3
    // running. These are the numbers MarcarEtapa and ReiniciarEtapas use.
    for (int i = 0; i < 4; ++i)
        ImageList1->Add(artwork::StepImage(i));

    Panel2 = Make<TPanel>(this, "Panel2");
    Panel2->setGeometry(214, 8, 380, 150);
    // The panel is disabled so the step list cannot be clicked; the palette block below keeps the
    // list's disabled colours equal to its active ones.
    Panel2->setEnabled(false);
    TreeView1 = Make<TTreeView>(Panel2, "TreeView1");
    TreeView1->setGeometry(0, 0, 380, 150);
    TreeView1->SetImages(ImageList1);
    QFont tree(QStringLiteral("Verdana"));
    tree.setPixelSize(13);
    TreeView1->setFont(tree);
    {
        // Disabled with its panel, yet in the ordinary colours.
        QPalette p = TreeView1->palette();
        p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
        p.setColor(QPalette::Disabled, QPalette::Base, p.color(QPalette::Active, QPalette::Base));
        TreeView1->setPalette(p);
    }
    // Six rows, one per step index 0 to 5, matching kSteps.
    for (const char *text : {"Estabelecendo a conexão", "Verificando atualizações disponíveis",
                             "Baixando atualizações", "Descompactando arquivos", "Atualizando o Sistema",
                             "Finalizando a atualização"})
        TreeView1->AddNode(QString::fromUtf8(text));

    Label1 = captionLabel(this, "Label1", QStringLiteral("Status:"), 214, 172, false);
    Label2 = captionLabel(this, "Label2", QStringLiteral("Tamanho:"), 214, 194, false);
    Label3 = captionLabel(this, "Label3", QStringLiteral("Baixado:"), 214, 216, false);
    Label4 = captionLabel(this, "Label4", QStringLiteral("Restante:"), 214, 238, false);
    LStatus = captionLabel(this, "LStatus", QString(), 304, 172, true);
    LTamanho = captionLabel(this, "LTamanho", QString(), 304, 194, true);
    LBaixado = captionLabel(this, "LBaixado", QString(), 304, 216, true);
    LRestante = captionLabel(this, "LRestante", QString(), 304, 238, true);

    Gauge1 = Make<TGauge>(this, "Gauge1");
    Gauge1->setGeometry(214, 266, 380, 22);
    Gauge1->SetForeColor(QColor(0, 0, 255));

    auto button = [this](const char *name, const QString &caption, artwork::Glyph glyph, const QRect &r) {
        auto *b = Make<TFlatButton>(this, name);
        b->SetCaption(caption);
        b->setIcon(QIcon(artwork::ButtonGlyph(glyph)));
        b->setGeometry(r);
        return b;
    };
    BDetalhes = button("BDetalhes", QStringLiteral("Histórico de Atualizações"), artwork::Glyph::Historico,
                       QRect(8, 314, 196, 32));
    ConnectButton = button("ConnectButton", QStringLiteral("Iniciar Atualização"), artwork::Glyph::Iniciar,
                           QRect(330, 314, 150, 32));
    BFechar = button("BFechar", QStringLiteral("Fechar"), artwork::Glyph::Fechar, QRect(486, 314, 108, 32));

    IdHTTP1 = Make<ts::net::HttpClient>(this, "IdHTTP1");
    // The HTTP client is given m_stop's address; closeEvent sets that flag and ConnectButtonClick
    // clears it.
    IdHTTP1->SetAbortFlag(&m_stop);
    IdAntiFreeze1 = Make<ts::net::AntiFreeze>(this, "IdAntiFreeze1");
    WebBrowser1 = Make<ts::net::PageLoader>(this, "WebBrowser1");
    // Only the version-query loader parses the body, which WebBrowser1NavigateComplete2 reads
    // through BodyInnerHtml.
    WebBrowser1->SetParseBody(true);
    WebBrowser2 = Make<ts::net::PageLoader>(this, "WebBrowser2");

    // PanelIdioma is never shown. Its labels only hold the message texts, which are read through
    // Caption() each time a message is shown.
    PanelIdioma = Make<TPanel>(this, "PanelIdioma");
    PanelIdioma->hide();
    auto msg = [this](const char *name, const char *caption) {
        return MakeMessageLabel(PanelIdioma, name, QString::fromUtf8(caption));
    };
    lblConectado = msg("lblConectado", "Conectado");
    lblErroNaoPossivelEfetuarAtualizacao = msg("lblErroNaoPossivelEfetuarAtualizacao",
                                               "Erro, não foi possível efetuar a atualização");
    lblNaoHaConexaoComInternet = msg("lblNaoHaConexaoComInternet", "Não há conexão com a internet");
    lblNaoHaAtualizacoesDisponiveis = msg("lblNaoHaAtualizacoesDisponiveis", "Não há atualizações disponíveis");
    lblClienteSemPermissaoAtualizacoes = msg("lblClienteSemPermissaoAtualizacoes",
                                             "Cliente sem permissão para atualizações");
    lblNaoPossivelBaixarArquivoAtualizacao = msg("lblNaoPossivelBaixarArquivoAtualizacao",
                                                 "Não foi possível baixar o arquivo de atualização");
    lblTaxaTransferencia = msg("lblTaxaTransferencia", "Taxa de Transferência");
    lblTransferenciaCompleta = msg("lblTransferenciaCompleta", "Transferência completa");
    lblDescompactando = msg("lblDescompactando", "Descompactando");
    lblNaoPossivelEfetuarAtualizacao = msg("lblNaoPossivelEfetuarAtualizacao", "Não foi possível efetuar a atualização");
    lblErroDescompactarArquivoAtualizacao = msg("lblErroDescompactarArquivoAtualizacao",
                                                "Erro ao descompactar o arquivo de atualização");
    lblAtualizacaoCancelada = msg("lblAtualizacaoCancelada", "Atualização cancelada");
    lblConcluido = msg("lblConcluido", "Concluído");
    lblAtualizacaoConcluidaSucesso = msg("lblAtualizacaoConcluidaSucesso", "Atualização concluída com sucesso.");
    lblReinicieSistemaParaAtualizacoesTenhamEfeito = msg("lblReinicieSistemaParaAtualizacoesTenhamEfeito",
                                                         "Reinicie o sistema para que as atualizações tenham efeito.");
    lblSemRespostaNoPrazo = msg("lblSemRespostaNoPrazo", "O serviço não respondeu a tempo");
    lblPedidoRecusado = msg("lblPedidoRecusado", "O serviço recusou o pedido");
    lblCertificadoRecusado = msg("lblCertificadoRecusado", "Certificado do serviço recusado");
    lblNaoEncontradoNoServico = msg("lblNaoEncontradoNoServico", "Não encontrado no serviço");
    lblTransferenciaInterrompida = msg("lblTransferenciaInterrompida", "Transferência interrompida");
    lblRespostaGrandeDemais = msg("lblRespostaGrandeDemais", "Resposta grande demais");
    lblDiscoCheio = msg("lblDiscoCheio", "Não há espaço suficiente no disco");

    // IdHTTP1's progress signals drive the size, rate and gauge display. WebBrowser1's completion
    // carries the update on after the version query.
    ConnectGuarded(IdHTTP1, &ts::net::HttpClient::WorkBegin, this, &TFrmAtualizacaoSemBanco::IdHTTP1WorkBegin);
    ConnectGuarded(IdHTTP1, &ts::net::HttpClient::Work, this, &TFrmAtualizacaoSemBanco::IdHTTP1Work);
    ConnectGuarded(IdHTTP1, &ts::net::HttpClient::WorkEnd, this, &TFrmAtualizacaoSemBanco::IdHTTP1WorkEnd);
    ConnectGuarded(WebBrowser1, &ts::net::PageLoader::NavigateComplete, this,
            [this]() { WebBrowser1NavigateComplete2(); });
    ConnectGuarded(ConnectButton, &QPushButton::clicked, this, [this]() { ConnectButtonClick(); });
    ConnectGuarded(BFechar, &QPushButton::clicked, this, [this]() { BFecharClick(); });
    ConnectGuarded(BDetalhes, &QPushButton::clicked, this, [this]() { BDetalhesClick(); });
}

// Because m_programDir ends in a slash, this yields "<program dir>/Atualizacoes/", and PackageFile
// puts atualizacao.zip inside it.
QString TFrmAtualizacaoSemBanco::UpdateFolder() const { return m_programDir + QStringLiteral("Atualizacoes/"); }

QString TFrmAtualizacaoSemBanco::PackageFile() const { return UpdateFolder() + QStringLiteral("atualizacao.zip"); }

void TFrmAtualizacaoSemBanco::FormCreate()
{
    // Runs from the constructor after CreateComponents, so every label and button exists when the
    // form is translated.
    ts::lang::LcTranslateForm(this);
    NovaVersao.clear();
    ReiniciarEtapas();
}

void TFrmAtualizacaoSemBanco::ShowModal()
{
    // The local loop runs until Closed, which closeEvent emits only when it accepts the close.
    // ShowModal therefore returns only after the window has really closed.
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &TFrmAtualizacaoSemBanco::Closed, &loop, &QEventLoop::quit);
    show();
    loop.exec();
}

void TFrmAtualizacaoSemBanco::closeEvent(QCloseEvent *event)
{
    // A version query under way is dropped; a request or an unpacking under way stops, and the
    // window closes once the step has returned.
    WebBrowser1->Stop();
    // While an operation is under way, the close is refused and remembered, and the stop flag is
    // set. Operation's destructor issues the close again once the count reaches zero.
    if (m_operations > 0) {
        m_closePending = true;
        m_stop = true;
        event->ignore();
        return;
    }
    event->accept();
    emit Closed();
}

// Maps each failure kind to a message label's text. Write returns the error's own text, a 404
// status gets the not-found text and any other status the refused text. Aborted yields an empty
// string.
QString TFrmAtualizacaoSemBanco::FailureText(const ts::net::HttpError &e) const
{
    using ts::net::HttpError;
    switch (e.kind()) {
    case HttpError::Timeout:
        return lblSemRespostaNoPrazo->Caption();
    case HttpError::Connect:
        return lblPedidoRecusado->Caption();
    case HttpError::Status:
        return e.status() == 404 ? lblNaoEncontradoNoServico->Caption() : lblPedidoRecusado->Caption();
    case HttpError::Certificate:
        return lblCertificadoRecusado->Caption();
    case HttpError::ClosedGracefully:
    case HttpError::CutOff:
        return lblTransferenciaInterrompida->Caption();
    case HttpError::TooLarge:
        return lblRespostaGrandeDemais->Caption();
    case HttpError::Write:
        return e.text();
    case HttpError::DiskFull:
        return lblDiscoCheio->Caption();
    case HttpError::Aborted:
        break;
    }
    return QString();
}

// Without falhou, the step gets the running arrow and the previous step the done tick:
// MarcarEtapa(2, false) marks row 2 running and row 1 done. With falhou, the value labels and
// gauge are cleared, the button is enabled again and every row from step to 5 turns red, so
// MarcarEtapa(1, true) leaves row 0 as it was.
void TFrmAtualizacaoSemBanco::MarcarEtapa(int step, bool falhou)
{
    if (!falhou) {
        if (step <= 5)
            TreeView1->SetImageIndex(step, 3);
        if (step >= 1)
            TreeView1->SetImageIndex(step - 1, 1);
    } else {
        for (TLabel *l : {LStatus, LTamanho, LBaixado, LRestante})
            l->SetCaption(QString());
        Gauge1->SetProgress(0);
        ConnectButton->setEnabled(true);
        // qMax keeps a negative step from starting the loop below row 0.
        for (int i = qMax(step, 0); i < kSteps; ++i)
            TreeView1->SetImageIndex(i, 2);
    }
    TreeView1->repaint();
}

// Disconnects a connected client and resets every row to the pending image; Falhou is false when
// it returns.
void TFrmAtualizacaoSemBanco::ReiniciarEtapas()
{
    Falhou = true;
    if (IdHTTP1->Connected())
        IdHTTP1->Disconnect();
    for (int i = 0; i < kSteps; ++i)
        TreeView1->SetImageIndex(i, 0);
    TreeView1->repaint();
    ConnectButton->setEnabled(true);
    Falhou = false;
}

void TFrmAtualizacaoSemBanco::ConnectButtonClick()
{
    // Its destructor, run however this handler is left, lowers the count that closeEvent checks
    // and issues any close that was deferred.
    const Operation operation(this);
    m_stop = false;
    // The window answers (Close, History) through every step.
    IdAntiFreeze1->SetActive(true);
    // The update folder is emptied and the display cleared before the connection test.
    LimparPasta(UpdateFolder());
    NovaVersao.clear();
    for (TLabel *l : {LStatus, LTamanho, LBaixado, LRestante})
        l->SetCaption(QString());
    Gauge1->SetProgress(0);
    ReiniciarEtapas();
    ConnectButton->setEnabled(false);
    MarcarEtapa(0, false);
    try {
        // On success the status shows the connected text and step 1 runs. The version query is
        // then sent, and its reply arrives later in WebBrowser1NavigateComplete2.
        IdHTTP1->Get(ServiceUrl(RequestConnectionTest()));
        LStatus->SetCaption(lblConectado->Caption());
        LStatus->repaint();
        MarcarEtapa(1, false);
        VerificarVersao();
    } catch (const ts::forms::EAbort &) {
        throw;
    } catch (const ts::net::HttpError &e) {
        Falhou = true;
        MarcarEtapa(0, true);
        // A stop requested through closeEvent only marks the steps failed and shows no message.
        if (e.kind() == ts::net::HttpError::Aborted) {
            qCInfo(lcUpdate) << "connection test stopped";
            return;
        }
        qCWarning(lcUpdate) << "connection test failed:" << e.what();
        LStatus->SetCaption(FailureText(e));
        ShowMessage(lblErroNaoPossivelEfetuarAtualizacao->Caption() + QStringLiteral("\n\n") + FailureText(e));
        // A service that answered in some way (a status, a certificate) is no sign of a
        // missing connection.
        if (e.kind() != ts::net::HttpError::Connect && e.kind() != ts::net::HttpError::Timeout)
            return;
    } catch (const std::exception &e) {
        qCWarning(lcUpdate) << "connection test failed:" << e.what();
        Falhou = true;
        MarcarEtapa(0, true);
        ShowMessage(lblErroNaoPossivelEfetuarAtualizacao->Caption());
    }
    // Reached after success, after any other exception, and after Connect or Timeout failures;
    // every other HTTP failure kind has already returned above.
    if (!IdHTTP1->Connected())
        ShowMessage(lblNaoHaConexaoComInternet->Caption());
}

void TFrmAtualizacaoSemBanco::VerificarVersao()
{
    // Navigate only starts the query; the reply is handled in WebBrowser1NavigateComplete2 when
    // the loader reports completion.
    WebBrowser1->Navigate(ServiceUrl(RequestVersionQuery(Versao, Produto, Alias, Guid)));
}

void TFrmAtualizacaoSemBanco::WebBrowser1NavigateComplete2()
{
    // The operation covers this handler as well, so a close during the download waits until it
    // returns.
    const Operation operation(this);
    if (WebBrowser1->Failed()) {
        // The query did not reach the service or was refused: reported like a query that could
        // not be sent, instead of taking a browser's error page for a package name.
        qCWarning(lcUpdate) << "version query failed:" << WebBrowser1->ErrorText();
        Falhou = true;
        MarcarEtapa(1, true);
        const QString reason = FailureText(
            ts::net::HttpError(WebBrowser1->ErrorKind(), WebBrowser1->ErrorText(), WebBrowser1->ErrorStatus()));
        LStatus->SetCaption(reason);
        ShowMessage(lblErroNaoPossivelEfetuarAtualizacao->Caption() + QStringLiteral("\n\n") + reason);
        Abort();
    }
    Retorno = WebBrowser1->BodyInnerHtml();
    qCInfo(lcUpdate) << "version reply:" << Retorno;
    // Only a package reply goes on. Each other verdict marks step 1 failed, shows its message and
    // calls Abort; for Nada the rows are reset to pending right after turning red.
    switch (JudgeReply(Retorno)) {
    case Reply::Nada:
        ShowMessage(lblNaoHaAtualizacoesDisponiveis->Caption());
        Falhou = true;
        MarcarEtapa(1, true);
        ReiniciarEtapas();
        Abort();
    case Reply::SemPermissao:
        Falhou = true;
        MarcarEtapa(1, true);
        ShowMessage(lblClienteSemPermissaoAtualizacoes->Caption());
        Abort();
    case Reply::Erro:
        Falhou = true;
        MarcarEtapa(1, true);
        ShowMessage(lblNaoPossivelBaixarArquivoAtualizacao->Caption());
        Abort();
    case Reply::Package:
        break;
    }
    // The version a package brings is stored once it is installed: one the settings file
    // cannot hold would have the same update offered at every start.
    if (!StorableVersion(NewVersionOf(Retorno))) {
        qCWarning(lcUpdate) << "refused: the package's version cannot be stored:" << NewVersionOf(Retorno);
        Falhou = true;
        MarcarEtapa(1, true);
        ShowMessage(lblNaoPossivelEfetuarAtualizacao->Caption());
        Abort();
    }

    // The folder is emptied again just before the download, although ConnectButtonClick emptied it
    // too, and is then recreated.
    LimparPasta(UpdateFolder()); // a link in its place is removed
    QDir().mkpath(UpdateFolder());
    // The version-query loader is stopped once its reply has been read.
    WebBrowser1->Stop();
    MarcarEtapa(2, false);

    // Runs on every way out of the download: after success, after a handled HTTP failure, and
    // before any other exception is rethrown.
    auto cleanUp = [this]() {
        if (IdHTTP1->Connected())
            IdHTTP1->Disconnect();
        ConnectButton->setEnabled(true);
    };
    try {
        // Unbuffered, so that a write that fails says why (a full disk above all); a package
        // not saved whole leaves nothing behind.
        QSaveFile file(PackageFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw Exception(QStringLiteral("%1: %2").arg(PackageFile(), file.errorString()));
        // The package downloads into file, with PackageCeiling passed along. If this throws, the
        // QSaveFile is destroyed without a commit and the partial file is discarded.
        IdHTTP1->Download(ServiceUrl(RequestPackage(Produto, Retorno)), &file, PackageCeiling);
        // commit moves the finished file into place. A resource error there is reported as a full
        // disk and any other error as a write failure; both are caught below.
        if (!file.commit())
            throw ts::net::HttpError(file.error() == QFileDevice::ResourceError ? ts::net::HttpError::DiskFull
                                                                                : ts::net::HttpError::Write,
                                     file.errorString());
        qCInfo(lcUpdate) << "package saved:" << QFileInfo(PackageFile()).size() << "bytes";
        // Only reached once the whole package is on disk.
        ConcluirAtualizacao();
    } catch (const ts::net::HttpError &e) {
        cleanUp();
        Falhou = true;
        MarcarEtapa(2, true);
        if (e.kind() == ts::net::HttpError::Aborted) {
            qCInfo(lcUpdate) << "download stopped";
            return;
        }
        // For write and disk failures the log gives the package path before the error text.
        qCWarning(lcUpdate).noquote() << "download failed:" << (e.kind() == ts::net::HttpError::Write || e.kind() == ts::net::HttpError::DiskFull
                                                                  ? PackageFile() + QStringLiteral(": ") + e.text()
                                                                  : e.text());
        LStatus->SetCaption(FailureText(e));
        ShowMessage(lblNaoPossivelBaixarArquivoAtualizacao->Caption() + QStringLiteral("\n\n") + FailureText(e));
        return;
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
}

void TFrmAtualizacaoSemBanco::IdHTTP1WorkBegin(qint64 size)
{
    // Records the transfer's start for the rate, resets the rate and sets the gauge's range to the
    // announced size.
    InicioTransferencia = ts::Now();
    Taxa = 0;
    TamanhoTotal = quint32(size);
    Gauge1->SetMaxValue(TamanhoTotal);
    IdAntiFreeze1->SetActive(true);
}

void TFrmAtualizacaoSemBanco::IdHTTP1Work(qint64 count)
{
    // A clock set back counts as no time passed.
    const qint64 ms = qMax<qint64>(0, InicioTransferencia.msecsTo(ts::Now()));
    // The elapsed time is taken modulo one day (86400000 ms) and turned into seconds with
    // milliseconds. For example, 204800 bytes after 4 s gives 200 KB / 4 s = 50 KB/s.
    const QTime elapsed = QTime(0, 0).addMSecs(int(ms % 86400000));
    const double seconds = elapsed.hour() * 3600 + elapsed.minute() * 60 + elapsed.second()
                            + elapsed.msec() / 1000.0;
    // At zero seconds the previous rate is kept.
    if (seconds > 0)
        Taxa = double(count) / 1024 / seconds;
    LStatus->SetCaption(lblTaxaTransferencia->Caption() + u' ' + FormatRate(Taxa));
    Gauge1->SetMaxValue(TamanhoTotal);
    Gauge1->SetProgress(count);
    LTamanho->SetCaption(FormatKB(TamanhoTotal / 1024.0));
    LBaixado->SetCaption(FormatKB(count / 1024.0));
    // The remainder is computed in 64 bits from the signed count. It goes negative if more arrives
    // than was announced, and fixed2 then prints the sign.
    LRestante->SetCaption(FormatKB((qint64(TamanhoTotal) - count) / 1024.0));
    // The labels and gauge repaint at once rather than waiting for the event loop.
    RepaintValues();
}

void TFrmAtualizacaoSemBanco::IdHTTP1WorkEnd()
{
    LStatus->SetCaption(lblTransferenciaCompleta->Caption());
    TamanhoTotal = 0;
    Gauge1->SetProgress(0);
    Taxa = 0;
    for (TLabel *l : {LTamanho, LBaixado, LRestante})
        l->SetCaption(QString());
    // Lets the cleared display paint before the caller goes on.
    QCoreApplication::processEvents();
}

void TFrmAtualizacaoSemBanco::RepaintValues()
{
    for (TLabel *l : {LStatus, LTamanho, LBaixado, LRestante})
        l->repaint();
    Gauge1->repaint();
}

namespace {
// Rounds the absolute value to hundredths and pads the integer part with zeros to
// minIntegerDigits. When grouped, it inserts the locale's group separator every three digits from
// the right, then adds the decimal point and two decimals. With an English locale, 1234.567 with 4
// digits and grouping gives 1,234.57, and 12.5 gives 0,012.50.
QString fixed2(double value, int minIntegerDigits, bool grouped)
{
    const QLocale locale;
    const qint64 hundredths = qRound64(std::abs(value) * 100);
    QString integer = QString::number(hundredths / 100).rightJustified(minIntegerDigits, u'0');
    if (grouped) {
        const QString group = locale.groupSeparator();
        for (qsizetype i = integer.size() - 3; i > 0; i -= 3)
            integer.insert(i, group);
    }
    // A value that rounds to zero prints without a sign, so -0.001 gives 0.00 rather than -0.00.
    const QString sign = value < 0 && hundredths > 0 ? locale.negativeSign() : QString();
    return sign + integer + locale.decimalPoint() + QString::number(hundredths % 100).rightJustified(2, u'0');
}
} // namespace

QString TFrmAtualizacaoSemBanco::FormatRate(double kbPerSecond)
{
    // At least one integer digit and no grouping: 50 gives 50.00 KB/s.
    return fixed2(kbPerSecond, 1, false) + QStringLiteral(" KB/s");
}

// At least four integer digits, grouped: 512 KB gives 0,512.00 KB in an English locale.
QString TFrmAtualizacaoSemBanco::FormatKB(double kb) { return fixed2(kb, 4, true) + QStringLiteral(" KB"); }

// close goes through closeEvent, so it is deferred while an operation is under way.
void TFrmAtualizacaoSemBanco::BFecharClick() { close(); }

void TFrmAtualizacaoSemBanco::BDetalhesClick()
{
    // The history window gets the same product and version as this window.
    auto *history = new TFrmHistoricoAtualizacoesSemBanco(this);
    history->Produto = Produto;
    history->Versao = Versao;
    history->ShowModal(); // frees itself when it closes
}

} // namespace ts::update
