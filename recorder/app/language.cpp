// The window's language: the languages of the recorder's language library listed in CBIdiomas,
// and the chosen one opened and applied.
#include "frmgravavideo.h"

#include "application.h"
#include "lcf.h"
#include "logging.h"
#include "qtdialogs.h"
#include "translate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString TfrmGravaVideo::LanguageFile() const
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

void TfrmGravaVideo::LoadLanguage()
{
    // Any failure here leaves the window in its built-in texts; start-up goes on.
    try {
        CBIdiomas->setCurrentIndex(ts::lang::LcOpenStartLanguage(LanguageFile(), iIdioma, &TfrmGravaVideo::AdicionaIdioma, this));
        m_posicaoIdiomaInicial = CBIdiomas->currentIndex();
        if (CBIdiomas->currentIndex() >= 0)
            TranslateWindow();
    } catch (...) {
        qCWarning(lcSettings).noquote() << "the language library" << LanguageFile()
                                        << "is not used; the window keeps its built-in texts:" << ts::forms::CaughtFailureText();
    }
    ts::lang::TranslateQtDialogs();
}

void TfrmGravaVideo::TranslateWindow()
{
    ts::lang::LcTranslateForm(this);
    ts::lang::TranslateQtDialogs();
}
