#pragma once
// A private X server (Xvfb) on the first free display from :140, for tests that need a real X11
// screen. Usable before any Qt application object exists; stopped when the object goes.
#include <QFile>
#include <QString>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class PrivateXServer {
public:
    // screen: WIDTHxHEIGHTxDEPTH of its one screen.
    explicit PrivateXServer(const char *screen = "1024x768x24")
    {
        for (int n = 140; n < 240 && m_pid <= 0; ++n) {
            if (QFile::exists(Socket(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            const std::string name = ":" + std::to_string(n); // made before fork: no allocation after
            const pid_t pid = fork();
            if (pid < 0)
                return;
            if (pid == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                       static_cast<char *>(nullptr));
                _exit(127);
            }
            // Up when its socket is there and it still runs (another test may have taken the
            // display meanwhile: then this one ends and the next display is tried).
            for (int i = 0; i < 1000; ++i) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
                        return; // no Xvfb on this machine
                    break;
                }
                if (QFile::exists(Socket(n)) && i > 10) {
                    m_pid = pid;
                    m_display = n;
                    break;
                }
                usleep(10000);
            }
            if (m_pid <= 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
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
    // ":N", for DISPLAY.
    QString Display() const { return QStringLiteral(":%1").arg(m_display); }

private:
    static QString Socket(int n) { return QStringLiteral("/tmp/.X11-unix/X%1").arg(n); }
    pid_t m_pid = -1;
    int m_display = -1;
};
