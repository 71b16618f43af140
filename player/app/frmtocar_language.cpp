// The player's language: the languages of its language library listed in CBIdiomas, and the
// language at the recorder's stored position opened and applied (start step 5).
#include "frmtocar.h"

#include "lcf.h"
#include "translate.h"

#include <QDir>
#include <QFileInfo>

namespace ts::player {
namespace {
constexpr int kPortuguesBrasil = 1046;
}

int TfrmTocar::AdicionaIdioma(int lcid, void *userData)
{
    auto *form = static_cast<TfrmTocar *>(userData);
    form->CBIdiomas->AddObject(ts::lang::LcLocaleName(lcid), lcid);
    return 1;
}

void TfrmTocar::CarregarIdioma()
{
    // Any failure leaves the window in its built-in texts; the start goes on.
    try {
        // The player's own program path with its extension replaced by ".lcf".
        const QFileInfo programa(CaminhoPrograma());
        const QString arquivo = QDir(programa.path()).filePath(programa.completeBaseName() + QStringLiteral(".lcf"));
        ts::lang::LcLoadLanguage(arquivo, kPortuguesBrasil, &TfrmTocar::AdicionaIdioma, this);

        QList<int> lcids;
        for (int i = 0; i < CBIdiomas->count(); ++i)
            lcids.append(CBIdiomas->ItemObject(i));
        CBIdiomas->setCurrentIndex(ts::lang::LcPosicaoInicial(lcids, iIdioma, kPortuguesBrasil));

        if (CBIdiomas->currentIndex() < 0)
            return;
        ts::lang::LcLoadLanguage(arquivo, CBIdiomas->ItemObject(CBIdiomas->currentIndex()), nullptr, nullptr);
        ts::lang::LcTranslateForm(this);
    } catch (...) {
    }
}

} // namespace ts::player
