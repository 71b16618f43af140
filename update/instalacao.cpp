// Second half of an update: unpacking the package, installing its files over the program
// folder with a backup of every file replaced, the completion report and the outcome.
#include "frmatualizacao.h"

#include "application.h"
#include "dialogs.h"
#include "protocol.h"
#include "unzip.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

using namespace ts::forms;

namespace ts::update {

namespace {

// Two captions joined by an empty line.
QString joined(const QString &a, const QString &b) { return a + QStringLiteral("\n\n") + b; }

// Renames without ever replacing a file of the new name.
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that flag.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        return false;
    return ::rename(a.constData(), b.constData()) == 0;
}

// The two backup names of a file: stem + "-old" / "-old1" + extension (from the last ".").
QPair<QString, QString> backupNames(const QString &folder, const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString ext = dot < 0 ? QString() : name.mid(dot);
    return {folder + stem + QStringLiteral("-old") + ext, folder + stem + QStringLiteral("-old1") + ext};
}

// A search of a folder's entries, "." and ".." included, in the order the file system gives.
QFileInfoList entries(const QString &folder, QDir::Filters filters)
{
    return QDir(folder).entryInfoList(filters, QDir::Unsorted);
}

} // namespace

void TFrmAtualizacaoSemBanco::ConcluirAtualizacao()
{
    IdAntiFreeze1->SetActive(false);
    if (Falhou)
        return;
    std::exception_ptr pending;
    try {
        MarcarEtapa(3, false);
        if (!Descompactar()) {
            Falhou = true;
            MarcarEtapa(3, true);
            ShowMessage(joined(lblNaoPossivelEfetuarAtualizacao->Caption(),
                               lblErroDescompactarArquivoAtualizacao->Caption()));
            Abort();
        }
        try {
            MarcarEtapa(4, false);
            InstalarArquivos(PastaAtualizacao());
            MarcarEtapa(5, false);
            WebBrowser2->Navigate(ServiceUrl(RequestCompletionReport(Versao, Produto, Guid)));
        } catch (...) {
            Falhou = true;
            MarcarEtapa(4, true);
            ShowMessage(lblNaoPossivelEfetuarAtualizacao->Caption());
            Abort();
        }
    } catch (...) {
        pending = std::current_exception();
    }

    if (!Falhou) {
        MarcarEtapa(6, false);
        LStatus->SetCaption(lblConcluido->Caption());
        NovaVersao = NovaVersaoDe(Retorno);
        qCInfo(lcUpdate) << "update installed, new version" << NovaVersao;
        ShowMessage(joined(lblAtualizacaoConcluidaSucesso->Caption(),
                           lblReinicieSistemaParaAtualizacoesTenhamEfeito->Caption()));
    }
    LimparPasta(PastaAtualizacao());
    close();
    if (pending)
        std::rethrow_exception(pending);
}

bool TFrmAtualizacaoSemBanco::Descompactar()
{
    LStatus->SetCaption(lblDescompactando->Caption());
    QCoreApplication::processEvents();
    if (!QFileInfo::exists(ArquivoPacote()))
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        ts::zip::ExtractAll(ArquivoPacote(), PastaAtualizacao());
    } catch (const std::exception &e) {
        qCWarning(lcUpdate) << "unpacking failed:" << e.what();
        QApplication::restoreOverrideCursor();
        return false;
    }
    QApplication::restoreOverrideCursor();
    return true;
}

void TFrmAtualizacaoSemBanco::InstalarArquivos(const QString &pasta)
{
    const QString relativa = pasta.mid(PastaAtualizacao().size());
    for (const QFileInfo &entry :
         entries(pasta, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            continue; // the sub-folder pass below
        const QString name = entry.fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot >= 0 && name.mid(dot).toUpper() == QLatin1String(".ZIP"))
            continue; // archives are never installed
        const QString folder = m_programDir + relativa;
        const QString target = folder + name;
        const auto [old, old1] = backupNames(folder, name);
        QFile::remove(old);
        QFile::remove(old1);

        QString setAside;
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            if (renameNoReplace(target, old))
                setAside = old;
            else if (renameNoReplace(target, old1))
                setAside = old1;
            else {
                qCWarning(lcUpdate) << "cannot set aside" << target;
                ShowMessage(lblAtualizacaoCancelada->Caption());
                Abort();
            }
        }
        if (!QFile::copy(entry.filePath(), target)) {
            if (setAside.isEmpty()) {
                // Nothing was set aside (its folder does not exist, say): the file is left out.
                qCInfo(lcUpdate) << "not installed:" << target;
                continue;
            }
            // The program must not lose the file: the one set aside goes back under its name.
            qCWarning(lcUpdate) << "copy failed, restoring" << target;
            QFile::remove(target);
            renameNoReplace(setAside, target);
            Abort();
        }
        qCInfo(lcUpdate) << "installed" << target;
    }

    QStringList pastas;
    ListarPastas(pasta, pastas);
    for (const QString &nome : pastas) {
        if (nome == QLatin1String(".") || nome == QLatin1String(".."))
            continue;
        QCoreApplication::processEvents();
        InstalarArquivos(pasta + nome + u'/');
    }
}

void TFrmAtualizacaoSemBanco::ListarPastas(const QString &pasta, QStringList &lista)
{
    // Hidden folders are not listed; links to folders are not followed.
    for (const QFileInfo &entry : entries(pasta, QDir::Dirs | QDir::NoSymLinks))
        lista.append(entry.fileName());
}

void TFrmAtualizacaoSemBanco::LimparPasta(const QString &pasta)
{
    for (const QFileInfo &entry : entries(pasta, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (!entry.isDir() || entry.isSymLink())
            QFile::remove(entry.filePath());
    QStringList pastas;
    ListarPastas(pasta, pastas);
    for (const QString &nome : pastas) {
        if (nome == QLatin1String(".") || nome == QLatin1String(".."))
            continue;
        LimparPasta(pasta + nome + u'/');
        QDir(pasta).rmdir(nome);
    }
}

} // namespace ts::update
