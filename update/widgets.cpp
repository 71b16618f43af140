#include "widgets.h"

#include <QHeaderView>
#include <QPainter>

namespace ts::update {

TFlatButton::TFlatButton(QWidget *parent) : TTextControl(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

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
    return int(qBound<qint64>(0, m_progress, m_max) * 100 / m_max);
}

void TGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, Qt::white);
    const int done = PercentDone();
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

TTreeView::TTreeView(QWidget *parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(16, 16));
}

void TTreeView::AddNode(const QString &text)
{
    auto *item = new QTreeWidgetItem(this, QStringList{text});
    SetImageIndex(topLevelItemCount() - 1, 0);
    Q_UNUSED(item);
}

int TTreeView::ImageIndex(int node) const
{
    const QTreeWidgetItem *item = topLevelItem(node);
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

void TTreeView::SetImageIndex(int node, int image)
{
    QTreeWidgetItem *item = topLevelItem(node);
    if (!item)
        return;
    item->setData(0, Qt::UserRole, image);
    // A disabled tree would grey its icons; the icon shows its picture in every mode.
    QIcon icon;
    if (m_images) {
        const QPixmap pm = QPixmap::fromImage(m_images->Image(image));
        icon.addPixmap(pm, QIcon::Normal);
        icon.addPixmap(pm, QIcon::Disabled);
    }
    item->setIcon(0, icon);
}

} // namespace ts::update
