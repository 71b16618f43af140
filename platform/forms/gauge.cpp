/*
 * A progress bar that repaints whenever its maximum or progress changes, and writes the whole
 * percentage done centred over the bar.
 */
#include "gauge.h"

#include <QPainter>

namespace ts::forms {

TGauge::TGauge(QWidget *parent) : QWidget(parent) {}

void TGauge::SetMaxValue(qint64 v)
{
    m_max = v;
    update();
}

void TGauge::SetProgress(qint64 v)
{
    m_progress = v;
    update();
}

int TGauge::PercentDone() const
{
    if (m_max <= 0)
        return 0;
    // Progress is clamped into 0..max and the division truncates: max 200 with progress 50 gives
    // 25, and progress 250 gives 100.
    return int(qBound<qint64>(0, m_progress, m_max) * 100 / m_max);
}

void TGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, Qt::white);
    const int done = PercentDone();
    // The bar starts just inside the gray border, and its width is that percentage of the inner
    // width, rounded down.
    p.fillRect(QRect(r.left() + 1, r.top() + 1, (r.width() - 1) * done / 100, r.height() - 1), m_fore);
    p.setPen(Qt::gray);
    p.drawRect(r);
    const QString text = QString::number(done) + u'%';
    // The text reads in both halves: black on white, white on the bar.
    p.setPen(Qt::black);
    p.drawText(rect(), Qt::AlignCenter, text);
    p.setClipRect(QRect(r.left() + 1, r.top() + 1, (r.width() - 1) * done / 100, r.height() - 1));
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text);
}

} // namespace ts::forms
