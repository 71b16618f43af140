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
// `mode`; a partial copy is removed. `stop`, once set, ends the copy between blocks.
bool copyInto(const QString &source, int dir, const QString &name, mode_t mode, const std::atomic<bool> &stop)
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
        if (!ok || stop) {
            ok = false;
            break;
        }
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
            InstalarArquivos(UpdateFolder());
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
        NovaVersao = NewVersionOf(Retorno);
        qCInfo(lcUpdate) << "update installed, new version" << NovaVersao;
        ShowMessage(joined(lblAtualizacaoConcluidaSucesso->Caption(),
                           lblReinicieSistemaParaAtualizacoesTenhamEfeito->Caption()));
    }
    LimparPasta(UpdateFolder());
    close();
    if (pending)
        std::rethrow_exception(pending);
}

bool TFrmAtualizacaoSemBanco::Descompactar()
{
    LStatus->SetCaption(lblDescompactando->Caption());
    QCoreApplication::processEvents();
    if (!QFileInfo::exists(PackageFile()))
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Unpacked off the main thread while the window goes on answering; closing the window or
    // ending the program stops it between blocks.
    QString erro;
    RunAside("ts-unzip", [&]() {
        try {
            ts::zip::ExtractAll(PackageFile(), UpdateFolder(), PackageLimits, &m_stop);
        } catch (const std::exception &e) {
            erro = QString::fromUtf8(e.what());
        } catch (...) {
            erro = QStringLiteral("Unknown error");
        }
    });
    QApplication::restoreOverrideCursor();
    if (!erro.isEmpty()) {
        qCWarning(lcUpdate).noquote() << "unpacking failed:" << erro;
        return false;
    }
    return true;
}

void TFrmAtualizacaoSemBanco::RunAside(const char *name, const std::function<void()> &work)
{
    QEventLoop wait;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&]() {
        ts::NameThisThread(name);
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!done)
        wait.exec();
    if (!done)
        m_stop = true; // every event loop is ending: so is the program
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

void TFrmAtualizacaoSemBanco::InstalarArquivos(const QString &dirPath)
{
    // The program folder is changed all at once or not at all: every file is first copied next
    // to its target under a name of its own (which closing the window or ending the program
    // stops, and which is then undone), and only then are the targets set aside and the copies
    // given their names, which nothing stops. All of it off the main thread.
    InstallOutcome outcome = InstallOutcome::Installed;
    QString reason;
    RunAside("ts-install", [&]() { outcome = Install(dirPath, reason); });
    switch (outcome) {
    case InstallOutcome::Installed:
        return;
    case InstallOutcome::NotSetAside:
        qCWarning(lcUpdate).noquote() << "installation cancelled:" << reason;
        ShowMessage(lblAtualizacaoCancelada->Caption());
        Abort();
    case InstallOutcome::Refused:
        qCWarning(lcUpdate).noquote() << "installation refused, nothing changed:" << reason;
        Abort();
    case InstallOutcome::Stopped:
        qCInfo(lcUpdate).noquote() << "installation stopped, nothing changed:" << reason;
        Abort();
    }
}

TFrmAtualizacaoSemBanco::InstallOutcome TFrmAtualizacaoSemBanco::Install(const QString &dirPath, QString &reason)
{
    struct File {
        QString source;   // in the update folder
        QString relative; // its folder below the program folder: "" or "a/b/"
        QString name;
        QString staged; // the copy's name until it takes the file's name
        int folder = -1;  // index into `folders`
    };
    QList<File> files;
    std::vector<UniqueFd> folders; // the target folders that exist, open
    QHash<QString, int> folderIndex;

    const UniqueFd program(::open(fsName(m_programDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!program.valid()) {
        reason = QStringLiteral("cannot open the program folder %1: %2").arg(m_programDir, QString::fromLocal8Bit(std::strerror(errno)));
        return InstallOutcome::Refused;
    }

    // What goes where, in the order of the installation: a folder's own files, then its
    // sub-folders (hidden ones are not listed, links to folders not followed). Nothing is
    // written outside the program folder, and nothing of the program folder is moved aside but
    // files: a folder of the package that is a link or a file there, or a file of the package
    // that is a folder there, refuses the package before anything is written.
    QStringList pendingFolders{dirPath};
    for (qsizetype i = 0; i < pendingFolders.size(); ++i) {
        const QString current = pendingFolders[i];
        const QString relativePath = current.mid(UpdateFolder().size());
        UniqueFd destination = ts::zip::OpenFolderBelow(program.get(), relativePath, false);
        if (!destination.valid() && errno != ENOENT) {
            reason = QStringLiteral("the folder \"%1\" of the program folder is a link or a file").arg(relativePath);
            return InstallOutcome::Refused;
        }
        for (const QFileInfo &entry :
             entries(current, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                continue; // the sub-folder pass below
            const QString name = entry.fileName();
            const qsizetype dot = name.lastIndexOf(u'.');
            if (dot >= 0 && name.mid(dot).toUpper() == QLatin1String(".ZIP"))
                continue; // archives are never installed
            if (!destination.valid()) {
                // Its folder does not exist: the file is left out.
                qCInfo(lcUpdate) << "not installed:" << m_programDir + relativePath + name;
                continue;
            }
            struct stat targetPath;
            if (::fstatat(destination.get(), fsName(name).constData(), &targetPath, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(targetPath.st_mode)) {
                reason = QStringLiteral("the file \"%1\" of the package is a folder in the program folder").arg(relativePath + name);
                return InstallOutcome::Refused;
            }
            if (!folderIndex.contains(relativePath)) {
                folderIndex.insert(relativePath, int(folders.size()));
                folders.push_back(UniqueFd(::fcntl(destination.get(), F_DUPFD_CLOEXEC, 0)));
            }
            const int index = int(files.size());
            files.append({entry.filePath(), relativePath, name, QStringLiteral(".atualizacao-%1.novo").arg(index),
                             folderIndex.value(relativePath)});
        }
        QStringList sub;
        ListarPastas(current, sub);
        for (const QString &itemName : sub)
            if (itemName != QLatin1String(".") && itemName != QLatin1String(".."))
                pendingFolders.append(current + itemName + u'/');
    }

    // The copies, under names of their own; stopped or failed, they all go again.
    qsizetype copied = 0;
    auto undo = [&]() {
        for (qsizetype i = 0; i < copied; ++i)
            ::unlinkat(folders[size_t(files[i].folder)].get(), fsName(files[i].staged).constData(), 0);
    };
    for (const File &a : files) {
        if (m_stop) {
            undo();
            reason = QStringLiteral("the window closed or the program is ending");
            return InstallOutcome::Stopped;
        }
        const int dir = folders[size_t(a.folder)].get();
        // An installed file keeps the permissions of the file it replaces; a new one those it
        // was unpacked with.
        struct stat anterior, novo;
        const bool replaces = ::fstatat(dir, fsName(a.name).constData(), &anterior, AT_SYMLINK_NOFOLLOW) == 0;
        if (::stat(fsName(a.source).constData(), &novo) != 0)
            novo.st_mode = 0644;
        const mode_t mode = replaces && S_ISREG(anterior.st_mode) ? anterior.st_mode & 07777 : novo.st_mode & 0777;
        ::unlinkat(dir, fsName(a.staged).constData(), 0); // left by a run that was killed
        if (!copyInto(a.source, dir, a.staged, mode, m_stop)) {
            const QString erro = QString::fromLocal8Bit(std::strerror(errno));
            undo();
            if (m_stop) {
                reason = QStringLiteral("the window closed or the program is ending");
                return InstallOutcome::Stopped;
            }
            reason = QStringLiteral("cannot copy %1: %2").arg(m_programDir + a.relative + a.name, erro);
            return InstallOutcome::Refused;
        }
        ++copied;
    }

    // Every file set aside and replaced by its copy: renames only, not stopped.
    for (qsizetype i = 0; i < files.size(); ++i) {
        const File &a = files[i];
        const int dir = folders[size_t(a.folder)].get();
        const QString target = m_programDir + a.relative + a.name;
        const auto [old, old1] = backupNames(QString(), a.name);
        ::unlinkat(dir, fsName(old).constData(), 0);
        ::unlinkat(dir, fsName(old1).constData(), 0);
        QString setAside;
        struct stat st;
        if (::fstatat(dir, fsName(a.name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (renameNoReplace(dir, a.name, old))
                setAside = old;
            else if (renameNoReplace(dir, a.name, old1))
                setAside = old1;
            else {
                // What is installed stays so; the rest of the package is not installed.
                for (qsizetype j = i; j < files.size(); ++j)
                    ::unlinkat(folders[size_t(files[j].folder)].get(), fsName(files[j].staged).constData(), 0);
                reason = QStringLiteral("cannot set aside %1").arg(target);
                return InstallOutcome::NotSetAside;
            }
        }
        if (renameNoReplace(dir, a.staged, a.name)) {
            qCInfo(lcUpdate) << "installed" << target;
            continue;
        }
        // The program must not lose the file: the one set aside goes back under its name.
        qCWarning(lcUpdate) << "cannot give" << target << "its name:" << std::strerror(errno);
        ::unlinkat(dir, fsName(a.staged).constData(), 0);
        if (!setAside.isEmpty())
            renameNoReplace(dir, setAside, a.name);
    }
    return InstallOutcome::Installed;
}

void TFrmAtualizacaoSemBanco::ListarPastas(const QString &dirPath, QStringList &items)
{
    // Hidden folders are not listed; links to folders are not followed.
    for (const QFileInfo &entry : entries(dirPath, QDir::Dirs | QDir::NoSymLinks))
        items.append(entry.fileName());
}

void TFrmAtualizacaoSemBanco::LimparPasta(const QString &dirPath)
{
    // A link in the folder's place is removed, never what it leads to.
    QString sem = dirPath;
    while (sem.endsWith(u'/'))
        sem.chop(1);
    if (QFileInfo(sem).isSymLink()) {
        QFile::remove(sem);
        return;
    }
    for (const QFileInfo &entry : entries(dirPath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (!entry.isDir() || entry.isSymLink())
            QFile::remove(entry.filePath());
    QStringList pendingFolders;
    ListarPastas(dirPath, pendingFolders);
    for (const QString &itemName : pendingFolders) {
        if (itemName == QLatin1String(".") || itemName == QLatin1String(".."))
            continue;
        LimparPasta(dirPath + itemName + u'/');
        QDir(dirPath).rmdir(itemName);
    }
}

} // namespace ts::update
