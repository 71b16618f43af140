#include "displayvideo.h"

#include "gstinit.h"
#include "medialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPaintEvent>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>
#include <mutex>
#include <xcb/xcb.h>

namespace ts::media {

// Shared between the widget and the streaming threads of its appsinks; outlives either.
struct DisplayVideo::Feed {
    std::mutex mutex;
    DisplayVideo *widget = nullptr; // guarded by mutex; null once the widget is gone
    QImage pending;                 // guarded by mutex; the newest picture not yet taken
    bool posted = false;            // guarded by mutex; a TakeFrame call is on its way
    QSize sourceSize;               // guarded by mutex; size of the pictures entering a sink bin
    bool ownSize = false;           // guarded by mutex; shown at 100 %: fitted to their own size
    std::atomic<quint64> received{0};
    std::atomic<quint64> dropped{0};
    std::atomic<quint64> drawnBySink{0}; // pictures the X display sink has drawn
};

namespace {

// A mapped picture that lives as long as the QImage drawn from it.
struct MappedFrame {
    GstSample *sample = nullptr;
    GstVideoFrame frame;
};

void ReleaseMappedFrame(void *data)
{
    auto *m = static_cast<MappedFrame *>(data);
    gst_video_frame_unmap(&m->frame);
    gst_sample_unref(m->sample);
    delete m;
}

// The picture of a sample as an image over the buffer's own memory; null when it cannot be read.
QImage WrapSample(GstSample *sample)
{
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx) {
        gst_sample_unref(sample);
        return QImage();
    }
    auto *m = new MappedFrame;
    m->sample = sample;
    if (!gst_video_frame_map(&m->frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        gst_sample_unref(sample);
        delete m;
        return QImage();
    }
    // BGRx in memory is 0xffRRGGBB in a little-endian word: the screen's own format.
    return QImage(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&m->frame, 0)),
                  GST_VIDEO_FRAME_WIDTH(&m->frame), GST_VIDEO_FRAME_HEIGHT(&m->frame),
                  GST_VIDEO_FRAME_PLANE_STRIDE(&m->frame, 0), QImage::Format_RGB32, ReleaseMappedFrame, m);
}

GstFlowReturn OnSample(GstAppSink *sink, gpointer data)
{
    const auto &feed = *static_cast<std::shared_ptr<DisplayVideo::Feed> *>(data);
    GstSample *pulled = gst_app_sink_pull_sample(sink);
    if (!pulled)
        return GST_FLOW_OK;
    // The appsink reuses the sample it hands out and sets new caps on it after a flush: the picture
    // kept until painted holds a sample of its own (same buffer, no copy of the data).
    GstSample *sample = gst_sample_copy(pulled);
    gst_sample_unref(pulled);
    QImage img = WrapSample(sample);
    if (img.isNull())
        return GST_FLOW_OK;
    ++feed->received;
    QImage old; // released outside the lock
    std::lock_guard lock(feed->mutex);
    if (!feed->widget)
        return GST_FLOW_OK;
    if (!feed->pending.isNull())
        ++feed->dropped; // the display had not taken the previous picture yet
    old = std::exchange(feed->pending, std::move(img));
    if (!feed->posted) {
        feed->posted = true;
        QMetaObject::invokeMethod(feed->widget, "TakeFrame", Qt::QueuedConnection);
    }
    return GST_FLOW_OK;
}

// The caps the display asks of its converter: BGRx, at `size` when it is not empty.
GstCaps *DisplayCaps(const QSize &size)
{
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    if (!size.isEmpty())
        gst_caps_set_simple(caps, "width", G_TYPE_INT, size.width(), "height", G_TYPE_INT, size.height(),
                            "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    return caps;
}

// What a sink bin's input probe shares: the display's feed and the bin's caps filter.
struct InputWatch {
    std::shared_ptr<DisplayVideo::Feed> feed;
    GWeakRef filter;
};

void DeleteInputWatch(gpointer data)
{
    auto *w = static_cast<InputWatch *>(data);
    g_weak_ref_clear(&w->filter);
    delete w;
}

// The size of the pictures entering the sink bin of a caps filter, kept on the filter: at 100 %
// each bin shows its own pictures at their size (a file opened ahead may be of another size than
// the one playing). Empty before the first pictures.
GQuark SourceSizeQuark()
{
    static const GQuark q = g_quark_from_static_string("ts-source-size");
    return q;
}

void SetFilterSourceSize(GstElement *filter, QSize size)
{
    g_object_set_qdata(G_OBJECT(filter), SourceSizeQuark(),
                       GUINT_TO_POINTER((guint(size.width()) & 0xffff) << 16 | (guint(size.height()) & 0xffff)));
}

QSize FilterSourceSize(GstElement *filter)
{
    const guint v = GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(filter), SourceSizeQuark()));
    return QSize(int(v >> 16), int(v & 0xffff));
}

// Notes the size of the pictures entering a sink bin, before they are fitted. At 100 % the
// caps filter takes that size before the new caps reach the scaler: a display sink would
// otherwise have them scaled to its window.
GstPadProbeReturn OnInputCaps(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(ev) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(ev, &caps);
    int w = 0, h = 0;
    if (caps && gst_caps_get_size(caps) > 0) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
    }
    auto *watch = static_cast<InputWatch *>(data);
    bool ownSize = false;
    {
        std::lock_guard lock(watch->feed->mutex);
        watch->feed->sourceSize = QSize(w, h);
        ownSize = watch->feed->ownSize;
    }
    if (w > 0 && h > 0) {
        if (auto *filter = static_cast<GstElement *>(g_weak_ref_get(&watch->filter))) {
            SetFilterSourceSize(filter, QSize(w, h));
            if (ownSize) {
                GstCaps *fitted = DisplayCaps(QSize(w, h));
                g_object_set(filter, "caps", fitted, nullptr);
                gst_caps_unref(fitted);
            }
            gst_object_unref(filter);
        }
    }
    return GST_PAD_PROBE_OK;
}

// Counts the pictures reaching the X display sink: it draws each one as it comes.
GstPadProbeReturn OnScreenPicture(GstPad *, GstPadProbeInfo *, gpointer data)
{
    const auto &feed = *static_cast<std::shared_ptr<DisplayVideo::Feed> *>(data);
    ++feed->received;
    ++feed->drawnBySink;
    return GST_PAD_PROBE_OK;
}

void OnQueueOverrun(GstElement *, gpointer data)
{
    const auto &feed = *static_cast<std::shared_ptr<DisplayVideo::Feed> *>(data);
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

void FreeWeakRef(GWeakRef *ref)
{
    g_weak_ref_clear(ref);
    delete ref;
}

// Gives an X window a black background: the X server then fills every part of it that comes
// to light (the window shown, a pane or message box over it gone) in black at once. The X
// display sink draws nothing before its first picture, and Qt paints nothing in that window.
void PaintBlackByServer(WId window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
    const uint32_t black = screen.rem ? screen.data->black_pixel : 0;
    const auto id = xcb_window_t(window);
    xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXEL, &black);
    xcb_clear_area(c, 0, id, 0, 0, 0, 0);
    xcb_flush(c);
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
    QImage pending; // released outside the lock
    std::lock_guard lock(m_feed->mutex);
    m_feed->widget = nullptr;
    pending = std::move(m_feed->pending);
}

void DisplayVideo::SetStretch(bool on)
{
    m_stretch = on;
    UpdateScale();
    update();
}

void DisplayVideo::Clear()
{
    m_frame = QImage();
    QImage pending;
    {
        std::lock_guard lock(m_feed->mutex);
        pending = std::move(m_feed->pending);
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

QSize DisplayVideo::SourceSize() const
{
    std::lock_guard lock(m_feed->mutex);
    return m_feed->sourceSize;
}

QRect DisplayVideo::FittedRect() const
{
    // The largest 4:3 frame that fits, centred.
    int w = width(), h = height();
    if (w * 3 > h * 4)
        w = h * 4 / 3;
    else
        h = w * 3 / 4;
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

QSize DisplayVideo::FittedSize() const
{
    if (!m_stretch)
        return QSize();
    const QSize s = FittedRect().size() * devicePixelRatioF();
    return s.isEmpty() ? QSize() : s;
}

void DisplayVideo::UpdateScale()
{
    {
        std::lock_guard lock(m_feed->mutex);
        m_feed->ownSize = !m_stretch;
    }
    for (auto it = m_filters.begin(); it != m_filters.end();) {
        auto *filter = static_cast<GstElement *>(g_weak_ref_get(it->get()));
        if (!filter) {
            it = m_filters.erase(it);
            continue;
        }
        // A change of the filter's caps makes the scaler renegotiate before its next picture. At
        // 100 % each bin keeps the size of its own pictures.
        GstCaps *caps = DisplayCaps(m_stretch ? FittedSize() : FilterSourceSize(filter));
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_object_unref(filter);
        ++it;
    }
}

GstElement *DisplayVideo::CreateSinkBin(bool sync, const char *padName)
{
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    GstCaps *caps = DisplayCaps(QSize());
    g_object_set(sink, "caps", caps, "sync", sync, "async", FALSE, "max-buffers", 1, "drop", TRUE,
                 "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks cb{};
    cb.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, new std::shared_ptr<Feed>(m_feed), DeleteFeedRefPlain);
    return FitterBin(sink, sync, padName);
}

GstElement *DisplayVideo::FitterBin(GstElement *sink, bool sync, const char *padName)
{
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *queue = gst_element_factory_make("queue", nullptr);
    GstElement *scale = gst_element_factory_make("videoscale", nullptr);
    GstElement *conv = gst_element_factory_make("videoconvert", nullptr);
    GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
    // A preview never holds the capture back: at most a couple of pictures wait, older ones go.
    // A file played at its own pace (sync) is held back instead, so that no picture is lost.
    g_object_set(queue, "leaky", sync ? 0 : 2 /* downstream */, "max-size-buffers", 2, "max-size-bytes", 0,
                 "max-size-time", G_GUINT64_CONSTANT(0), nullptr);
    // Scaled first (fewer pixels to convert), stretched to the 4:3 frame without borders.
    g_object_set(scale, "add-borders", FALSE, nullptr);
    // At 100 % a new bin asks for no size: its pictures come at their own size, whatever the size
    // of those shown before (a filter holding that size would have them scaled to it upstream).
    GstCaps *caps = DisplayCaps(m_stretch ? FittedSize() : QSize());
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_signal_connect_data(queue, "overrun", G_CALLBACK(OnQueueOverrun), new std::shared_ptr<Feed>(m_feed),
                          DeleteFeedRef, GConnectFlags(0));
    gst_bin_add_many(GST_BIN(bin), queue, scale, conv, filter, sink, nullptr);
    gst_element_link_many(queue, scale, conv, filter, sink, nullptr);
    GstPad *target = gst_element_get_static_pad(queue, "sink");
    auto *watch = new InputWatch{m_feed, {}};
    g_weak_ref_init(&watch->filter, filter);
    gst_pad_add_probe(target, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnInputCaps, watch, DeleteInputWatch);
    gst_element_add_pad(bin, gst_ghost_pad_new(padName, target));
    gst_object_unref(target);

    auto *ref = new GWeakRef;
    g_weak_ref_init(ref, filter);
    m_filters.emplace_back(ref, FreeWeakRef);
    return bin;
}

GstElement *DisplayVideo::CreateScreenBin()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    GstElement *sink = gst_element_factory_make("ximagesink", nullptr);
    if (!sink)
        return nullptr;
    // The sink draws into a window of this widget's own (its parents stay as they are). Qt keeps
    // the window's input; the sink only draws, and draws again when asked after an expose.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    const WId window = winId();
    PaintBlackByServer(window);
    g_object_set(sink, "sync", FALSE, "async", FALSE, "handle-events", FALSE, nullptr);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), window);
    // The sink opens its own connection to the X server here; without one, Qt paints instead.
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        qCWarning(lcMedia) << "the X display sink cannot open the display; the preview is painted by the window";
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(gst_object_ref_sink(sink));
        return nullptr;
    }
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnScreenPicture, new std::shared_ptr<Feed>(m_feed),
                      DeleteFeedRefPlain);
    gst_object_unref(pad);
    auto *ref = new GWeakRef;
    g_weak_ref_init(ref, sink);
    m_screenSink = decltype(m_screenSink)(ref, FreeWeakRef);
    GstElement *bin = FitterBin(sink, false, "video");
    // From here the sink draws; Qt leaves the window alone. The window is black until the
    // sink's first picture.
    m_frame = QImage();
    m_onScreen = true;
    setAttribute(Qt::WA_PaintOnScreen);
    return bin;
}

GstElement *DisplayVideo::ScreenSink() const
{
    return m_screenSink ? static_cast<GstElement *>(g_weak_ref_get(m_screenSink.get())) : nullptr;
}

void DisplayVideo::LeaveScreen()
{
    if (!m_onScreen)
        return;
    m_onScreen = false;
    m_screenSink.reset();
    setAttribute(Qt::WA_PaintOnScreen, false);
    update();
}

GstElement *DisplayVideo::CreateBranch(MediaKind kind)
{
    if (kind != MediaKind::Video)
        return nullptr;
    if (GstElement *bin = CreateScreenBin())
        return bin;
    return CreateSinkBin(false);
}

void DisplayVideo::BranchRemoved(MediaKind)
{
    LeaveScreen();
    if (m_autoClear)
        Clear();
}

void DisplayVideo::CaptureStopped()
{
    LeaveScreen();
    if (m_autoClear)
        Clear();
}

QImage DisplayVideo::CurrentFrame() const
{
    if (!m_onScreen)
        return m_frame;
    GstElement *sink = ScreenSink();
    if (!sink)
        return QImage();
    GstSample *sample = nullptr;
    g_object_get(sink, "last-sample", &sample, nullptr);
    gst_object_unref(sink);
    return sample ? WrapSample(sample) : QImage();
}

quint64 DisplayVideo::FramesShown() const
{
    return m_shown + m_feed->drawnBySink;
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
    m_frame = std::move(img); // the previous picture's buffer goes back to its pool here
    ++m_shown;
    // Only the picture changes; the borders are repainted when the picture's place moves.
    const QRect r = PictureRect();
    if (r == m_paintedRect)
        update(r);
    else
        update();
    emit FrameShown();
}

QRect DisplayVideo::PictureRect() const
{
    if (m_frame.isNull())
        return QRect();
    if (m_stretch)
        return FittedRect(); // a picture still of an older size is scaled into it
    return QRect(QPoint((width() - m_frame.width()) / 2, (height() - m_frame.height()) / 2), m_frame.size());
}

QPaintEngine *DisplayVideo::paintEngine() const
{
    // Asked only while the X display sink draws into the window: nothing is painted by Qt then.
    return m_onScreen ? nullptr : QWidget::paintEngine();
}

bool DisplayVideo::event(QEvent *e)
{
    // The widget's window made anew by Qt: the sink draws into the new one.
    if (e->type() == QEvent::WinIdChange && m_onScreen) {
        PaintBlackByServer(winId());
        if (GstElement *sink = ScreenSink()) {
            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), winId());
            gst_object_unref(sink);
        }
    }
    return QWidget::event(e);
}

void DisplayVideo::paintEvent(QPaintEvent *event)
{
    if (m_onScreen) {
        // The sink takes the window's size again and draws its last picture with the borders.
        if (GstElement *sink = ScreenSink()) {
            gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink));
            gst_object_unref(sink);
        }
        return;
    }
    QPainter p(this);
    const QRect target = PictureRect();
    // Black only where the picture is not.
    for (const QRect &r : QRegion(event->rect()).subtracted(QRegion(target)))
        p.fillRect(r, Qt::black);
    m_paintedRect = target;
    if (m_frame.isNull())
        return;
    if (!m_stretch || m_frame.size() == FittedSize()) {
        // 1:1: a plain copy of the rows (on a scaled screen, one image pixel per device pixel).
        if (devicePixelRatioF() == 1.0 || !m_stretch)
            p.drawImage(target.topLeft(), m_frame);
        else
            p.drawImage(QRectF(target), m_frame);
    } else {
        // Between a resize and the first picture of the new size.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_frame);
    }
}

void DisplayVideo::resizeEvent(QResizeEvent *)
{
    UpdateScale();
    if (m_onScreen)
        update();
}

} // namespace ts::media
