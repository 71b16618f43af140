#pragma once
// Slow and stuck storage for tests and benchmarks: a loop-device file system throttled with the
// block-I/O cgroup (needs root).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ts::test {

inline bool Run(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess proc;
    proc.start(program, args);
    if (!proc.waitForFinished(30000) || proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        return false;
    if (out)
        *out = QString::fromLocal8Bit(proc.readAllStandardOutput()).trimmed();
    return true;
}

inline bool WriteText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush();
}

// A file system on a loop device whose reads this process may throttle (a block-I/O cgroup): at
// 256 KB/s as a slow network share, at a byte a second as storage that has stopped answering
// (reads not in the page cache then wait for ever). Torn down when it goes, the throttle lifted
// first so that waiting reads finish.
class SlowStorage {
public:
    explicit SlowStorage(const QString &dir) : m_dir(dir)
    {
        const QString image = dir + QStringLiteral("/disk.img");
        m_mount = dir + QStringLiteral("/mnt");
        m_cgroup = QStringLiteral("/sys/fs/cgroup/blkio/ts-player-%1").arg(getpid());
        if (geteuid() != 0 || !QFile::exists(QStringLiteral("/sys/fs/cgroup/blkio/cgroup.procs"))) {
            m_why = QStringLiteral("needs root and the block-I/O cgroup");
            return;
        }
        QFile img(image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(32 << 20)) {
            m_why = QStringLiteral("cannot make the disk image");
            return;
        }
        img.close();
        if (!Run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), image})
            || !Run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &m_loop)
            || !QDir().mkpath(m_mount) || !Run(QStringLiteral("mount"), {m_loop, m_mount})) {
            m_why = QStringLiteral("cannot mount a loop device");
            return;
        }
        struct stat st {};
        if (::stat(QFile::encodeName(m_loop).constData(), &st) != 0) {
            m_why = QStringLiteral("no loop device");
            return;
        }
        m_device = QStringLiteral("%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)).toLatin1();
        m_ready = true;
    }
    ~SlowStorage()
    {
        if (m_throttled) {
            WriteText(m_cgroup + QStringLiteral("/blkio.throttle.read_bps_device"), m_device + " 0");
            WriteText(QStringLiteral("/sys/fs/cgroup/blkio/cgroup.procs"), QByteArray::number(getpid()));
        }
        // The reads held up finish now; the file system is free once their threads let go of it.
        if (!m_loop.isEmpty()) {
            for (int i = 0; i < 200 && !Run(QStringLiteral("umount"), {m_mount}); ++i)
                QThread::msleep(50);
            Run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loop});
        }
        if (m_throttled)
            QDir().rmdir(m_cgroup);
    }
    bool Ready() const { return m_ready; }
    QString Why() const { return m_why; }
    QString Path(const char *name) const { return m_mount + QLatin1Char('/') + QLatin1String(name); }
    // Mounted again, so that nothing of its files stays in the page cache, then this process's
    // reads from it throttled to bytesPerSecond.
    bool Throttle(qint64 bytesPerSecond)
    {
        if (!Run(QStringLiteral("umount"), {m_mount}) || !Run(QStringLiteral("mount"), {m_loop, m_mount}))
            return false;
        if (!QDir().mkpath(m_cgroup)
            || !WriteText(m_cgroup + QStringLiteral("/blkio.throttle.read_bps_device"), m_device + " " + QByteArray::number(bytesPerSecond)))
            return false;
        m_throttled = WriteText(m_cgroup + QStringLiteral("/cgroup.procs"), QByteArray::number(getpid()));
        return m_throttled;
    }

    // Once throttled: reads from now on at bytesPerSecond, what is in the page cache staying there
    // (a file being played stays open meanwhile).
    bool SetRate(qint64 bytesPerSecond)
    {
        return m_throttled
               && WriteText(m_cgroup + QStringLiteral("/blkio.throttle.read_bps_device"),
                            m_device + " " + QByteArray::number(bytesPerSecond));
    }

private:
    QString m_dir, m_mount, m_loop, m_cgroup, m_why;
    QByteArray m_device;
    bool m_ready = false;
    bool m_throttled = false;
};


} // namespace ts::test
