/*
 * Shows the update service's history page for one product and version in a read-only browser above
 * a close button. Each show asks the page loader for the page built from Produto and Versao, so
 * both must be set before ShowModal. When loading ends, PageLoaded shows either the loaded page or
 * an escaped error page built from two hidden, translated labels. Esc in the window or in the
 * browser, or the Sair button, closes it. closeEvent stops the loader and emits Closed, which ends
 * ShowModal's local event loop; the window then frees itself.
 */
#include "frmhistorico.h"

#include "application.h"
#include "update/artwork.h"
#include "protocol.h"
#include "sealedbrowser.h"
#include "translate.h"
#include "updatelog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QTextDocument>
#include <QKeyEvent>
#include <QPointer>

using namespace ts::forms;

namespace ts::update {

TFrmHistoricoAtualizacoesSemBanco::TFrmHistoricoAtualizacoesSemBanco(QWidget *parent) : TForm(parent)
{
    setObjectName(QStringLiteral("FrmHistoricoAtualizacoesSemBanco"));
    setWindowFlags(Qt::Dialog);
    // After a close, Qt deletes the window, so code that outlives close() must not assume `this`
    // still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    SetCaption(QStringLiteral("Histórico de Atualizações"));
    SetClientSizeCentred(684, 462);

    webHistoricoAtualizacoes = Make<SealedBrowser>(this, "webHistoricoAtualizacoes");
    // The browser fills all but the bottom 35 pixels (0 to 427), where Panel1 sits.
    webHistoricoAtualizacoes->setGeometry(0, 0, 684, 462 - 35);
    webHistoricoAtualizacoes->setContextMenuPolicy(Qt::NoContextMenu);
    webHistoricoAtualizacoes->viewport()->setContextMenuPolicy(Qt::NoContextMenu);
    webHistoricoAtualizacoes->setOpenLinks(false);
    // Both the browser and its viewport are filtered because key presses can arrive at either one.
    webHistoricoAtualizacoes->installEventFilter(this);
    webHistoricoAtualizacoes->viewport()->installEventFilter(this);

    Panel1 = Make<TPanel>(this, "Panel1");
    Panel1->setGeometry(0, 462 - 35, 684, 35);
    BSair = Make<TFlatButton>(Panel1, "BSair");
    BSair->SetCaption(QStringLiteral("Sair"));
    BSair->setIcon(QIcon(artwork::ButtonGlyph(artwork::Glyph::Fechar)));
    // Right-aligned: 684 - 114 - 4 = 566 leaves a 4-pixel margin.
    BSair->setGeometry(684 - 114 - 4, 3, 114, 29);
    ConnectGuarded(BSair, &QPushButton::clicked, this, [this]() { BSairClick(); });

    Navegador = Make<ts::net::PageLoader>(this, "Navegador");
    Navegador->SetBoundPage(true);
    ConnectGuarded(Navegador, &ts::net::PageLoader::NavigateComplete, this, [this]() { PageLoaded(); });

    PanelIdioma = Make<TPanel>(this, "PanelIdioma");
    // Never shown; its labels only hold translatable text that PageLoaded reads.
    PanelIdioma->hide();
    lblPaginaIndisponivel = MakeMessageLabel(PanelIdioma, "lblPaginaIndisponivel",
                                             QStringLiteral("Não foi possível exibir o histórico de atualizações"));
    lblServicoNaoRespondeu = MakeMessageLabel(PanelIdioma, "lblServicoNaoRespondeu",
                                              QStringLiteral("O serviço de atualização não pôde ser alcançado."));
    // Translated like the update window that opens it.
    Guarded([this]() { ts::lang::LcTranslateForm(this); });
}

void TFrmHistoricoAtualizacoesSemBanco::ShowModal()
{
    // The window may already be closed and deleted by the time show() returns, so it is checked
    // through a guarded pointer.
    QPointer<TFrmHistoricoAtualizacoesSemBanco> self(this);
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &TFrmHistoricoAtualizacoesSemBanco::Closed, &loop, &QEventLoop::quit);
    show();
    // If Closed came during show(), quit hit a loop that was not running, so exec() would never
    // return; the visibility check skips it.
    if (self && isVisible())
        loop.exec();
}

void TFrmHistoricoAtualizacoesSemBanco::showEvent(QShowEvent *event)
{
    TForm::showEvent(event);
    FormShow();
}

void TFrmHistoricoAtualizacoesSemBanco::FormShow()
{
    Navegador->Navigate(ServiceUrl(RequestHistory(Produto, Versao)));
}

void TFrmHistoricoAtualizacoesSemBanco::PageLoaded()
{
    if (Navegador->Failed()) {
        // Our own error page, in the window's language; the library's text goes to the log.
        qCWarning(lcUpdate) << "history page failed:" << Navegador->ErrorText();
        // The captions are escaped so that translated text cannot add markup to the page.
        webHistoricoAtualizacoes->setHtml(QStringLiteral("<h3>%1</h3><p>%2</p>")
                                              .arg(lblPaginaIndisponivel->Caption().toHtmlEscaped(),
                                                   lblServicoNaoRespondeu->Caption().toHtmlEscaped()));
        return;
    }
    // Parsed and bounded on the loader's thread: whatever the page holds, laying it out here
    // takes little time.
    webHistoricoAtualizacoes->setHtml(Navegador->BoundedPage());
}

void TFrmHistoricoAtualizacoesSemBanco::FormKeyDown(int key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_Escape)
        close();
}

void TFrmHistoricoAtualizacoesSemBanco::keyPressEvent(QKeyEvent *event)
{
    FormKeyDown(event->key(), event->modifiers());
}

bool TFrmHistoricoAtualizacoesSemBanco::eventFilter(QObject *watched, QEvent *event)
{
    // The page passes its key presses on to the window, so Esc closes it from there too.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            FormKeyDown(key->key(), key->modifiers());
            // Esc is consumed so the browser does not also act on it; other events go to TForm.
            return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

void TFrmHistoricoAtualizacoesSemBanco::BSairClick() { close(); }

void TFrmHistoricoAtualizacoesSemBanco::closeEvent(QCloseEvent *event)
{
    Navegador->Stop(); // a page still loading is not waited for
    event->accept();
    // Ends ShowModal's loop; the deletion follows later from the event loop.
    emit Closed();
}

} // namespace ts::update
