// The window's language: the languages of the recorder's language library listed in CBIdiomas,
// and the chosen one opened and applied (start-up step 3).
#include "frmgravavideo.h"

#include "lcf.h"
#include "translate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
constexpr int kPortuguesBrasil = 1046;
}

QString TfrmGravaVideo::ArquivoIdioma() const
{
    // The program's own file name with its extension replaced by ".lcf", in the program folder.
    const QFileInfo program(QCoreApplication::applicationFilePath());
    return QDir(m_programDir).filePath(program.completeBaseName() + QStringLiteral(".lcf"));
}

int TfrmGravaVideo::AdicionaIdioma(int lcid, void *userData)
{
    auto *form = static_cast<TfrmGravaVideo *>(userData);
    form->CBIdiomas->AddObject(ts::lang::LcLocaleName(lcid), lcid);
    return 1;
}

void TfrmGravaVideo::CarregarIdioma()
{
    // Any failure here leaves the window in its built-in texts; start-up goes on.
    try {
        const QString arquivo = ArquivoIdioma();
        ts::lang::LcLoadLanguage(arquivo, kPortuguesBrasil, &TfrmGravaVideo::AdicionaIdioma, this);

        QList<int> lcids;
        for (int i = 0; i < CBIdiomas->count(); ++i)
            lcids.append(CBIdiomas->ItemObject(i));
        CBIdiomas->setCurrentIndex(ts::lang::LcPosicaoInicial(lcids, iIdioma, kPortuguesBrasil));

        if (CBIdiomas->currentIndex() < 0)
            return;
        ts::lang::LcLoadLanguage(arquivo, CBIdiomas->ItemObject(CBIdiomas->currentIndex()), nullptr, nullptr);
        TraduzirJanela();
    } catch (...) {
    }
}

void TfrmGravaVideo::TraduzirJanela()
{
    ts::lang::LcTranslateForm(this);
}
