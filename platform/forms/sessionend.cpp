/*
 * Turns termination signals and session log-off requests into Qt signals on the main thread. A
 * signal handler only writes one byte into a socket pair. A notifier on the pair's other end reads
 * that byte and emits Terminate from the event loop. All instances share the pair, which the first
 * successful socketpair call creates.
 */
#include "sessionend.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ts::forms {
namespace {
int g_fds[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_fds[0], &c, 1);
}
} // namespace

SessionEnd::SessionEnd(QObject *parent) : QObject(parent)
{
    if (g_fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_fds) != 0)
        g_fds[0] = g_fds[1] = -1;
    if (g_fds[1] >= 0) {
        m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this]() {
            char c;
            [[maybe_unused]] ssize_t n = ::read(g_fds[1], &c, 1);
            emit Terminate();
        });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        // With SA_RESTART, system calls that the signal interrupts resume instead of failing with
        // EINTR.
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGHUP, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Closing the last window no longer quits, so the program itself decides when to end.
        app->setQuitOnLastWindowClosed(false);
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) {
            emit QueryEnd();
        });
    }
}

SessionEnd::~SessionEnd()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

} // namespace ts::forms
