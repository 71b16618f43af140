#pragma once
// The player's main window: the recording folder, a date, an hour and a minute, and the controls
// that play the recording of that moment.
#include "forms.h"
#include "lookup.h"
#include "widgets.h"

#include <QDateEdit>
#include <QDateTime>

namespace ts::player {

class TfrmTocar : public ts::forms::TForm {
    Q_OBJECT
public:
    explicit TfrmTocar(QWidget *parent = nullptr);
    ~TfrmTocar() override;

    // Title of the program and of its message boxes.
    static const QString Titulo;
    // Name of the recorder's settings file, next to the player.
    static const QString NomeConfiguracao;

    // The path of the player's own program file; tests point it elsewhere before creating the window.
    static QString CaminhoPrograma();
    static void SetCaminhoPrograma(const QString &path);

    // Fields of the window.
    int iHora = 0;
    int iMinuto = 0;
    int iSegundo = 0;
    int iTamanhoVideo = 0;
    int iIdioma = 0;
    QDateTime dtBaseContador;
    bool bTocando = false;
    bool bPressionado = false;
    // The lookup's state: dtHoraProcurada, dtInicioArquivo, dtFimArquivo, bMeiaNoite, sArquivoAtual.
    TLocalizador Localizador;

    // Components.
    ts::forms::TImage *Skin = nullptr;
    ts::forms::TImageButton *BMinimizar = nullptr;
    ts::forms::TImageButton *BSair = nullptr;
    ts::forms::TPanel *PVideoDisplay = nullptr;
    TVideoArea *DisplayVideo = nullptr;
    TButtonEdit *editDiretorio = nullptr;
    QDateEdit *Calendario = nullptr;
    ts::forms::TPanel *PHoraMinuto = nullptr;
    TLedSpin *LedHora = nullptr;
    TLedSpin *LedMinuto = nullptr;
    ts::forms::TPanel *PDisplay = nullptr;
    ts::forms::TLedDisplay *Contador = nullptr;
    ts::forms::TPanel *PControle = nullptr;
    TButton *BPlay = nullptr;
    TButton *BStop = nullptr;
    TSlider *TBProgress = nullptr;
    ts::forms::TImageButton *BPausePequeno = nullptr;
    ts::forms::TImage *ImgLogo = nullptr;
    ts::forms::TComboBox *CBIdiomas = nullptr;
    ts::forms::TTimer *TimerVideo = nullptr;
    ts::forms::TImageList *ListaImagens = nullptr;
    ts::forms::TPopupMenu *PopupMenuTamanhoVideo = nullptr;
    ts::forms::TMenuItem *imeVideoTela = nullptr;
    ts::forms::TMenuItem *imeVideo100 = nullptr;
    ts::forms::TLabel *lblLocalArquivosVideoInexistente = nullptr;
    ts::forms::TLabel *lblArquivoVideoNaoEncontrado = nullptr;

    // Event handlers.
    void FormCreate(QObject *sender);
    void FormShow(QObject *sender);
    void FormClose(QObject *sender);
    void FormKeyDown(QObject *sender, int key, Qt::KeyboardModifiers shift);
    void BMinimizarClick(QObject *sender);
    void BSairClick(QObject *sender);
    void LedHoraChange(QObject *sender);
    void LedMinutoChange(QObject *sender);
    void imeVideoTelaClick(QObject *sender);
    void imeVideo100Click(QObject *sender);
    void EditDiretorioPropertiesButtonClick(QObject *sender);
    void BPlayClick(QObject *sender);

    void LerConfiguracao();
    void AjustarTamanhoVideo();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void CriarComponentes();
};

} // namespace ts::player
