#pragma once
// A list of images of one size; tells its users when it changes.
#include <QImage>
#include <QObject>
#include <QVector>

namespace ts::btnmetal {

class TImageList : public QObject {
    Q_OBJECT
public:
    explicit TImageList(int width = 16, int height = 16, QObject *parent = nullptr);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return int(m_images.size()); }
    // Adds an image, scaled to the list's size when it differs; returns its index.
    int Add(const QImage &image);
    void Clear();
    // The image at index with its transparency, or a null image outside the list.
    QImage Image(int index) const;

signals:
    void Changed();

private:
    int m_width;
    int m_height;
    QVector<QImage> m_images;
};

} // namespace ts::btnmetal
