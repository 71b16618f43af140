// The recorder program: one instance at a time, one main window, the message loop.
#include "application.h"
#include "dialogs.h"
#include "frmatualizacao.h"
#include "frmgravavideo.h"
#include "gstinit.h"
#include "net.h"
#include "sessionend.h"
#include "singleinstance.h"

#include <QCoreApplication>

using namespace ts::forms;

int main(int argc, char **argv)
{
    ts::media::LimitMemoryArenas();
    TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TevraSentravVideo"));

    SingleInstance instance(TfrmGravaVideo::BuiltInCaption);
    if (instance.OtherIsRunning()) {
        MessageBox(nullptr,
                   QStringLiteral("O Sistema \"Tevra Sentrav Vídeo\" já está em execução!"),
                   TfrmGravaVideo::MessageTitle, MB_ICONINFORMATION);
        return 0;
    }

    TApplication::SetTitle(QStringLiteral("Tevra Sentrav Vídeo 2012"));

    auto *window = new TfrmGravaVideo(QCoreApplication::applicationDirPath());
    SessionEnd sessionEnd;
    ConnectGuarded(&sessionEnd, &SessionEnd::QueryEnd, window, [window]() { window->WMEndSession(); });
    ConnectGuarded(&sessionEnd, &SessionEnd::Terminate, window, [window]() {
        ts::net::StopAllRequests(); // an update request under way ends with the program
        window->TerminateNow();
    });
    window->Create();
    if (Ending()) {
        // Ended from outside during the start-up (an update question or run, say).
        delete window;
        return 0;
    }
    // The update window of the program, created hidden (it translates itself and resets its
    // steps); the launcher runs windows of its own.
    TFrmAtualizacaoSemBanco FrmAtualizacaoSemBanco(window->ProgramDir());
    window->show();

    const int rc = app.exec();
    delete window; // saves the settings
    return rc;
}
