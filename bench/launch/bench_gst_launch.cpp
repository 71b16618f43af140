// What gst-launch-1.0 -e does, for the benchmarks' reference graphs: the arguments are one
// pipeline description; it plays until the pipeline ends (exit status 0) or fails (1, the error
// on stderr). SIGINT or SIGTERM sends end-of-stream into the pipeline, so that its files are
// finished, and it ends when that has gone through. The process keeps the C library's own
// allocator settings.
//
// "--restamp NAME" first: the element of that name (an encoder) gets the recorder's timestamp
// repair (restamp.h). avenc_* of this GStreamer release put no usable timestamps on their
// output, and avimux then holds the picture back until the sound ends.
#include "restamp.h"

#include <gst/gst.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<bool> g_stopAsked{false};

void AskStop(int)
{
    g_stopAsked = true;
}

bool AddRestampTo(GstElement *pipeline, const char *name)
{
    GstElement *enc = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (!enc)
        return false;
    ts::media::AddRestamp(enc);
    gst_object_unref(enc);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    int first = 1;
    const char *restamp = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--restamp") == 0) {
        restamp = argv[2];
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "Usage: %s [--restamp ENCODER-NAME] PIPELINE-DESCRIPTION...\n", argv[0]);
        return 2;
    }
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launchv(const_cast<const gchar **>(argv + first), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error ? error->message : "no pipeline");
        g_clear_error(&error);
        return 1;
    }
    if (restamp && !AddRestampTo(pipeline, restamp)) {
        std::fprintf(stderr, "%s: no element %s to restamp\n", argv[0], restamp);
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = AskStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int status = 0;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::fprintf(stderr, "%s: the pipeline does not start\n", argv[0]);
        status = 1;
    }
    GstBus *bus = gst_element_get_bus(pipeline);
    bool eosSent = false;
    while (status == 0) {
        if (g_stopAsked && !eosSent) {
            gst_element_send_event(pipeline, gst_event_new_eos());
            eosSent = true;
        }
        GstMessage *m = gst_bus_timed_pop_filtered(bus, 100 * GST_MSECOND,
                                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (!m)
            continue;
        const bool failed = GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR;
        if (failed) {
            GError *e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            std::fprintf(stderr, "%s: %s: %s\n", argv[0], GST_OBJECT_NAME(GST_MESSAGE_SRC(m)), e ? e->message : "");
            g_clear_error(&e);
        }
        gst_message_unref(m);
        status = failed ? 1 : 0;
        break;
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return status;
}
