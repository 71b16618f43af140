#pragma once
// One of our programs run as a user runs it: its own process, started from a program folder of
// its own (the program and its language library copied there, beside the settings file the
// benchmark writes), with its own TMPDIR (the single-instance key lives there), on the X display.
// The main thread's long gaps between two polls of its event loop are logged by bench_mainpoll,
// loaded with LD_PRELOAD. Also what /proc tells of a process: CPU time, page faults, threads.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <map>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#ifndef TS_BIN_DIR
#error "TS_BIN_DIR names the folder of the built programs"
#endif
#ifndef TS_BENCH_DIR
#error "TS_BENCH_DIR names the folder of the benchmarks"
#endif

// The monotonic clock in nanoseconds, the clock bench_mainpoll logs with.
inline int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The load average of the last minute, for the figures' heading.
inline double LoadAverage()
{
    double load[1] = {-1};
    getloadavg(load, 1);
    return load[0];
}

// Drops the page cache (root only; what: "2" the names and inodes, "3" the files' pages too), so
// that the next reads go to the disk, as after a start of the machine; false otherwise.
inline bool DropCaches(const char *what)
{
    sync();
    QFile f(QStringLiteral("/proc/sys/vm/drop_caches"));
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(what) + '\n') > 0;
}

// CPU seconds and minor page faults of a process or of one of its threads (/proc/.../stat).
struct ProcFigures {
    QString name;
    double cpu = 0;
    double faults = 0;
};

inline bool ReadStat(const QString &statPath, ProcFigures *out)
{
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = f.readAll();
    const int open = s.indexOf('('), close = s.lastIndexOf(')');
    if (open < 0 || close < 0)
        return false;
    const QList<QByteArray> fields = s.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return false;
    // Fields after the name: state is 0, minflt is 7, utime is 11 and stime is 12.
    static const double tick = double(sysconf(_SC_CLK_TCK));
    out->name = QString::fromUtf8(s.mid(open + 1, close - open - 1));
    out->cpu = (fields[11].toDouble() + fields[12].toDouble()) / tick;
    out->faults = fields[7].toDouble();
    return true;
}

inline ProcFigures ReadProcess(pid_t pid)
{
    ProcFigures p;
    ReadStat(QStringLiteral("/proc/%1/stat").arg(pid), &p);
    return p;
}

// Each thread of a process by thread id.
inline std::map<int, ProcFigures> ReadThreads(pid_t pid)
{
    std::map<int, ProcFigures> out;
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ProcFigures t;
        if (ReadStat(base + u'/' + tid + QStringLiteral("/stat"), &t))
            out[tid.toInt()] = t;
    }
    return out;
}

class RealProgram {
public:
    // program: "TevraSentravVideo" or "TevraSentravVideoPlayer"; binary: another build of it to
    // run instead of the one built here (its language library is still the one built here).
    explicit RealProgram(const QString &program, const QString &binary = QString()) : m_name(program)
    {
        const QDir bin(QStringLiteral(TS_BIN_DIR));
        const QString from = binary.isEmpty() ? bin.filePath(program) : binary;
        if (!QFile::copy(from, m_dir.filePath(program)))
            m_error = QStringLiteral("cannot copy %1").arg(from);
        if (!QFile::copy(bin.filePath(program + QStringLiteral(".lcf")), m_dir.filePath(program + QStringLiteral(".lcf"))))
            m_error = QStringLiteral("cannot copy the language library from %1").arg(bin.path());
        QFile::setPermissions(m_dir.filePath(program), QFile::permissions(from));
        QDir(m_dir.path()).mkdir(QStringLiteral("tmp"));
        m_gaps = m_dir.filePath(QStringLiteral("main-thread-gaps"));
    }
    ~RealProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    RealProgram(const RealProgram &) = delete;
    RealProgram &operator=(const RealProgram &) = delete;

    // The program folder (the settings file goes here).
    QString Dir() const { return m_dir.path(); }
    QString FilePath(const QString &name) const { return m_dir.filePath(name); }
    QString Error() const { return m_error; }

    // Starts the program; its output goes to the file "output" in its folder.
    bool Start()
    {
        if (!m_error.isEmpty())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("TS_UPDATE_HOST"), QStringLiteral("http://127.0.0.1:9")); // no update service
        env.insert(QStringLiteral("TS_BENCH_GAPS"), m_gaps);
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TS_BENCH_DIR "/bench_mainpoll.so"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the window on the X display
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_dir.path());
        m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("output")));
        m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("output")));
        m_startedNs = MonotonicNs();
        m_process.start(m_dir.filePath(m_name), {});
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("%1 does not start: %2").arg(m_name, m_process.errorString());
            return false;
        }
        return true;
    }
    pid_t Pid() const { return pid_t(m_process.processId()); }
    int64_t StartedNs() const { return m_startedNs; }
    bool IsRunning() const { return m_process.state() == QProcess::Running; }
    // SIGTERM, as at the end of the session; the recorder then stops and names its file.
    void Terminate() { m_process.terminate(); }
    bool WaitEnded(int ms) { return m_process.waitForFinished(ms); }
    QByteArray Output() const
    {
        QFile f(m_dir.filePath(QStringLiteral("output")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The longest main-thread gap that ended between the two moments (monotonic ns), in ms; 0
    // when none of 0.5 ms or more did.
    double LongestGapMs(int64_t fromNs, int64_t toNs) const
    {
        QFile f(m_gaps);
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray all = f.readAll();
        int64_t longest = 0;
        for (qsizetype i = 0; i + 16 <= all.size(); i += 16) {
            int64_t r[2];
            memcpy(r, all.constData() + i, sizeof r);
            if (r[0] >= fromNs && r[0] <= toNs)
                longest = std::max(longest, r[1]);
        }
        return double(longest) / 1e6;
    }

private:
    QString m_name;
    QTemporaryDir m_dir;
    QString m_gaps;
    QString m_error;
    QProcess m_process;
    int64_t m_startedNs = 0;
};
