#include "segments.h"

#include "U_Funcoes.h"
#include "logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QString FileTimeText(const QDateTime &moment)
{
    const QDate d = moment.date();
    const QTime t = moment.time();
    QString year = QString::number(d.year());
    if (year.size() == 4)
        year = year.mid(2, 2);
    const auto two = [](int n) { return CompletaEsquerda(QString::number(n), u'0', 2); };
    return two(d.day()) + two(d.month()) + year + two(t.hour()) + two(t.minute());
}

QString PathIn(const QString &folder, const QString &name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

QString FreeStartName(const QString &folder, const QString &inicio)
{
    QString name = inicio + QStringLiteral(".avi");
    for (int n = 2; QFileInfo::exists(PathIn(folder, name)); ++n)
        name = inicio + u'_' + QString::number(n) + QStringLiteral(".avi");
    return name;
}

namespace {
// Moves a file to a name that must not exist yet; atomic, never replaces.
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::link(a.constData(), b.constData()) == 0) {
        ::unlink(a.constData());
        return true;
    }
    if (errno == EEXIST)
        return false;
    // File systems without hard links: fall back to a checked rename.
    if (QFileInfo::exists(to))
        return false;
    return ::rename(a.constData(), b.constData()) == 0;
}
} // namespace

QString RenameFinished(const QString &folder, const QString &startFile, const QString &inicio,
                           const QString &fim)
{
    const QString source = PathIn(folder, startFile);
    if (!QFileInfo(source).isFile())
        return {};
    const QString base = inicio + u'a' + fim;
    QString name = base + QStringLiteral(".avi");
    for (int n = 2; n < 1000; ++n) {
        if (!QFileInfo::exists(PathIn(folder, name)) && renameNoReplace(source, PathIn(folder, name)))
            return name;
        if (!QFileInfo(source).isFile())
            return {};
        name = base + u'_' + QString::number(n) + QStringLiteral(".avi");
    }
    return {};
}

BackupCopier::BackupCopier() : m_thread([this]() { run(); }) {}

BackupCopier::~BackupCopier()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void BackupCopier::Queue(const QString &source, const QString &backupFolder, const QString &name)
{
    if (backupFolder.isEmpty() || !QFileInfo(backupFolder).isDir() || !QFileInfo(source).isFile())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({source, PathIn(backupFolder, name)});
    }
    m_cv.notify_all();
}

void BackupCopier::SetReport(Report report)
{
    std::lock_guard lock(m_mutex);
    m_report = std::move(report);
}

void BackupCopier::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this]() { return m_jobs.empty() && !m_busy; });
}

bool BackupCopier::CopyFile(const QString &source, const QString &target, QString *why)
{
    const QFileInfo t(target);
    const QString temp = PathIn(t.path(), QStringLiteral(".") + t.fileName() + QStringLiteral(".part"));
    QFile::remove(temp);
    QFile in(source);
    QFile out(temp);
    QString reason;
    if (!in.open(QIODevice::ReadOnly))
        reason = in.errorString();
    else if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        reason = out.errorString();
    if (!reason.isEmpty()) {
        out.remove();
        if (why)
            *why = reason;
        return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            reason = in.errorString();
            break;
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            reason = out.errorString();
            break;
        }
    }
    if (reason.isEmpty() && (!out.flush() || ::fsync(out.handle()) != 0))
        reason = QString::fromLocal8Bit(std::strerror(errno));
    out.close();
    if (reason.isEmpty() &&
        ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    if (!reason.isEmpty()) {
        QFile::remove(temp);
        if (why)
            *why = reason;
        return false;
    }
    return true;
}

void BackupCopier::run()
{
    for (;;) {
        Job job;
        Report report;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this]() { return m_quit || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // quitting with nothing left to copy
            job = m_jobs.front();
            m_jobs.pop_front();
            m_busy = true;
            report = m_report;
        }
        QString why;
        if (CopyFile(job.source, job.target, &why))
            qCInfo(lcRecording).noquote() << "backup copy:" << job.target;
        else
            qCWarning(lcRecording).noquote() << "backup copy of" << job.source << "to" << job.target
                                             << "failed:" << why;
        if (report)
            report(job.target, why);
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
}
