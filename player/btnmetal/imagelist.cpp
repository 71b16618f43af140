/*
 * Holds images of one size: the size is clamped to at least 1 x 1, Add converts each image to
 * ARGB32 and rescales it when its size differs, and both Add and Clear emit Changed.
 */
#include "imagelist.h"

namespace ts::btnmetal {

TImageList::TImageList(int width, int height, QObject *parent)
    : QObject(parent), m_width(qMax(1, width)), m_height(qMax(1, height))
{
}

int TImageList::Add(const QImage &image)
{
    QImage img = image.convertToFormat(QImage::Format_ARGB32);
    if (img.size() != QSize(m_width, m_height))
        img = img.scaled(m_width, m_height);
    m_images.append(img);
    emit Changed();
    return Count() - 1;
}

void TImageList::Clear()
{
    m_images.clear();
    emit Changed();
}

QImage TImageList::Image(int index) const
{
    return index >= 0 && index < Count() ? m_images[index] : QImage();
}

} // namespace ts::btnmetal
