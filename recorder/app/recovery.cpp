#include "recovery.h"

#include "avirepair.h"
#include "logging.h"
#include "segments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>

QDateTime StartOfInterruptedName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^(\\d\\d)(\\d\\d)(\\d\\d)(\\d\\d)(\\d\\d)(_\\d{1,9})?\\.avi$"));
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch())
        return {};
    const auto n = [&m](int i) { return m.captured(i).toInt(); };
    const QDate d(2000 + n(3), n(2), n(1));
    const QTime t(n(4), n(5));
    if (!d.isValid() || !t.isValid())
        return {};
    return QDateTime(d, t);
}

namespace {

// True when any process holds `path` open (the file a running recorder writes, for one).
bool emUso(const QString &path)
{
    char real[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), real))
        return false;
    const std::string alvo(real);
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent *p = ::readdir(proc)) {
        if (found)
            break;
        if (p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR *fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue;
        while (const dirent *f = ::readdir(fds)) {
            char link[PATH_MAX];
            const std::string entry = fdDir + "/" + f->d_name;
            const ssize_t n = ::readlink(entry.c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, std::size_t(n)) == alvo) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace

QStringList InterruptedFiles(const QString &folder, const QDateTime &limite)
{
    QStringList result;
    if (folder.isEmpty())
        return result;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &info : entries) {
        if (!StartOfInterruptedName(info.fileName()).isValid() || info.isSymLink())
            continue;
        if (limite.isValid() && info.lastModified() <= limite)
            continue; // old enough for the retention sweep
        if (emUso(info.filePath())) {
            qCInfo(lcRecording).noquote() << "Left alone, being written:" << info.filePath();
            continue;
        }
        result.append(info.fileName());
    }
    return result;
}

int RemovePartialCopies(const QString &backupFolder)
{
    if (backupFolder.isEmpty())
        return 0;
    static const QRegularExpression re(QStringLiteral("^\\..+\\.avi\\.part$"));
    int removed = 0;
    const QFileInfoList entries = QDir(backupFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : entries) {
        if (!re.match(info.fileName()).hasMatch() || info.isSymLink())
            continue;
        if (QFile::remove(info.filePath())) {
            ++removed;
            qCInfo(lcRecording).noquote() << "Partial backup copy removed:" << info.filePath();
        }
    }
    return removed;
}

QString RecoverFile(const QString &folder, const QString &name, const std::atomic<bool> *cancel)
{
    const QDateTime inicio = StartOfInterruptedName(name);
    if (!inicio.isValid())
        return {};
    const QString path = PathIn(folder, name);
    if (emUso(path))
        return {};
    // The last write before the power went is the moment of the last frame, to the second.
    const QDateTime ultimaEscrita = QFileInfo(path).lastModified();
    const ts::avi::RepairResult r = ts::avi::Repair(path, cancel);
    if (r.outcome == ts::avi::RepairResult::NotRepairable) {
        qCWarning(lcRecording).noquote() << "Interrupted recording" << path
                                         << "keeps its name; it cannot be made whole:" << r.reason;
        return {};
    }
    if (r.outcome == ts::avi::RepairResult::Repaired)
        qCInfo(lcRecording).noquote() << "Interrupted recording" << path << "made whole:" << r.videoFrames
                                      << "frames," << r.audioChunks << "sound chunks," << r.seconds << "s;"
                                      << r.bytesDropped << "bytes after the last complete chunk cut off";
    // The end is the moment of the last frame. The name gives the start to the minute only, so
    // the start plus what the file holds may be up to a minute early: the last write time is
    // taken where it agrees with that span (a clock changed since, or a file copied in, does not).
    const QDateTime minimo = inicio.addSecs(qint64(std::floor(r.seconds)));
    const bool escritaPlausivel = ultimaEscrita.isValid() && ultimaEscrita >= minimo
                                  && ultimaEscrita <= minimo.addSecs(62);
    const QDateTime fim = escritaPlausivel ? ultimaEscrita : minimo;
    const QString finished = RenameFinished(folder, name, name.left(10), FileTimeText(fim));
    if (finished.isEmpty())
        qCWarning(lcRecording).noquote() << "Interrupted recording" << path << "could not be renamed";
    else
        qCInfo(lcRecording).noquote() << "Interrupted recording" << path << "finished as" << finished;
    return finished;
}

Recovery::Recovery(QString folder, QStringList names, OnRecovered onRecovered)
    : m_thread([this, folder = std::move(folder), names = std::move(names), onRecovered = std::move(onRecovered)]() {
          for (const QString &name : names) {
              if (m_cancel)
                  return;
              const QString finished = RecoverFile(folder, name, &m_cancel);
              if (finished.isEmpty())
                  continue;
              m_recovered.append(finished);
              if (onRecovered)
                  onRecovered(PathIn(folder, finished), finished);
          }
      })
{
}

Recovery::~Recovery()
{
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

void Recovery::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

QStringList Recovery::Recovered() const { return m_recovered; }
