// The recorder's ways into the update client: the version query at start-up, which offers an
// update, and the launcher that runs the update window and stores the version it brought.
#include "frmgravavideo.h"

#include "U_Funcoes.h"
#include "application.h"
#include "dialogs.h"
#include "frmatualizacao.h"
#include "inifile.h"
#include "net.h"
#include "page.h"
#include "protocol.h"
#include "updatelog.h"

using namespace ts::forms;
using namespace ts::update;

void TfrmGravaVideo::CheckVersionAtStart()
{
    // The query runs on a thread of its own, so nothing of the start-up (automatic recording
    // above all) waits for the update service; the reply is handled when it comes.
    if (!IdHTTP1) {
        IdHTTP1 = Make<ts::net::PageLoader>(this, "IdHTTP1");
        IdHTTP1->SetSendBeforeDestroy(false);
        ConnectGuarded(IdHTTP1, &ts::net::PageLoader::NavigateComplete, this, [this]() { StartVersionReceived(); });
    }
    IdHTTP1->Navigate(ServiceUrl(RequestStartupQuery(sVersao, sGuid)));
}

void TfrmGravaVideo::StartVersionReceived()
{
    // Every failure here is only logged: the recorder goes on without a message.
    if (IdHTTP1->Failed()) {
        qCInfo(lcUpdate) << "start-up version query:" << IdHTTP1->ErrorText();
        return;
    }
    if (Ending() || FrmAtualizacao)
        return;
    const QString reply = QString::fromLatin1(IdHTTP1->Content());
    if (JudgeReply(reply) != Reply::Package || TrimControls(reply).isEmpty())
        return;
    // A window the automatic start has hidden already leaves the box standing on its own: a box
    // that belongs to a hidden window may never be shown.
    m_startupQuestionOpen = true;
    const int answer = MessageBox(isVisible() ? this : nullptr, lblHaNovaAtualizacaoDisponivelDesejaAtualizarAgora->Caption(),
                                  Caption(), MB_YESNO | MB_ICONQUESTION);
    m_startupQuestionOpen = false;
    if (m_hideAfterStartupQuestion) {
        m_hideAfterStartupQuestion = false;
        if (isVisible())
            BOcultarClick();
    }
    if (answer != IDYES)
        return;
    AbrirAtualizacao(true);
}

void TfrmGravaVideo::AbrirAtualizacao(bool startNow)
{
    auto *frm = new TFrmAtualizacaoSemBanco(m_programDir);
    FrmAtualizacao = frm;
    QString novaVersao;
    try {
        frm->Produto = kProduct;
        frm->Alias = kAlias;
        frm->Guid = sGuid;
        frm->Versao = sVersao.isEmpty() ? VersaoSistema() : sVersao;
        if (startNow) {
            // On the screen from the first step, so that it can be closed at any of them.
            frm->setWindowModality(Qt::ApplicationModal);
            frm->show();
            frm->ConnectButtonClick();
        }
        frm->ShowModal();
        novaVersao = frm->NovaVersao;
    } catch (...) {
        delete frm;
        FrmAtualizacao = nullptr;
        throw;
    }
    delete frm;
    FrmAtualizacao = nullptr;

    if (!novaVersao.isEmpty()) {
        ts::TIniFile ini(SettingsFileName());
        ini.WriteString(QStringLiteral("System"), QStringLiteral("sVersao"), novaVersao);
        sVersao = novaVersao;
    }
}

void TfrmGravaVideo::btnVerificarAtualizacoesClick() { AbrirAtualizacao(false); }
