/*
 * A read-only, unselectable tree whose top-level nodes each keep an image number in the item's
 * user data and show that image from the bound image list.
 */
#include "treeview.h"

namespace ts::forms {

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
    // Each new node starts on image 0.
    SetImageIndex(topLevelItemCount() - 1, 0);
    Q_UNUSED(item);
}

int TTreeView::ImageIndex(int node) const
{
    const QTreeWidgetItem *item = topLevelItem(node);
    // A node number that has no item gives -1.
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
    // Without an image list the node gets an empty icon, but its number is still stored.
    if (m_images) {
        const QPixmap pm = QPixmap::fromImage(m_images->Image(image));
        icon.addPixmap(pm, QIcon::Normal);
        icon.addPixmap(pm, QIcon::Disabled);
    }
    item->setIcon(0, icon);
}

} // namespace ts::forms
