/*
 * Builds the sound monitor's branch for an audio pin: a leaky queue, conversion, resampling and a
 * sink for the chosen device, wrapped in a bin whose "audio" ghost pad the capture links to its
 * sound tee. A probe on the queue's input counts each buffer into a counter shared with
 * BuildSound's reader, BuffersPlayed.
 */
#include "audiooutput.h"

#include "devices.h"
#include "gstinit.h"

namespace ts::media {

namespace {

// Sinks joined to a running pipeline must not wait for a preroll of their own.
void NoAsync(GstElement *e)
{
    // Recurses because autoaudiosink, once READY, is a bin whose real sink carries the property.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), "async"))
        g_object_set(e, "async", FALSE, nullptr);
    if (GST_IS_BIN(e)) {
        GstIterator *it = gst_bin_iterate_sinks(GST_BIN(e));
        GValue v = G_VALUE_INIT;
        while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
            NoAsync(GST_ELEMENT(g_value_get_object(&v)));
            g_value_reset(&v);
        }
        g_value_unset(&v);
        gst_iterator_free(it);
    }
}

GstPadProbeReturn CountPlayed(GstPad *, GstPadProbeInfo *, gpointer data)
{
    // The probe holds its own shared_ptr copy, so the counter stays valid even after this object
    // is gone.
    ++*static_cast<std::shared_ptr<std::atomic<quint64>> *>(data)->get();
    return GST_PAD_PROBE_OK;
}

void DeleteCounter(gpointer data)
{
    delete static_cast<std::shared_ptr<std::atomic<quint64>> *>(data);
}

} // namespace

AudioOutput::AudioOutput(QObject *parent) : QObject(parent)
{
    EnsureGstInitialized();
}

AudioOutput::~AudioOutput()
{
    InputPin.Disconnect();
}

GstElement *AudioOutput::CreateBranch(MediaKind kind)
{
    // No branch for video; the capture then leaves this pin without one.
    if (kind != MediaKind::Audio)
        return nullptr;
    GstElement *sink = nullptr;
    if (m_device.compare(QLatin1String(kDefaultDevice), Qt::CaseInsensitive) == 0) {
        sink = gst_element_factory_make("autoaudiosink", nullptr);
        if (sink)
            gst_element_set_state(sink, GST_STATE_READY); // picks the real sink
    } else {
        DeviceRef out = ResolveAudioOutput(m_device);
        if (out.IsValid())
            sink = gst_device_create_element(out.device, nullptr);
    }
    // A missing or unlisted device falls back to fakesink; sync makes it consume at the stream's
    // pace.
    if (!sink) {
        sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", TRUE, nullptr);
    }
    NoAsync(sink);

    GstElement *bin = gst_bin_new(nullptr);
    GstElement *queue = gst_element_factory_make("queue", nullptr);
    GstElement *conv = gst_element_factory_make("audioconvert", nullptr);
    GstElement *res = gst_element_factory_make("audioresample", nullptr);
    // Downstream leaking drops the oldest buffers beyond 300 ms (300000000 ns) instead of blocking
    // the tee; buffer and byte limits are off.
    g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", 0, "max-size-bytes", 0,
                 "max-size-time", G_GUINT64_CONSTANT(300000000), nullptr);
    gst_bin_add_many(GST_BIN(bin), queue, conv, res, sink, nullptr);
    gst_element_link_many(queue, conv, res, sink, nullptr);
    GstPad *target = gst_element_get_static_pad(queue, "sink");
    gst_pad_add_probe(target, GST_PAD_PROBE_TYPE_BUFFER, CountPlayed, new std::shared_ptr<std::atomic<quint64>>(m_played),
                      DeleteCounter);
    // The ghost pad's name must be "audio", the pad AttachBranch looks up.
    gst_element_add_pad(bin, gst_ghost_pad_new("audio", target));
    gst_object_unref(target);
    return bin;
}

} // namespace ts::media
