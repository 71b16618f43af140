#pragma once
// A private X server (Xvfb) on a display the server picks itself (-displayfd), for tests that need
// a real X11 screen. Usable before any Qt application object exists; stopped when the object goes.
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class PrivateXServer {
public:
    // screen: WIDTHxHEIGHTxDEPTH of its one screen.
    explicit PrivateXServer(const char *screen = "1024x768x24")
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        // Made before fork: no allocation in the child.
        char fdText[16];
        snprintf(fdText, sizeof fdText, "%d", fds[1]);
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            fcntl(fds[1], F_SETFD, 0); // the server writes its display number here
            execlp("Xvfb", "Xvfb", "-displayfd", fdText, "-screen", "0", screen, "-nolisten", "tcp",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The server writes the display number and a newline once it accepts connections; the
        // pipe ends without one when it fails or is missing.
        QByteArray number;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            const int ready = poll(&p, 1, 20000);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char c;
            const ssize_t n = read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || c == '\n')
                break;
            number.append(c);
        }
        close(fds[0]);
        bool ok = false;
        const int display = number.toInt(&ok);
        if (!ok) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return;
        }
        m_pid = pid;
        m_display = display;
    }
    ~PrivateXServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    bool IsRunning() const { return m_pid > 0; }
    // Points Qt in this process at the server (DISPLAY, the xcb platform), before the application
    // object exists; says on stderr that `what` is skipped when the server did not start.
    void UseForQt(const char *what) const
    {
        if (IsRunning()) {
            qputenv("DISPLAY", Display().toLatin1());
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            std::fprintf(stderr, "Xvfb could not be started: %s skipped\n", what);
        }
    }
    // ":N", for DISPLAY.
    QString Display() const { return QStringLiteral(":%1").arg(m_display); }

private:
    pid_t m_pid = -1;
    int m_display = -1;
};
