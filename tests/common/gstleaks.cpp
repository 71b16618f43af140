// Linked into every test of the sanitizer build. At the end of the process it ends GStreamer,
// whose leaks tracer (GST_TRACERS=leaks in the tests' environment) then names every GStreamer
// object still alive: an element, pad, bus or message that the project forgot to release.
// LeakSanitizer alone cannot see those: GStreamer's parked threads and signal tables keep
// pointers to them. Such a leak fails the test.
#include <gst/gst.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

bool g_leaked = false;

void onWarning(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
    if (message && std::strstr(message, "Leaks detected"))
        g_leaked = true;
    g_log_default_handler(domain, level, message, nullptr);
}

struct EndGStreamerAtExit {
    ~EndGStreamerAtExit()
    {
        if (!gst_is_initialized() || !g_getenv("GST_TRACERS"))
            return;
        const guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, onWarning, nullptr);
        gst_deinit();
        g_log_remove_handler(nullptr, handler);
        if (g_leaked) {
            std::fprintf(stderr, "GStreamer objects were leaked; GST_DEBUG=GST_TRACER:7 "
                                 "GST_LEAKS_TRACER_STACK_TRACE=1 names them and where they were made\n");
            _exit(1);
        }
    }
} g_endGStreamerAtExit;

} // namespace
