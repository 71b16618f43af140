// Second half of an update: unpacking the package, installing its files over the program
// folder with a backup of every file replaced, the completion report and the outcome.
#include "frmatualizacao.h"

#include "application.h"
#include "dialogs.h"
#include "namedthread.h"
#include "protocol.h"
#include "safepath.h"
#include "unzip.h"
#include "updatelog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace ts::forms;

namespace ts::update {

namespace {

// Two captions joined by an empty line.
QString joined(const QString &a, const QString &b) { return a + QStringLiteral("\n\n") + b; }

using ts::zip::UniqueFd;

QByteArray fsName(const QString &name) { return QFile::encodeName(name); }

// Renames within one folder without ever replacing a file of the new name.
bool renameNoReplace(int dir, const QString &from, const QString &to)
{
    const QByteArray a = fsName(from), b = fsName(to);
    if (::renameat2(dir, a.constData(), dir, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that flag.
    struct stat st;
    if (::fstatat(dir, b.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    return ::renameat(dir, a.constData(), dir, b.constData()) == 0;
}

// Copies the file `source` to `name` in the folder `dir`, which must not exist yet, and gives it
// `mode`; a partial copy is removed.
bool copyInto(const QString &source, int dir, const QString &name, mode_t mode)
{
    const UniqueFd in(::open(fsName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return false;
    const QByteArray target = fsName(name);
    const UniqueFd out(::openat(dir, target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += w;
        }
        if (!ok)
            break;
    }
    ok = ok && ::fchmod(out.get(), mode) == 0 && ::fsync(out.get()) == 0;
    if (!ok)
        ::unlinkat(dir, target.constData(), 0);
    return ok;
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
    // Unpacked on a thread of its own while the window goes on answering; closing the window
    // or ending the program stops it between blocks.
    QString erro;
    QEventLoop espera;
    std::atomic<bool> pronto{false};
    std::thread worker = ts::StartNamedThread("ts-unzip", [&]() {
        try {
            ts::zip::ExtractAll(ArquivoPacote(), PastaAtualizacao(), LimitesPacote, &m_parar);
        } catch (const std::exception &e) {
            erro = QString::fromUtf8(e.what());
        } catch (...) {
            erro = QStringLiteral("Unknown error");
        }
        pronto = true;
        QMetaObject::invokeMethod(&espera, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!pronto)
        espera.exec();
    if (!pronto)
        m_parar = true; // every event loop is ending: so is the program
    worker.join();
    QApplication::restoreOverrideCursor();
    if (!erro.isEmpty()) {
        qCWarning(lcUpdate).noquote() << "unpacking failed:" << erro;
        return false;
    }
    return true;
}

void TFrmAtualizacaoSemBanco::InstalarArquivos(const QString &pasta)
{
    const QString relativa = pasta.mid(PastaAtualizacao().size());
    const UniqueFd programa(::open(fsName(m_programDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!programa.valid()) {
        qCWarning(lcUpdate) << "cannot open the program folder" << m_programDir << std::strerror(errno);
        Abort();
    }
    if (relativa.isEmpty()) {
        // Nothing is written outside the program folder: an installation that would pass through
        // a link to a folder is refused before any file is touched.
        QStringList pastas{QString()};
        for (qsizetype i = 0; i < pastas.size(); ++i) {
            QStringList sub;
            ListarPastas(PastaAtualizacao() + pastas[i], sub);
            for (const QString &nome : sub)
                if (nome != QLatin1String(".") && nome != QLatin1String(".."))
                    pastas.append(pastas[i] + nome + u'/');
            if (!ts::zip::OpenFolderBelow(programa.get(), pastas[i], false).valid() && errno != ENOENT) {
                qCWarning(lcUpdate) << "refused: the folder" << pastas[i] << "of the program folder is a link";
                Abort();
            }
        }
    }
    const UniqueFd destino = ts::zip::OpenFolderBelow(programa.get(), relativa, false);
    if (!destino.valid() && errno != ENOENT) {
        qCWarning(lcUpdate) << "refused: the folder" << relativa << "of the program folder is a link";
        Abort();
    }
    for (const QFileInfo &entry :
         entries(pasta, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            continue; // the sub-folder pass below
        const QString name = entry.fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot >= 0 && name.mid(dot).toUpper() == QLatin1String(".ZIP"))
            continue; // archives are never installed
        const QString target = m_programDir + relativa + name;
        if (!destino.valid()) {
            // Its folder does not exist: the file is left out.
            qCInfo(lcUpdate) << "not installed:" << target;
            continue;
        }
        const int dir = destino.get();
        const auto [old, old1] = backupNames(QString(), name);
        ::unlinkat(dir, fsName(old).constData(), 0);
        ::unlinkat(dir, fsName(old1).constData(), 0);

        // An installed file keeps the permissions of the file it replaces; a new one those it
        // was unpacked with.
        struct stat anterior, novo;
        const bool substitui = ::fstatat(dir, fsName(name).constData(), &anterior, AT_SYMLINK_NOFOLLOW) == 0;
        if (::stat(fsName(entry.filePath()).constData(), &novo) != 0)
            novo.st_mode = 0644;
        const mode_t mode = substitui && S_ISREG(anterior.st_mode) ? anterior.st_mode & 07777 : novo.st_mode & 0777;
        QString setAside;
        if (substitui) {
            if (renameNoReplace(dir, name, old))
                setAside = old;
            else if (renameNoReplace(dir, name, old1))
                setAside = old1;
            else {
                qCWarning(lcUpdate) << "cannot set aside" << target;
                ShowMessage(lblAtualizacaoCancelada->Caption());
                Abort();
            }
        }
        if (!copyInto(entry.filePath(), dir, name, mode)) {
            if (setAside.isEmpty()) {
                qCInfo(lcUpdate) << "not installed:" << target << std::strerror(errno);
                continue;
            }
            // The program must not lose the file: the one set aside goes back under its name.
            qCWarning(lcUpdate) << "copy failed, restoring" << target;
            renameNoReplace(dir, setAside, name);
            Abort();
        }
        qCInfo(lcUpdate) << "installed" << target;
        QCoreApplication::processEvents();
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
    // A link in the folder's place is removed, never what it leads to.
    QString sem = pasta;
    while (sem.endsWith(u'/'))
        sem.chop(1);
    if (QFileInfo(sem).isSymLink()) {
        QFile::remove(sem);
        return;
    }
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
