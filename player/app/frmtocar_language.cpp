// The player's language: the languages of its language library listed in CBIdiomas, and the
// language at the recorder's stored position opened and applied.
#include "frmtocar.h"

#include "application.h"
#include "lcf.h"
#include "playerlog.h"
#include "qtdialogs.h"
#include "translate.h"

#include <QDir>
#include <QFileInfo>

namespace ts::player {

int TfrmTocar::AdicionaIdioma(int lcid, void *userData)
{
    auto *form = static_cast<TfrmTocar *>(userData);
    form->CBIdiomas->AddObject(ts::lang::LcLocaleName(lcid), lcid);
    return 1;
}

void TfrmTocar::LoadLanguage()
{
    // Any failure leaves the window in its built-in texts; the start goes on.
    try {
        // The player's own program path with its extension replaced by ".lcf".
        const QFileInfo program(ProgramPath());
        const QString arquivo = QDir(program.path()).filePath(program.completeBaseName() + QStringLiteral(".lcf"));
        CBIdiomas->setCurrentIndex(ts::lang::LcOpenStartLanguage(arquivo, iIdioma, &TfrmTocar::AdicionaIdioma, this));
        if (CBIdiomas->currentIndex() >= 0)
            ts::lang::LcTranslateForm(this);
    } catch (...) {
        qCWarning(lcPlayer).noquote() << "the language library is not used; the window keeps its built-in texts:"
                                      << ts::forms::CaughtFailureText();
    }
    // Month and day names, and Qt's own dialogs (the folder browser), in the language the window
    // shows, not the system's.
    Calendario->setLocale(ts::lang::LcLocale(ts::lang::LcShownLcid()));
    ts::lang::TranslateQtDialogs();
}

} // namespace ts::player
