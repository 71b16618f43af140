#pragma once
// A PulseAudio server for tests and benchmarks that play or record through a real sound server, as
// a desktop has one. `Private` always starts a server of its own (null output at 44.1 kHz stereo,
// as the recordings carry); `RunningOrPrivate` uses the server that answers already and starts a
// private one only when none does. A private server's socket, cookie and state live in a folder of
// its own; while the object lives PULSE_SERVER and PULSE_COOKIE point this process (and what it
// starts) at it, and the previous values come back when it goes. Built on fork and exec, so it is
// usable before any Qt application object exists.
#include <QByteArray>
#include <QDir>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

class SoundServer {
public:
    enum class Use { Private, RunningOrPrivate };

    explicit SoundServer(Use use = Use::Private)
        : m_previousServer(qgetenv("PULSE_SERVER")), m_previousCookie(qgetenv("PULSE_COOKIE"))
    {
        if (use == Use::RunningOrPrivate && Pactl({"info"})) {
            m_running = true;
            m_what = QStringLiteral("the running sound server");
            return;
        }
        char dir[] = "/tmp/ts-pulse-XXXXXX";
        if (!mkdtemp(dir)) {
            m_what = QStringLiteral("no sound server (no temporary folder)");
            return;
        }
        m_dir = QString::fromLocal8Bit(dir);
        const QByteArray d(dir);
        const QByteArray socket = d + "/native";
        // Made before fork: no allocation in the child.
        const QByteArray protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
        const pid_t pid = fork();
        if (pid < 0) {
            m_what = QStringLiteral("no sound server (fork failed)");
            return;
        }
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            setenv("HOME", dir, 1);
            setenv("XDG_RUNTIME_DIR", dir, 1);
            setenv("PULSE_RUNTIME_PATH", dir, 1);
            setenv("PULSE_STATE_PATH", dir, 1);
            unsetenv("PULSE_SERVER");
            unsetenv("DISPLAY");
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-n",
                   "--disable-shm", "--log-level=error", "-L", "module-null-sink rate=44100 channels=2", "-L",
                   protocol.constData(), static_cast<char *>(nullptr));
            _exit(127);
        }
        m_pid = pid;
        qputenv("PULSE_SERVER", "unix:" + socket);
        qputenv("PULSE_COOKIE", d + "/cookie");
        // Up once a client gets an answer from it (20 s at most: a loaded machine starts it slowly).
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_what = QStringLiteral("no sound server (pulseaudio ended at once: missing? tools/setup.sh installs it)");
                return;
            }
            if (access(socket.constData(), F_OK) == 0 && Pactl({"info"})) {
                m_running = true;
                m_what = QStringLiteral("a private pulseaudio, null output at 44.1 kHz");
                return;
            }
            usleep(100000);
        }
        m_what = QStringLiteral("no sound server (the private pulseaudio does not answer)");
    }
    ~SoundServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            Restore("PULSE_SERVER", m_previousServer);
            Restore("PULSE_COOKIE", m_previousCookie);
        }
        if (!m_dir.isEmpty())
            QDir(m_dir).removeRecursively();
    }
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    bool IsRunning() const { return m_running; }
    // Which server the sound goes to, or why there is none.
    QString What() const { return m_what; }

    // A capture source of this description appears, as a plugged-in device does.
    bool AddSource(const QString &description)
    {
        const QByteArray d = "description=\"" + description.toUtf8() + '"';
        return Pactl({"load-module", "module-null-source", "source_name=plugged", d.constData()});
    }

private:
    // Whether pactl with these arguments succeeds against the server PULSE_SERVER names.
    static bool Pactl(std::initializer_list<const char *> args)
    {
        const char *argv[8] = {"pactl"};
        int n = 1;
        for (const char *a : args)
            if (n < 7)
                argv[n++] = a;
        argv[n] = nullptr;
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp("pactl", const_cast<char *const *>(argv));
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static void Restore(const char *name, const QByteArray &value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    const QByteArray m_previousServer, m_previousCookie;
    pid_t m_pid = -1;
    bool m_running = false;
    QString m_dir;
    QString m_what;
};
