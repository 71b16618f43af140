// Start-up sequence, window buttons, closing and the end of the program.
#include "frmgravavideo.h"

#include "application.h"
#include "dialogs.h"
#include "sysutils.h"

#include <QCoreApplication>
#include <QLocale>

using namespace ts::forms;

void TfrmGravaVideo::Create()
{
    Guarded([this]() { FormCreate(); });
}

void TfrmGravaVideo::FormCreate()
{
    // Initial state.
    setAttribute(Qt::WA_OpaquePaintEvent);
    bGravando = false;
    BAtivar->show();
    BDesativar->hide();
    LabelDispositivo->SetCaption(QString());

    // Settings (written with their defaults when the file is missing).
    CarregarConfiguracao();

    // Language: list the library's languages, select and apply the chosen one. A refused
    // settings file is said in it (the built-in language when the file could not be read).
    LoadLanguage();
    m_idiomaAplicado = true;
    AvisarConfiguracaoRecusada();

    // Show what is there so far and let pending events run once.
    update();
    QCoreApplication::processEvents();

    // Device boxes.
    FillDevices();

    // Read the settings afresh, so that a language position only defaulted above is not kept.
    CarregarConfiguracao();

    // Preview, sound monitor and preview size as saved.
    ApplySavedStates();

    // The live capture, opened but not running.
    ConfigurarCaptura();

    // The saved compressor.
    AplicarCodec();

    // Status display.
    TimerAtualizaInformacao->SetEnabled(true);

    // Length of one recording file. Lengths below one minute would rotate without pause, and
    // very long ones overflow the timer: such hand-written values fall back to sane bounds.
    int minutes = iTempoGravar;
    if (minutes < 1)
        minutes = 10;
    if (minutes > 1440)
        minutes = 1440;
    TimerRecord->SetInterval(minutes * 60000);

    // Recordings a power cut left unfinished, then the retention sweep.
    RecoverRecordings();
    ApagarArquivosAntigos();

    // Window icon.
    setWindowIcon(QIcon(ImgIcone[0]->pixmap()));

    // Notification-area icon, showing the first animation frame.
    AddTrayIcon();

    // Automatic recording one second from now.
    TimerInicio->SetEnabled(true);

    // Ask the update service for a newer version.
    CheckVersionAtStart();
}

bool TfrmGravaVideo::FormClose()
{
    if (bGravando) {
        MessageBox(this, lblNecessarioPararGravacaoFinalizarSistema->Caption(), MessageTitle,
                   MB_ICONINFORMATION);
        return false;
    }
    return true;
}

void TfrmGravaVideo::FormDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    TimerAtualizaInformacao->SetEnabled(false);
    Guarded([this]() { SalvarConfiguracao(); });
    RemoveTrayIcon();
    m_recovery.reset(); // stops before its next file; the rest is done at the next start
    QCoreApplication::processEvents();
    // Finished files take their names and reach the backup folder before the program ends;
    // copies that only catch up on earlier runs wait for the next start instead of holding the end.
    Session->Copies()->DropCatchUp();
    WaitForFiles();
    QCoreApplication::exit(0);
}

void TfrmGravaVideo::BMinimizarClick() { showMinimized(); }

void TfrmGravaVideo::BOcultarClick()
{
    // Without a notification area nothing could show a hidden window again: minimise instead.
    if (ts::tray::IsAvailable())
        hide();
    else
        showMinimized();
}

void TfrmGravaVideo::BSairClick()
{
    if (!FormClose())
        return;
    m_closeAccepted = true;
    close();
    QCoreApplication::exit(0);
}

void TfrmGravaVideo::BSobreClick()
{
    ScrollBoxConfig->hide();
    PSobre->raise();
    Scroll->SetScrolling(!PSobre->isVisible());
    PSobre->setVisible(!PSobre->isVisible());
}

void TfrmGravaVideo::TimerInicioTimer()
{
    TimerInicio->SetEnabled(false);
    if (sAutoGravar != QLatin1String("S"))
        return;
    if (!bGravando)
        StartRecording(true); // gives up with the silent abort when there is no device
    if (m_startupQuestionOpen) {
        m_hideAfterStartupQuestion = true; // not while the update question waits for its answer
        return;
    }
    if (isVisible())
        BOcultarClick();
}

void TfrmGravaVideo::WMEndSession()
{
    MessageBox(this, lblNecessarioPararGravacaoAntesDesligarWindows->Caption(), MessageTitle,
               MB_ICONINFORMATION);
    if (!bGravando)
        QCoreApplication::exit(0);
}

void TfrmGravaVideo::TerminateNow()
{
    // Nobody may be there to close a box: from here on failures are logged instead.
    SetEnding(true);
    // A recording in progress is stopped properly, so that its file is complete and named.
    if (bGravando)
        Guarded([this]() { BAtivarClick(); });
    m_closeAccepted = true;
    // Ends every event loop, a message box's included: nobody may be there to answer it.
    QCoreApplication::exit(0);
}
