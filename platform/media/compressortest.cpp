// The configure operation of a compression entry: the compressor is bound and proven on a short
// stream of test pictures, so that a compressor that is listed but fails once frames flow is
// reported as failing.
#include "videologger.h"

#include "gstinit.h"
#include "medialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ts::media {

namespace {

// Used as the source's num-buffers, so videotestsrc sends EOS after this many pictures, and that
// EOS is what ends the wait below; the timeout message quotes the same count.
constexpr int kTestFrames = 15; // one key-frame interval of the recording

// What the streaming threads report; shared with the waiting main thread.
struct TestState {
    std::mutex mutex;
    std::condition_variable cv;
    // Set once, by whichever comes first: EOS, the first error, or a failed start. Later errors
    // leave error as it is.
    bool done = false;      // guarded by mutex
    QString error;          // guarded by mutex
    std::atomic<quint64> encoded{0}; // streaming thread: frames that left the encoder
    std::atomic<quint64> muxed{0};   // streaming thread: buffers that left the muxer
};

// A sync handler runs on whichever streaming thread posts the message. It only records the outcome
// under the mutex and wakes the main thread. Returning GST_BUS_DROP means nothing is queued on the
// bus, so the handler unrefs each message itself.
GstBusSyncReply OnBus(GstBus *, GstMessage *msg, gpointer data)
{
    auto *st = static_cast<TestState *>(data);
    bool finished = false;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
        std::lock_guard lock(st->mutex);
        st->done = true;
        finished = true;
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError *err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        std::lock_guard lock(st->mutex);
        // Only the first outcome is kept: an error after EOS, or a second error, does not
        // overwrite what is already there.
        if (!st->done) {
            st->error = QString::fromUtf8(err ? err->message : "error");
            st->done = true;
        }
        if (err)
            g_error_free(err);
        finished = true;
    }
    if (finished)
        st->cv.notify_all();
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

// Adds 0 for empty buffers, so only buffers that carry bytes count as output. A compressor that
// pushes only zero-size buffers still reads as giving no pictures.
GstPadProbeReturn CountBuffers(GstPad *, GstPadProbeInfo *info, gpointer counter)
{
    if (GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info))
        static_cast<std::atomic<quint64> *>(counter)->fetch_add(gst_buffer_get_size(b) ? 1 : 0);
    return GST_PAD_PROBE_OK;
}

// The probe stays on the pad after the reference from get_static_pad is dropped. The element must
// have a static pad with this name.
void Probe(GstElement *e, const char *pad, std::atomic<quint64> *counter)
{
    GstPad *p = gst_element_get_static_pad(e, pad);
    gst_pad_add_probe(p, GST_PAD_PROBE_TYPE_BUFFER, CountBuffers, counter, nullptr);
    gst_object_unref(p);
}

} // namespace

void VideoLogger::ConfigureCompressor(int index, int width, int height, int timeoutMs)
{
    // Checks the entry index before the compressor name is resolved to a GStreamer factory. An
    // unknown name gives an empty factory and is reported below.
    if (index < 0 || index >= VideoCompression.Compressions.Count())
        throw ECompressorError(QStringLiteral("there is no compression entry %1").arg(index));
    const QString name = VideoCompression.Compressions[index].Compressor;
    const QString factory = CompressorFactory(name);
    if (factory.isEmpty())
        throw ECompressorError(QStringLiteral("no compressor named \"%1\" is installed").arg(name));
    if (!EnsureGstInitialized())
        throw ECompressorError(QStringLiteral("GStreamer is not available"));
    // A width or height of 0 or less falls back to the test pattern's size.
    width = width > 0 ? width : kTestPatternWidth;
    height = height > 0 ? height : kTestPatternHeight;

    GstElement *pipeline = gst_pipeline_new("compressor-test");
    GstElement *src = gst_element_factory_make("videotestsrc", nullptr);
    GstElement *caps = gst_element_factory_make("capsfilter", nullptr);
    GstElement *conv = gst_element_factory_make("videoconvert", nullptr);
    GstElement *enc = gst_element_factory_make(factory.toUtf8().constData(), nullptr);
    GstElement *mux = gst_element_factory_make("avimux", nullptr);
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    // Elements not yet in the pipeline are still floating, so each one is sunk and then unreffed.
    // The message blames the compressor whenever enc itself is null, even if other elements are
    // missing too.
    if (!src || !caps || !conv || !enc || !mux || !sink) {
        for (GstElement *e : {src, caps, conv, enc, mux, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        gst_object_unref(pipeline);
        throw ECompressorError(enc ? QStringLiteral("GStreamer elements are missing")
                                   : QStringLiteral("the compressor \"%1\" cannot be created").arg(name));
    }
    // The picture as the capture hands it to a recording: BGR at 30 frames per second.
    g_object_set(src, "num-buffers", kTestFrames, "pattern", 0 /* smpte */, nullptr);
    GstCaps *want = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, kFrameRate, 1,
                                        "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    g_object_set(caps, "caps", want, nullptr);
    gst_caps_unref(want);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, caps, conv, enc, mux, sink, nullptr);
    // Linking enc to avimux requests a muxer pad that must accept the encoder's output. If the
    // encoder's caps or the BGR picture at this size cannot pass, linking fails. Unreffing the
    // pipeline then frees every element already added to it.
    const bool linked = gst_element_link_many(src, caps, conv, enc, nullptr) && gst_element_link(enc, mux) &&
                        gst_element_link(mux, sink);
    if (!linked) {
        gst_object_unref(pipeline);
        throw ECompressorError(QStringLiteral("the compressor \"%1\" does not take a %2 x %3 picture for an AVI file")
                                   .arg(name).arg(width).arg(height));
    }

    // The probes and the bus handler hold raw pointers into this state. It must outlive the
    // pipeline's threads, so it is freed only after the pipeline is set to NULL and the handler is
    // cleared.
    auto st = std::make_unique<TestState>();
    Probe(enc, "src", &st->encoded);
    Probe(mux, "src", &st->muxed);
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, OnBus, st.get(), nullptr);

    // A failed start counts as the outcome unless the bus handler has already recorded one.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::lock_guard lock(st->mutex);
        if (!st->done) {
            st->done = true;
            st->error = QStringLiteral("the compressor cannot be started");
        }
    }
    // The pipeline runs on its own threads; the window's events go on meanwhile.
    QElapsedTimer clock;
    clock.start();
    bool timedOut = false;
    // Each round waits up to 20 ms for done, then checks the deadline, then handles events for up
    // to 20 ms. A deadline is therefore overshot by at most about 40 ms. With timeoutMs 2000, that
    // is at least 50 rounds.
    for (;;) {
        {
            std::unique_lock lock(st->mutex);
            if (st->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return st->done; }))
                break;
        }
        if (clock.elapsed() >= timeoutMs) {
            timedOut = true;
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Going to NULL stops the streaming threads first, so neither probe nor handler can run once
    // the handler is cleared and the state is freed.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);

    QString error;
    {
        std::lock_guard lock(st->mutex);
        Q_UNUSED(timedOut);
        error = st->error;
        // No error and no EOS can only mean the wait ran out of time.
        if (error.isEmpty() && !st->done)
            error = QStringLiteral("the compressor did not finish %1 frames in %2 ms").arg(kTestFrames).arg(timeoutMs);
    }
    // Even a clean EOS fails the test when neither the encoder nor the muxer produced a non-empty
    // buffer.
    if (error.isEmpty() && (st->encoded == 0 || st->muxed == 0))
        error = QStringLiteral("the compressor gave no pictures");
    if (!error.isEmpty()) {
        qCWarning(lcMedia).noquote() << "compressor" << name << "(" << factory << ") failed:" << error;
        throw ECompressorError(error);
    }
    qCInfo(lcMedia).noquote() << "compressor" << name << "(" << factory << ") encoded" << st->encoded.load()
                                   << "frames";
}

} // namespace ts::media
