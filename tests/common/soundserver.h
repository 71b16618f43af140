#pragma once
// A private PulseAudio server with a null output, for tests that play through a real sound server
// as a desktop has one. Its socket, cookie and state live in a folder of its own; PULSE_SERVER and
// PULSE_COOKIE point this process (and what it starts) at it. Usable before any Qt application
// object exists; stopped when the object goes.
#include <QByteArray>
#include <QDir>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        char dir[] = "/tmp/ts-pulse-XXXXXX";
        if (!mkdtemp(dir)) {
            m_why = QStringLiteral("no temporary folder");
            return;
        }
        m_dir = QString::fromLocal8Bit(dir);
        const QByteArray d(dir);
        const QByteArray socket = d + "/native";
        // Made before fork: no allocation in the child.
        const QByteArray protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
        const pid_t pid = fork();
        if (pid < 0) {
            m_why = QStringLiteral("fork failed");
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
            unsetenv("DISPLAY");
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-n",
                   "-L", "module-null-sink", "-L", protocol.constData(), static_cast<char *>(nullptr));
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
                m_why = QStringLiteral("pulseaudio ended at once (missing? tools/setup.sh installs it)");
                return;
            }
            if (access(socket.constData(), F_OK) == 0 && Answers()) {
                m_running = true;
                return;
            }
            usleep(100000);
        }
        m_why = QStringLiteral("pulseaudio does not answer");
    }
    ~PrivateSoundServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_dir.isEmpty())
            QDir(m_dir).removeRecursively();
    }
    PrivateSoundServer(const PrivateSoundServer &) = delete;
    PrivateSoundServer &operator=(const PrivateSoundServer &) = delete;

    bool IsRunning() const { return m_running; }
    // Why it is not running.
    QString Why() const { return m_why; }

private:
    // Whether `pactl info` gets an answer from the server.
    static bool Answers()
    {
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("pactl", "pactl", "info", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    pid_t m_pid = -1;
    bool m_running = false;
    QString m_dir;
    QString m_why;
};
