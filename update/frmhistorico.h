#pragma once
// The update history window: the update service's history page of the product.
#include "flatbutton.h"
#include "forms.h"
#include "page.h"

#include <QTextBrowser>

namespace ts::update {

class TFrmHistoricoAtualizacoesSemBanco : public ts::forms::TForm {
    Q_OBJECT
public:
    explicit TFrmHistoricoAtualizacoesSemBanco(QWidget *parent = nullptr);

    QString Produto;
    QString Versao;

    // Shows the window modally; it frees itself when it closes.
    void ShowModal();

    void FormShow();
    void FormKeyDown(int key, Qt::KeyboardModifiers shift);
    void BSairClick();

    QTextBrowser *webHistoricoAtualizacoes = nullptr;
    ts::forms::TPanel *Panel1 = nullptr;
    ts::forms::TFlatButton *BSair = nullptr;
    ts::net::PageLoader *Navegador = nullptr;
    ts::forms::TPanel *PanelIdioma = nullptr;
    ts::forms::TLabel *lblPaginaIndisponivel = nullptr;
    ts::forms::TLabel *lblServicoNaoRespondeu = nullptr;

signals:
    void Closed();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void PageLoaded();
};

} // namespace ts::update

using ts::update::TFrmHistoricoAtualizacoesSemBanco;
