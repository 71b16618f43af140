/*
 * Selects the backend that new V4L2 devices use. A process-wide atomic pointer holds the installed
 * backend; when it is null, a static System backend makes the real open, close and ioctl calls.
 */
#include "v4l2backend.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ts::tuner {

namespace {

class System : public V4l2Backend {
public:
    int Open(const std::string &path) override { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
    void Close(int fd) override { ::close(fd); }
    int Ioctl(int fd, unsigned long request, void *arg) override
    {
        int r;
        do {
            // Retries when a signal interrupts the call, so EINTR never reaches the caller as a
            // failure.
            r = ::ioctl(fd, request, arg);
        } while (r == -1 && errno == EINTR);
        return r;
    }
};

// SetBackend stores the pointer as given and never deletes it, so the installed backend has to
// outlive every use of it.
std::atomic<V4l2Backend *> g_backend{nullptr};

} // namespace

V4l2Backend &SystemBackend()
{
    static System sys;
    return sys;
}

V4l2Backend &CurrentBackend()
{
    V4l2Backend *b = g_backend.load();
    return b ? *b : SystemBackend();
}

void SetBackend(V4l2Backend *backend)
{
    g_backend = backend;
}

} // namespace ts::tuner
