// Loaded into a real program with LD_PRELOAD: every stretch of at least 0.5 ms in which the main
// thread did not poll for events (from the return of one poll() to the start of the next) is
// appended to the file named by TS_BENCH_GAPS as two 64-bit numbers, the stretch's end on the
// monotonic clock and its length, in nanoseconds. GLib's event loop, and so Qt's, polls with
// poll(); other threads are left alone.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using PollFn = int (*)(pollfd *, nfds_t, int);

int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Main thread only, once set up.
PollFn g_next = nullptr;
int g_log = -2; // -2: not opened yet, -1: no log
int64_t g_returned = 0;

} // namespace

extern "C" int poll(pollfd *fds, nfds_t n, int timeout)
{
    static PollFn next = reinterpret_cast<PollFn>(dlsym(RTLD_NEXT, "poll"));
    if (getpid() != pid_t(syscall(SYS_gettid)))
        return next(fds, n, timeout);
    if (g_log == -2) {
        const char *path = std::getenv("TS_BENCH_GAPS");
        g_log = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
        g_next = next;
    }
    const int64_t now = NowNs();
    if (g_returned && g_log >= 0 && now - g_returned >= 500000) {
        const int64_t record[2] = {now, now - g_returned};
        if (write(g_log, record, sizeof record) != sizeof record) {
            close(g_log);
            g_log = -1;
        }
    }
    const int r = g_next(fds, n, timeout);
    g_returned = NowNs();
    return r;
}
