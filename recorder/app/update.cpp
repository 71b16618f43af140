// The recorder's ways into the update client: the version query at start-up, which offers an
// update, and the launcher that runs the update window and stores the version it brought.
#include "frmgravavideo.h"

#include "U_Funcoes.h"
#include "application.h"
#include "dialogs.h"
#include "frmatualizacao.h"
#include "inifile.h"
#include "net.h"
#include "protocol.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRecorderUpdate, "ts.update.launcher")

using namespace ts::forms;
using namespace ts::update;

void TfrmGravaVideo::ConsultarVersaoInicial()
{
    // Every failure here is swallowed: start-up goes on without a message. Each request has a
    // time limit, so a service that never answers cannot hold the start-up.
    try {
        if (!IdHTTP1)
            IdHTTP1 = Make<ts::net::HttpClient>(this, "IdHTTP1");
        const QString reply = QString::fromLatin1(IdHTTP1->Get(ServiceUrl(RequestStartupQuery(sVersao, sGuid))));
        if (JulgarResposta(reply) != Resposta::Pacote || TrimControls(reply).isEmpty())
            return;
        if (MessageBox(this, lblHaNovaAtualizacaoDisponivelDesejaAtualizarAgora->Caption(), Caption(),
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        AbrirAtualizacao(true);
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        qCInfo(lcRecorderUpdate) << "start-up version query:" << e.what();
    } catch (...) {
    }
}

void TfrmGravaVideo::AbrirAtualizacao(bool iniciarAgora)
{
    auto *janela = new TFrmAtualizacaoSemBanco(m_programDir);
    FrmAtualizacao = janela;
    QString novaVersao;
    try {
        janela->Produto = kProduto;
        janela->Alias = kAlias;
        janela->Guid = sGuid;
        janela->Versao = sVersao.isEmpty() ? VersaoSistema() : sVersao;
        if (iniciarAgora)
            janela->ConnectButtonClick();
        janela->ShowModal();
        novaVersao = janela->NovaVersao;
    } catch (...) {
        delete janela;
        FrmAtualizacao = nullptr;
        throw;
    }
    delete janela;
    FrmAtualizacao = nullptr;

    if (!novaVersao.isEmpty()) {
        ts::TIniFile ini(SettingsFileName());
        ini.WriteString(QStringLiteral("System"), QStringLiteral("sVersao"), novaVersao);
        sVersao = novaVersao;
    }
}

void TfrmGravaVideo::btnVerificarAtualizacoesClick() { AbrirAtualizacao(false); }
