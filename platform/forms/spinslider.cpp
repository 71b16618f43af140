/*
 * Two hand-drawn controls that report to their owner through TNotifyEvent callbacks. Each setter
 * clamps its value, repaints and raises OnChange only when the value really changed. Operator
 * input runs through Guarded, and a false result ends the press or drag in progress. The spinner
 * repeats a held arrow from a timer, and the slider maps the pointer's x within its channel to a
 * position.
 */
#include "spinslider.h"

#include "application.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <cmath>

namespace ts::forms {

namespace {

const QColor kLedOn(0, 255, 64);
const QColor kLedOff(0, 48, 14);

QFont LedFont(int pixels)
{
    // The style hint lets Qt choose another monospaced font when this one is missing, and sizes
    // below 8 pixels are raised to 8.
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setBold(true);
    f.setPixelSize(qMax(8, pixels));
    return f;
}

void DrawArrow(QPainter &p, const QRectF &r, bool up, bool pressed)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, pressed ? QColor(60, 64, 72) : QColor(170, 176, 186));
    g.setColorAt(1, pressed ? QColor(110, 116, 126) : QColor(70, 75, 84));
    p.fillRect(r, g);
    const QPointF c = r.center();
    // The triangle is centred, 60 % of the button's shorter side wide and 36 % of it high.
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
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_repeat.setInterval(90);
    ts::forms::ConnectGuarded(&m_repeat, &QTimer::timeout, this, [this]() {
        // The first repeat comes 400 ms after the press. Setting 90 ms here restarts the timer, so
        // later repeats come every 90 ms.
        m_repeat.setInterval(90);
        if (m_pressed)
            Step(m_pressed);
    });
}

void TLedSpin::SetValue(int v)
{
    // A maximum below the minimum counts as the minimum: with min 5 and max 3, any value becomes
    // 5.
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
    // Clamping the current value again may change it, and then OnChange is raised.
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
    // The change is the increment times the direction, and SetValue clamps the result, so stepping
    // past an end stops at that end.
    SetValue(m_value + direction * m_increment);
}

QString TLedSpin::Text() const
{
    // Negative values are padded with spaces so the sign is not buried in zeros: with 3 digits, -5
    // shows as " -5" and 7 shows as "007".
    if (m_value < 0)
        return QString::number(m_value).rightJustified(m_digits, QLatin1Char(' '));
    return QString::number(m_value).rightJustified(m_digits, QLatin1Char('0'));
}

QRect TLedSpin::arrowArea() const
{
    // The arrows take at most 14 pixels, or a third of the width on a narrow control.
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
    // A dim row of 8s draws every segment unlit beneath the lit digits.
    p.drawText(digits, Qt::AlignCenter, QString(m_digits, QLatin1Char('8')));
    p.setPen(kLedOn);
    p.drawText(digits, Qt::AlignCenter, Text());
    const int half = arrows.height() / 2;
    DrawArrow(p, QRectF(arrows.x(), 0, arrows.width(), half), true, m_pressed > 0);
    DrawArrow(p, QRectF(arrows.x(), half, arrows.width(), arrows.height() - half), false, m_pressed < 0);
}

void TLedSpin::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !arrowArea().contains(e->position().toPoint())) {
        QWidget::mousePressEvent(e);
        return;
    }
    // The upper half of the arrow strip is the up arrow.
    m_pressed = e->position().y() < height() / 2 ? 1 : -1;
    // A handler that fails ends the press: no repeat raises it again.
    if (Guarded([&]() { Step(m_pressed); }))
        m_repeat.start(400);
    else
        m_pressed = 0;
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
    // Only the wheel's direction counts: each event is one step, whatever the size of the delta.
    if (dy != 0)
        Guarded([&]() { Step(dy > 0 ? 1 : -1); });
    e->accept();
}

void TLedSpin::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Plus:
        Guarded([&]() { Step(1); });
        break;
    case Qt::Key_Down:
    case Qt::Key_Minus:
        Guarded([&]() { Step(-1); });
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
    // OnChange fires only on a real change, so a drag that stays on the same position raises
    // nothing here.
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
    m_max = qMax(0, m);
    update();
    // A lower maximum pulls the thumb back and raises OnChange.
    if (m_position > m_max)
        SetPosition(m_max);
}

void TSlider::SetThumbSize(QSize s)
{
    m_thumb = s;
    update();
}

int TSlider::ChannelLeft() const { return m_thumb.width() / 2; }
// The thumb's centre never leaves the widget: with a 7-pixel thumb, the channel runs from 3 to the
// width minus 4.
int TSlider::ChannelRight() const { return width() - (m_thumb.width() + 1) / 2; }

int TSlider::positionAt(int x) const
{
    const int l = ChannelLeft(), r = ChannelRight();
    // A channel with no length, or a maximum of 0, maps every point to 0 and never divides by
    // zero.
    if (r <= l || m_max == 0)
        return 0;
    // The point is clamped to the channel, then scaled and rounded: width 107 with thumb 7 gives a
    // channel of 3..103, so x 53 with maximum 100 gives 50.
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
    // This is the thumb's centre, found with the mapping of positionAt run in reverse.
    const double x = m_max > 0 ? l + double(r - l) * m_position / m_max : l;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 160, 255));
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
    // Tracking starts before the handler runs, so the release that follows raises OnTrackEnd.
    m_tracking = true;
    // A handler that fails ends the drag: the moves that follow raise nothing more.
    if (!Guarded([&]() { SetPosition(positionAt(int(e->position().x()))); }))
        m_tracking = false;
}

void TSlider::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_tracking)
        return;
    // OnTrack fires on every move while tracking, even when the position did not change.
    const bool done = Guarded([&]() {
        SetPosition(positionAt(int(e->position().x())));
        if (OnTrack)
            OnTrack(this);
    });
    if (!done)
        m_tracking = false;
}

void TSlider::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_tracking) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    // Tracking ends before OnTrackEnd runs, so the handler sees Tracking() as false.
    m_tracking = false;
    if (OnTrackEnd)
        Guarded([&]() { OnTrackEnd(this); });
}

void TSlider::keyPressEvent(QKeyEvent *e)
{
    // Page keys move a tenth of the maximum, at least 1, and SetPosition clamps any overshoot.
    const int page = qMax(1, m_max / 10);
    int to = m_position;
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        to = m_position - 1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        to = m_position + 1;
        break;
    case Qt::Key_PageDown:
        to = m_position - page;
        break;
    case Qt::Key_PageUp:
        to = m_position + page;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = m_max;
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    Guarded([&]() { SetPosition(to); });
}

} // namespace ts::forms
