/*
 * Custom-painted controls for the player window: an LED-style number box with up and down arrows,
 * a slider whose thumb maps a mouse x to an integer position, a line edit with a trailing button,
 * a plain button, and a video area. The video area's CreateSinkBin builds a
 * videoconvert-to-appsink bin. The sink's callback runs on the streaming thread, copies each frame
 * into a Feed shared under a mutex, and queues at most one TakeFrame call to the main thread,
 * which shows the newest frame. Frames are kept only between ConnectInput and DisconnectInput.
 */
#include "widgets.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <cmath>
#include <mutex>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

namespace ts::player {

namespace {

// The lit colour draws the value. The dim one draws a row of 8s beneath it, so every digit
// position shows faintly, as on an LED display.
const QColor kLedOn(0, 255, 64);
const QColor kLedOff(0, 48, 14);

// The pixel size is floored at 8, so a spin box shorter than 14 px (height minus 6 below 8) still
// gets 8-pixel text.
QFont LedFont(int pixels)
{
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setBold(true);
    f.setPixelSize(qMax(8, pixels));
    return f;
}

// Raised arrows shade light to dark downwards, and pressed ones reverse to dark at the top. The
// triangle's half-width is 0.3 of the smaller side, e.g. 4.2 px in a 14x20 box, and its height is
// 1.2 times that.
void DrawArrow(QPainter &p, const QRectF &r, bool up, bool pressed)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, pressed ? QColor(60, 64, 72) : QColor(170, 176, 186));
    g.setColorAt(1, pressed ? QColor(110, 116, 126) : QColor(70, 75, 84));
    p.fillRect(r, g);
    const QPointF c = r.center();
    const double s = qMin(r.width(), r.height()) * 0.3;
    QPainterPath t;
    if (up) {
        t.moveTo(c.x() - s, c.y() + s * 0.6);
        t.lineTo(c.x() + s, c.y() + s * 0.6);
        t.lineTo(c.x(), c.y() - s * 0.6);
    } else {
        t.moveTo(c.x() - s, c.y() - s * 0.6);
        t.lineTo(c.x() + s, c.y() - s * 0.6);
        t.lineTo(c.x(), c.y() + s * 0.6);
    }
    t.closeSubpath();
    p.fillPath(t, QColor(15, 18, 22));
}

} // namespace

// ---- TLedSpin ----

TLedSpin::TLedSpin(QWidget *parent) : QWidget(parent)
{
    // Strong focus lets arrow and plus/minus keys reach keyPressEvent. The opaque attribute holds
    // because paintEvent fills the digit box and both arrow boxes, covering the whole widget.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_repeat.setInterval(90);
    // A press starts the timer at 400 ms. The first timeout drops the interval to 90 ms, so a held
    // arrow steps once at once, again after 400 ms, then every 90 ms until release.
    connect(&m_repeat, &QTimer::timeout, this, [this]() {
        m_repeat.setInterval(90);
        if (m_pressed)
            Step(m_pressed);
    });
}

void TLedSpin::SetValue(int v)
{
    // The upper bound is at least m_min, so an inverted range collapses to m_min. For example,
    // with range 0..59, SetValue(75) stores 59. OnChange fires only when the stored value changes.
    v = qBound(m_min, v, qMax(m_min, m_max));
    if (v == m_value)
        return;
    m_value = v;
    update();
    if (OnChange)
        OnChange(this);
}

void TLedSpin::SetMinValue(int v)
{
    m_min = v;
    // Re-clamps the current value against the new bound, which may fire OnChange.
    SetValue(m_value);
}

void TLedSpin::SetMaxValue(int v)
{
    m_max = v;
    SetValue(m_value);
}

void TLedSpin::SetDigits(int d)
{
    m_digits = qMax(1, d);
    update();
}

void TLedSpin::Step(int direction)
{
    // Goes through SetValue, so steps stop at the range ends instead of wrapping.
    SetValue(m_value + direction * m_increment);
}

QString TLedSpin::Text() const
{
    // Negatives are padded with spaces, because zeros would land before the minus sign. With 3
    // digits, 7 shows as 007 and -7 as " -7". Longer numbers are not truncated.
    if (m_value < 0)
        return QString::number(m_value).rightJustified(m_digits, QLatin1Char(' '));
    return QString::number(m_value).rightJustified(m_digits, QLatin1Char('0'));
}

QRect TLedSpin::arrowArea() const
{
    // The arrow strip is 14 px wide, or a third of the width on narrow widgets, at the right edge
    // over the full height.
    const int w = qMin(14, width() / 3);
    return QRect(width() - w, 0, w, height());
}

void TLedSpin::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect arrows = arrowArea();
    const QRect digits(0, 0, width() - arrows.width(), height());
    p.fillRect(digits, Qt::black);
    p.setPen(hasFocus() ? QColor(70, 160, 255) : QColor(60, 64, 72));
    p.drawRect(digits.adjusted(0, 0, -1, -1));
    p.setFont(LedFont(height() - 6));
    p.setPen(kLedOff);
    // The ghost 8s are drawn first in the same centred box, so the value's digits sit exactly over
    // them.
    p.drawText(digits, Qt::AlignCenter, QString(m_digits, QLatin1Char('8')));
    p.setPen(kLedOn);
    p.drawText(digits, Qt::AlignCenter, Text());
    // The lower arrow gets the odd pixel when the height is odd.
    const int half = arrows.height() / 2;
    DrawArrow(p, QRectF(arrows.x(), 0, arrows.width(), half), true, m_pressed > 0);
    DrawArrow(p, QRectF(arrows.x(), half, arrows.width(), arrows.height() - half), false, m_pressed < 0);
}

void TLedSpin::mousePressEvent(QMouseEvent *e)
{
    // Only a left press inside the arrow strip steps. Other presses go to QWidget.
    if (e->button() != Qt::LeftButton || !arrowArea().contains(e->position().toPoint())) {
        QWidget::mousePressEvent(e);
        return;
    }
    // m_pressed holds both the step direction and which arrow is drawn pressed. The upper half
    // gives +1 and the lower half -1.
    m_pressed = e->position().y() < height() / 2 ? 1 : -1;
    Step(m_pressed);
    m_repeat.start(400);
    update();
}

void TLedSpin::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && m_pressed) {
        m_pressed = 0;
        m_repeat.stop();
        update();
    }
    QWidget::mouseReleaseEvent(e);
}

void TLedSpin::wheelEvent(QWheelEvent *e)
{
    const int dy = e->angleDelta().y();
    // One step per wheel event whatever its delta. The event is accepted even with a zero vertical
    // delta, so it does not scroll a parent.
    if (dy != 0)
        Step(dy > 0 ? 1 : -1);
    e->accept();
}

void TLedSpin::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Plus:
        Step(1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Minus:
        Step(-1);
        break;
    default:
        QWidget::keyPressEvent(e);
    }
}

// ---- TSlider ----

TSlider::TSlider(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void TSlider::SetPosition(int p)
{
    // The position stays within 0..m_max. OnChange fires only on an actual change.
    p = qBound(0, p, m_max);
    if (p == m_position)
        return;
    m_position = p;
    update();
    if (OnChange)
        OnChange(this);
}

void TSlider::SetMaxValue(int m)
{
    // A negative maximum becomes 0. A position past the new maximum is pulled back through
    // SetPosition, which fires OnChange.
    m_max = qMax(0, m);
    update();
    if (m_position > m_max)
        SetPosition(m_max);
}

void TSlider::SetThumbSize(QSize s)
{
    m_thumb = s;
    update();
}

// The thumb's centre travels between these two x values, so the thumb never crosses the widget
// edge. With a thumb 11 px wide and a width of 200, the channel runs from 5 to 194.
int TSlider::ChannelLeft() const { return m_thumb.width() / 2; }
int TSlider::ChannelRight() const { return width() - (m_thumb.width() + 1) / 2; }

int TSlider::positionAt(int x) const
{
    const int l = ChannelLeft(), r = ChannelRight();
    // A channel with no length, or a zero maximum, maps every x to 0.
    if (r <= l || m_max == 0)
        return 0;
    // The x is clamped to the channel, then its fraction is scaled and rounded. With channel
    // 5..194 and max 100, x=100 gives 95/189*100 = 50.26, so 50.
    const double f = double(qBound(l, x, r) - l) / double(r - l);
    return int(std::lround(f * m_max));
}

void TSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int l = ChannelLeft(), r = ChannelRight();
    const int cy = height() / 2;
    // Channel: a dark groove, lit in blue up to the thumb.
    const QRectF groove(l, cy - 2, r - l, 4);
    p.setPen(QColor(10, 10, 12));
    p.setBrush(QColor(35, 38, 44));
    p.drawRoundedRect(groove, 2, 2);
    // The inverse of positionAt: the thumb centre's x for the current position.
    const double x = m_max > 0 ? l + double(r - l) * m_position / m_max : l;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 160, 255));
    // The lit bar starts one pixel in, and its width is held at zero near position 0.
    p.drawRoundedRect(QRectF(l + 1, cy - 1, x - l - 1 > 0 ? x - l - 1 : 0, 2), 1, 1);
    // Thumb.
    const QRectF thumb(x - m_thumb.width() / 2.0, cy - m_thumb.height() / 2.0, m_thumb.width(), m_thumb.height());
    QLinearGradient g(thumb.topLeft(), thumb.topRight());
    g.setColorAt(0, QColor(235, 238, 244));
    g.setColorAt(1, QColor(120, 126, 136));
    p.setPen(QPen(hasFocus() ? QColor(70, 160, 255) : QColor(15, 15, 18), 1));
    p.setBrush(g);
    p.drawRoundedRect(thumb.adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
}

void TSlider::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    m_tracking = true;
    // A press anywhere jumps the thumb there and starts tracking. Only OnChange fires here, not
    // OnTrack.
    SetPosition(positionAt(int(e->position().x())));
}

void TSlider::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_tracking)
        return;
    // OnTrack fires on every move while tracking, even when the rounded position did not change.
    SetPosition(positionAt(int(e->position().x())));
    if (OnTrack)
        OnTrack(this);
}

void TSlider::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_tracking) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    m_tracking = false;
    // OnTrackEnd fires once per drag, on the left-button release that ends tracking.
    if (OnTrackEnd)
        OnTrackEnd(this);
}

void TSlider::keyPressEvent(QKeyEvent *e)
{
    // A page is a tenth of the range, at least 1. For example, max 25 gives 2.
    const int page = qMax(1, m_max / 10);
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        SetPosition(m_position - 1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        SetPosition(m_position + 1);
        break;
    case Qt::Key_PageDown:
        SetPosition(m_position - page);
        break;
    case Qt::Key_PageUp:
        SetPosition(m_position + page);
        break;
    case Qt::Key_Home:
        SetPosition(0);
        break;
    case Qt::Key_End:
        SetPosition(m_max);
        break;
    default:
        QWidget::keyPressEvent(e);
    }
}

// ---- TButtonEdit ----

TButtonEdit::TButtonEdit(QWidget *parent) : QLineEdit(parent)
{
    // The trailing action serves as the button. It has no icon until SetGlyph.
    m_button = addAction(QIcon(), QLineEdit::TrailingPosition);
    connect(m_button, &QAction::triggered, this, [this]() {
        if (OnButtonClick)
            OnButtonClick(this);
    });
}

void TButtonEdit::SetGlyph(const QIcon &glyph) { m_button->setIcon(glyph); }

// ---- TButton ----

TButton::TButton(QWidget *parent) : QPushButton(parent) {}

// ---- TVideoArea ----

// What the streaming thread shares with the widget.
struct TVideoArea::Feed {
    // Guards every field below, which both the streaming thread and the main thread touch.
    std::mutex lock;
    TVideoArea *widget = nullptr;   // null once the widget is gone
    // While false, the callback drops each frame and TakeFrame takes nothing.
    bool connected = false;
    bool pending = false;           // a picture waits to be taken by the main thread
    // Only the newest frame is held. One not yet taken is overwritten by the next.
    QImage latest;
};

// The Feed is shared: each sink made by CreateSinkBin owns its own shared_ptr copy, so the Feed
// outlives the widget while a sink still holds it.
TVideoArea::TVideoArea(QWidget *parent) : QWidget(parent), m_feed(std::make_shared<Feed>())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_feed->widget = this;
}

TVideoArea::~TVideoArea()
{
    // Clearing widget under the lock makes a callback that runs after destruction drop its frame
    // instead of queuing a call to this widget.
    std::lock_guard<std::mutex> g(m_feed->lock);
    m_feed->widget = nullptr;
    m_feed->connected = false;
}

namespace {

GstFlowReturn NovaAmostra(GstAppSink *sink, gpointer data)
{
    // Runs on the streaming thread. The user data is the heap shared_ptr handed over in
    // CreateSinkBin.
    auto *feed = static_cast<std::shared_ptr<TVideoArea::Feed> *>(data)->get();
    GstSample *sample = gst_app_sink_pull_sample(sink);
    // Returning OK without a sample keeps the pipeline running.
    if (!sample)
        return GST_FLOW_OK;
    QImage img;
    GstVideoInfo info;
    GstBuffer *buf = gst_sample_get_buffer(sample);
    GstMapInfo map;
    // The QImage wraps the mapped memory with plane 0's stride, so row padding is skipped. It is
    // then copied, because the mapping ends at the unmap below.
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
        img = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                     int(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)), QImage::Format_RGB32)
                  .copy();
        gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(sample);
    // The lock is taken only after the copy, so the conversion work does not block the main
    // thread.
    std::lock_guard<std::mutex> g(feed->lock);
    if (!feed->widget || !feed->connected || img.isNull())
        return GST_FLOW_OK;
    feed->latest = img;
    // pending coalesces frames. If three arrive before the main thread runs, one TakeFrame is
    // queued and it shows the third.
    if (!feed->pending) {
        feed->pending = true;
        TVideoArea *w = feed->widget;
        QMetaObject::invokeMethod(w, [w]() { w->TakeFrame(); }, Qt::QueuedConnection);
    }
    return GST_FLOW_OK;
}

// Destroy-notify for the callback data: drops the sink's share of the Feed.
void LiberarFeed(gpointer data) { delete static_cast<std::shared_ptr<TVideoArea::Feed> *>(data); }

} // namespace

GstElement *TVideoArea::CreateSinkBin()
{
    // Returns a new bin whose ghost sink pad feeds videoconvert, for the caller to link upstream.
    // Returns null if an element cannot be made.
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *conv = gst_element_factory_make("videoconvert", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    if (!bin || !conv || !sink) {
        if (bin)
            gst_object_unref(bin);
        return nullptr;
    }
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=BGRx");
    // sync paces frames by their timestamps. At most two buffers wait, older ones being dropped.
    // Signals are off because the callbacks below are used instead.
    g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 2, "drop", TRUE, "emit-signals", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks cb{};
    cb.new_sample = &NovaAmostra;
    // Each call gives the sink its own heap copy of the shared_ptr, which LiberarFeed deletes.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, new std::shared_ptr<Feed>(m_feed), &LiberarFeed);
    gst_bin_add_many(GST_BIN(bin), conv, sink, nullptr);
    gst_element_link(conv, sink);
    GstPad *pad = gst_element_get_static_pad(conv, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
    gst_object_unref(pad);
    return bin;
}

void TVideoArea::ConnectInput()
{
    std::lock_guard<std::mutex> g(m_feed->lock);
    // Frames that arrive before this are dropped by the callback.
    m_feed->connected = true;
}

void TVideoArea::DisconnectInput()
{
    {
        std::lock_guard<std::mutex> g(m_feed->lock);
        // The held frame and the shown frame are both cleared, so the area paints black. A
        // TakeFrame already queued finds connected false and returns.
        m_feed->connected = false;
        m_feed->latest = QImage();
    }
    m_frame = QImage();
    update();
}

bool TVideoArea::InputConnected() const
{
    std::lock_guard<std::mutex> g(m_feed->lock);
    return m_feed->connected;
}

void TVideoArea::TakeFrame()
{
    QImage img;
    {
        std::lock_guard<std::mutex> g(m_feed->lock);
        // pending is cleared before any early return, so the next sample can queue a new call.
        m_feed->pending = false;
        if (!m_feed->connected)
            return;
        img = std::move(m_feed->latest);
        m_feed->latest = QImage();
    }
    if (img.isNull())
        return;
    m_frame = std::move(img);
    // m_shown counts the frames actually displayed.
    ++m_shown;
    update();
    emit FrameShown();
}

void TVideoArea::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_frame.isNull())
        return;
    QRect alvo;
    // The stretch case takes the largest centred 4:3 rectangle. In 800x500, h=600 is too tall, so
    // h=500, w=666, left at 67. Otherwise the frame is centred at its native size and cropped when
    // larger.
    if (m_stretch) {
        // The largest 4:3 frame that fits, in the middle.
        int w = width(), h = w * 3 / 4;
        if (h > height()) {
            h = height();
            w = h * 4 / 3;
        }
        alvo = QRect((width() - w) / 2, (height() - h) / 2, w, h);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
    } else {
        alvo = QRect((width() - m_frame.width()) / 2, (height() - m_frame.height()) / 2, m_frame.width(),
                     m_frame.height());
    }
    p.drawImage(alvo, m_frame);
}

} // namespace ts::player
