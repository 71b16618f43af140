#pragma once
// Writes short AVI files with GStreamer's synthetic sources, as the recorder's pipeline does.
#include <QString>

#include <gst/gst.h>

namespace ts::test {

struct AviSpec {
    int frames = 50;        // pictures
    int fps = 25;           // pictures a second
    int width = 160;        // picture size
    int height = 120;
    bool mpeg4 = false;     // MPEG-4 part 2 instead of raw BGR
    bool sound = true;      // a sound track of the same length
    bool clock = false;     // the running time written into the picture
};

// Returns an empty text when the file was written, else the reason.
inline QString MakeAvi(const QString &path, const AviSpec &spec = {})
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return QStringLiteral("gst_init failed");
    QString desc = QStringLiteral(
                       "videotestsrc num-buffers=%1 ! video/x-raw,width=%5,height=%6,framerate=%7/1 ! %2"
                       "videoconvert ! %3 ! avimux name=m ! filesink location=\"%4\"")
                       .arg(spec.frames)
                       .arg(spec.clock ? QStringLiteral("timeoverlay font-desc=\"Sans 20\" ! ") : QString())
                       .arg(spec.mpeg4 ? QStringLiteral("avenc_mpeg4") : QStringLiteral("video/x-raw,format=BGR"))
                       .arg(path)
                       .arg(spec.width)
                       .arg(spec.height)
                       .arg(spec.fps);
    if (spec.sound && spec.frames > 0)
        desc += QStringLiteral(" audiotestsrc num-buffers=%1 samplesperbuffer=%2 volume=0.1 ! "
                               "audio/x-raw,rate=8000,channels=1,format=S16LE ! m.")
                    .arg(spec.frames)
                    .arg(8000 / spec.fps);
    GError *err = nullptr;
    GstElement *p = gst_parse_launch(desc.toUtf8().constData(), &err);
    if (!p) {
        const QString m = err ? QString::fromUtf8(err->message) : QStringLiteral("parse failed");
        if (err)
            g_error_free(err);
        return m;
    }
    if (err)
        g_error_free(err);
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(p);
    GstMessage *msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    QString resultado;
    if (!msg)
        resultado = QStringLiteral("timeout");
    else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
        resultado = QStringLiteral("error while writing");
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return resultado;
}

} // namespace ts::test
