#pragma once
// The recorder's main window. It lives as long as the program and owns every component and
// every piece of state of the recorder; its operations are spread over several files by concern
// (construction, start-up and closing, settings file, ...).
#include "forms.h"
#include "tray.h"

#include <QDateTime>
#include <QScrollArea>
#include <QString>

using ts::forms::TComboBox;
using ts::forms::TImage;
using ts::forms::TImageButton;
using ts::forms::TImageList;
using ts::forms::TLabel;
using ts::forms::TMenuItem;
using ts::forms::TPanel;
using ts::forms::TPopupMenu;
using ts::forms::TScrollingText;
using ts::forms::TTimer;

// The settings of the sections "Configuracao" and "Fonte" that the settings page edits and a
// save writes; they take effect at the next start.
struct TConfiguracaoPendente {
    QString sAutoGravar;
    int iDiasGravar = 0;
    int iTempoGravar = 0;
    QString sCodec;
    QString sLocalSalvar;
    QString sLocalBackup;
    QString sVideoDevice;
    QString sAudioDevice;
    QString sVideoSource;
    QString sAudioSource;
    int iModo = 0;
    int iTipoEntrada = 0;
    int iCanal = 0;
    int iTamanhoCaptura = 0;
};

class TfrmGravaVideo : public ts::forms::TForm {
    Q_OBJECT
public:
    // The built-in caption, by which a running recorder is recognised.
    static inline const QString BuiltInCaption = QStringLiteral("Tevra Sentrav Vídeo");
    // Title of every message box of the recorder.
    static inline const QString MessageTitle = QStringLiteral("Tevra Sentrav Vídeo");

    // programDir: the folder that holds the settings file and the language library.
    explicit TfrmGravaVideo(const QString &programDir, QWidget *parent = nullptr);
    ~TfrmGravaVideo() override;

    // Runs the start-up sequence; a failure is reported in the standard way and ends it there.
    void Create();

    QString ProgramDir() const { return m_programDir; }
    QString SettingsFileName() const;

    // --- settings file
    void CarregarConfiguracao();
    void SalvarConfiguracao();
    void CriarConfiguracaoPadrao();

    // --- start-up, buttons, closing
    void FormCreate();
    bool FormClose();  // false when the close is refused
    void FormDestroy();
    void BMinimizarClick();
    void BOcultarClick();
    void BSairClick();
    void BSobreClick();
    void TimerInicioTimer();
    void WMEndSession();
    // The program is being ended from outside (a signal, the session going away): no question
    // that nobody could answer; the settings are kept and the program ends.
    void TerminateNow();

    // --- state
    bool bGravando = false;

    // Live settings, one per key.
    int iVideoAtivo = 1;
    int iTamanhoVideo = 0;
    int iSomAtivo = 1;
    int iIdioma = -1;
    QString sAutoGravar;
    int iDiasGravar = 30;
    int iTempoGravar = 10;
    QString sCodec;
    QString sLocalSalvar;
    QString sLocalBackup;
    QString sVideoDevice;
    QString sAudioDevice;
    QString sVideoSource;
    QString sAudioSource;
    int iModo = 0;
    int iTipoEntrada = 0;
    int iCanal = 0;
    int iTamanhoCaptura = 0;
    QString sVersao;
    QString sGuid;

    TConfiguracaoPendente ConfiguracaoPendente;

    // --- components
    TPanel *PDisplayVideo = nullptr;
    TPanel *PSobre = nullptr;
    TScrollingText *Scroll = nullptr;
    QScrollArea *ScrollBoxConfig = nullptr;
    TPanel *PDisplay = nullptr;
    TLabel *LabelDispositivo = nullptr;

    TImageButton *BSobre = nullptr;
    TImageButton *BConfigArq = nullptr;
    TImageButton *BSomAtivo = nullptr;
    TImageButton *BSomDesativo = nullptr;
    TImageButton *BVideoAtivado = nullptr;
    TImageButton *BVideoDesativado = nullptr;
    TImageButton *BAtivar = nullptr;
    TImageButton *BDesativar = nullptr;
    TImageButton *BMinimizar = nullptr;
    TImageButton *BOcultar = nullptr;
    TImageButton *BSair = nullptr;
    TImage *ImgLogo = nullptr;
    TLabel *LabelFabricante = nullptr;

    TComboBox *CBIdiomas = nullptr;
    TComboBox *ComboBoxVideoDevice = nullptr;
    TComboBox *ComboBoxAudioDevice = nullptr;

    TImage *ImgIcone[8] = {};
    TImageList *ListaImagens = nullptr;

    TTimer *TimerAtualizaInformacao = nullptr;
    TTimer *TimerRecord = nullptr;
    TTimer *TimerIcone = nullptr;
    TTimer *TimerPopup = nullptr;
    TTimer *TimerInicio = nullptr;
    TTimer *TimerMataArquivos = nullptr;

    TLabel *lblNecessarioPararGravacaoFinalizarSistema = nullptr;
    TLabel *lblNecessarioPararGravacaoAntesDesligarWindows = nullptr;
    TLabel *lblHaNovaAtualizacaoDisponivelDesejaAtualizarAgora = nullptr;

    // --- notification-area icon and menu
    ts::tray::NOTIFYICONDATA IconeBandeja;
    quint8 iQuadroIcone = 0;
    TPopupMenu *PopupTrayIcon = nullptr;
    TMenuItem *MenuAtivar_Desativar = nullptr;
    TMenuItem *MenuOcultar_Restaurar = nullptr;
    TMenuItem *Fechar1 = nullptr;
    TLabel *lblOcultar = nullptr;
    TLabel *lblRestaurar = nullptr;
    TLabel *lblParar = nullptr;
    TLabel *lblGravar = nullptr;
    void CreateTrayComponents();
    void AdicionarIconeBandeja();
    void RemoverIconeBandeja();
    // Shows animation frame `frame` (1..8) as the application's and the notification icon.
    void MostrarQuadroIcone(int frame);
    void TimerIconeTimer();
    void WMIconeBandeja(int lParam);
    void TimerPopupTimer();
    void PopupTrayIconPopup();
    void MenuAtivar_DesativarClick();
    void MenuOcultar_RestaurarClick();
    void Fechar1Click();

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void CreateComponents();
    void ConnectEvents();

    QString m_programDir;
    QPixmap m_skin;
    bool m_destroyed = false;
    bool m_closeAccepted = false;
};
