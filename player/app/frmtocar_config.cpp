// The player window's settings: read from the recorder's settings file, never written back.
#include "frmtocar.h"

#include "dialogs.h"
#include "inifile.h"

#include <QFileInfo>

namespace ts::player {

void TfrmTocar::LerConfiguracao()
{
    editDiretorio->SetText(QString());
    iTamanhoVideo = 0;
    iIdioma = -1;

    const QString program = ProgramPath();
    const QString arquivo = QFileInfo(program).absolutePath() + QLatin1Char('/') + SettingsFileName;
    if (!QFileInfo::exists(arquivo))
        return;

    const ts::TIniFile ini(arquivo);
    if (ini.FileState() == ts::TIniFile::State::Refused) {
        // Not a regular file, too large or unreadable: said, and the defaults stay.
        ts::forms::MessageBox(this, ini.RefusalMessage(), Title, ts::forms::MB_ICONWARNING);
        return;
    }
    iTamanhoVideo = ini.ReadInteger(QStringLiteral("System"), QStringLiteral("iTamanhoVideo"), 0);
    iIdioma = ini.ReadInteger(QStringLiteral("System"), QStringLiteral("iIdioma"), -1);
    const QString dirPath = ini.ReadString(QStringLiteral("Configuracao"), QStringLiteral("sLocalSalvar"), QString());
    // Started from a network share, a drive of the recording machine is reached as that share.
    editDiretorio->SetText(AdjustNetworkFolder(dirPath, program));
}

void TfrmTocar::AjustarTamanhoVideo()
{
    iTamanhoVideo = ts::forms::ToggleVideoSize(iTamanhoVideo, DisplayVideo, imeVideoTela, imeVideo100);
}

} // namespace ts::player
