#include "displayvideo.h"

#include "gstinit.h"

#include <QMetaObject>
#include <QPainter>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <mutex>

namespace ts::media {

// Shared between the widget and the streaming threads of its appsinks; outlives either.
struct DisplayVideo::Feed {
    std::mutex mutex;
    DisplayVideo *widget = nullptr;
    QImage pending;
    bool posted = false;
    std::atomic<quint64> received{0};
    std::atomic<quint64> dropped{0};
};

namespace {

GstFlowReturn OnSample(GstAppSink *sink, gpointer data)
{
    auto feed = *static_cast<std::shared_ptr<DisplayVideo::Feed> *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstVideoInfo info;
    GstBuffer *buf = gst_sample_get_buffer(sample);
    QImage img;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &info, buf, GST_MAP_READ)) {
            img = QImage(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                         GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_BGR888)
                      .copy();
            gst_video_frame_unmap(&frame);
        }
    }
    gst_sample_unref(sample);
    if (img.isNull())
        return GST_FLOW_OK;
    ++feed->received;
    std::lock_guard lock(feed->mutex);
    if (!feed->widget)
        return GST_FLOW_OK;
    if (!feed->pending.isNull())
        ++feed->dropped; // the display had not taken the previous picture yet
    feed->pending = std::move(img);
    if (!feed->posted) {
        feed->posted = true;
        DisplayVideo *w = feed->widget;
        QMetaObject::invokeMethod(w, "TakeFrame", Qt::QueuedConnection);
    }
    return GST_FLOW_OK;
}

void OnQueueOverrun(GstElement *, gpointer data)
{
    auto feed = *static_cast<std::shared_ptr<DisplayVideo::Feed> *>(data);
    ++feed->dropped;
}

void DeleteFeedRef(gpointer data, GClosure *)
{
    delete static_cast<std::shared_ptr<DisplayVideo::Feed> *>(data);
}

void DeleteFeedRefPlain(gpointer data)
{
    delete static_cast<std::shared_ptr<DisplayVideo::Feed> *>(data);
}

} // namespace

DisplayVideo::DisplayVideo(QWidget *parent) : QWidget(parent), m_feed(std::make_shared<Feed>())
{
    EnsureGstInitialized();
    m_feed->widget = this;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

DisplayVideo::~DisplayVideo()
{
    InputPin.Disconnect();
    std::lock_guard lock(m_feed->mutex);
    m_feed->widget = nullptr;
}

void DisplayVideo::SetStretch(bool on)
{
    m_stretch = on;
    update();
}

void DisplayVideo::Clear()
{
    m_frame = QImage();
    {
        std::lock_guard lock(m_feed->mutex);
        m_feed->pending = QImage();
    }
    update();
}

quint64 DisplayVideo::FramesReceived() const
{
    return m_feed->received;
}

quint64 DisplayVideo::FramesDropped() const
{
    return m_feed->dropped;
}

GstElement *DisplayVideo::CreateSinkBin(bool sync, const char *padName)
{
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *queue = gst_element_factory_make("queue", nullptr);
    GstElement *conv = gst_element_factory_make("videoconvert", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    // A preview never holds the capture back: at most a couple of pictures wait, older ones go.
    // A file played at its own pace (sync) is held back instead, so that no picture is lost.
    g_object_set(queue, "leaky", sync ? 0 : 2 /* downstream */, "max-size-buffers", 2, "max-size-bytes", 0,
                 "max-size-time", G_GUINT64_CONSTANT(0), nullptr);
    GstCaps *caps = gst_caps_from_string("video/x-raw, format=BGR");
    g_object_set(sink, "caps", caps, "sync", sync, "async", FALSE, "max-buffers", 1, "drop", TRUE,
                 "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);
    g_signal_connect_data(queue, "overrun", G_CALLBACK(OnQueueOverrun), new std::shared_ptr<Feed>(m_feed),
                          DeleteFeedRef, GConnectFlags(0));
    GstAppSinkCallbacks cb{};
    cb.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, new std::shared_ptr<Feed>(m_feed), DeleteFeedRefPlain);
    gst_bin_add_many(GST_BIN(bin), queue, conv, sink, nullptr);
    gst_element_link_many(queue, conv, sink, nullptr);
    GstPad *target = gst_element_get_static_pad(queue, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new(padName, target));
    gst_object_unref(target);
    return bin;
}

GstElement *DisplayVideo::CreateBranch(MediaKind kind)
{
    if (kind != MediaKind::Video)
        return nullptr;
    return CreateSinkBin(false);
}

void DisplayVideo::BranchRemoved(MediaKind)
{
    if (m_autoClear)
        Clear();
}

void DisplayVideo::CaptureStopped()
{
    if (m_autoClear)
        Clear();
}

void DisplayVideo::TakeFrame()
{
    QImage img;
    {
        std::lock_guard lock(m_feed->mutex);
        m_feed->posted = false;
        img = std::move(m_feed->pending);
        m_feed->pending = QImage();
    }
    if (img.isNull())
        return;
    m_frame = std::move(img);
    ++m_shown;
    update();
    emit FrameShown();
}

void DisplayVideo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_frame.isNull())
        return;
    QRect target;
    if (m_stretch) {
        // The largest 4:3 frame that fits, centred.
        int w = width(), h = height();
        if (w * 3 > h * 4)
            w = h * 4 / 3;
        else
            h = w * 3 / 4;
        target = QRect((width() - w) / 2, (height() - h) / 2, w, h);
    } else {
        target = QRect((width() - m_frame.width()) / 2, (height() - m_frame.height()) / 2, m_frame.width(),
                       m_frame.height());
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, m_stretch);
    p.drawImage(target, m_frame);
}

} // namespace ts::media
