#include "dxfshapedform.h"

#include "screenpixels.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWindow>
#include <vector>

using ts::forms::TForm;

namespace {

Q_LOGGING_CATEGORY(lcSkin, "ts.skin", QtInfoMsg)

TForm *RequireForm(QObject *owner)
{
    auto *form = qobject_cast<TForm *>(owner);
    if (!form)
        throw ts::classes::EInvalidCast();
    return form;
}

constexpr QRgb kColourBits = 0x00ffffff;

// The region of the picture's pixels whose colour differs from the top-left pixel's, moved by
// offset: one rectangle one pixel high for each run of such pixels in a row. The rows are read
// as they lie in memory and the runs are appended in order, so the cost follows the picture's
// size and the number of runs, with no bound on that number.
QRegion Outline(const QImage &picture, QPoint offset)
{
    const int width = picture.width();
    const int height = picture.height();
    const QRgb key = reinterpret_cast<const QRgb *>(picture.constScanLine(0))[0] & kColourBits;
    QRegion shape;
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        int start = -1;  // first pixel of the open run, -1 while none is open
        for (int x = 0; x < width; ++x) {
            const bool opaque = (row[x] & kColourBits) != key;
            if (opaque && start < 0) {
                start = x;
            } else if (!opaque && start >= 0) {
                shape += QRect(offset.x() + start, offset.y() + y, x - start, 1);
                start = -1;
            }
        }
        if (start >= 0)
            shape += QRect(offset.x() + start, offset.y() + y, width - start, 1);
    }
    return shape;
}

// The picture with every cut-away pixel within two pixels of a kept one painted in the mean
// colour of its kept neighbours. Smooth scaling then blends the edge of the outline only with
// colours of the picture, never with the cut-away colour.
QImage WithoutKeyAtEdge(const QImage &picture)
{
    QImage out = picture.copy();
    const int width = out.width();
    const int height = out.height();
    const QRgb key = out.pixel(0, 0) & kColourBits;
    std::vector<char> kept(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            kept[size_t(y) * width + x] = (out.pixel(x, y) & kColourBits) != key;
    for (int ring = 0; ring < 2; ++ring) {
        std::vector<char> next = kept;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (kept[size_t(y) * width + x])
                    continue;
                int r = 0, g = 0, b = 0, n = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height || !kept[size_t(ny) * width + nx])
                            continue;
                        const QRgb c = out.pixel(nx, ny);
                        r += qRed(c);
                        g += qGreen(c);
                        b += qBlue(c);
                        ++n;
                    }
                }
                if (n == 0)
                    continue;
                out.setPixel(x, y, qRgb(r / n, g / n, b / n));
                next[size_t(y) * width + x] = 1;
            }
        }
        kept.swap(next);
    }
    return out;
}

} // namespace

TdxfShapedForm::TdxfShapedForm(QObject *owner)
    : TImage(RequireForm(owner)), m_form(static_cast<TForm *>(owner)),
      m_savedBorderStyle(m_form->BorderStyle())
{
    resize(105, 105);
    m_form->installEventFilter(this);
}

void TdxfShapedForm::SetPicture(const QImage &picture)
{
    const QImage::Format f = picture.format();
    m_picture = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32
                    ? picture
                    : picture.convertToFormat(QImage::Format_ARGB32);
    setPixmap(QPixmap::fromImage(m_picture));
    m_scaled = QPixmap();
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.size());
}

void TdxfShapedForm::SetAutoSize(bool on)
{
    m_autoSize = on;
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.size());
}

void TdxfShapedForm::SetActive(bool on)
{
    m_active = on;
    if (on)
        ApplyRegion();
    else
        RemoveRegion();
}

void TdxfShapedForm::ApplyRegion()
{
    if (!m_frameTaken)
        m_savedBorderStyle = m_form->BorderStyle();
    if (m_picture.isNull())
        return;
    m_form->SetBorderStyle(ts::forms::bsNone);
    m_frameTaken = true;

    // Where the picture lies in the window: the positions of this control and of its parents
    // up to the window.
    QPoint offset = pos();
    for (QWidget *p = parentWidget(); p && !qobject_cast<TForm *>(p); p = p->parentWidget())
        offset += p->pos();

    const QRegion shape = Outline(m_picture, offset);
    qCDebug(lcSkin) << "outline of" << m_form->objectName() << "from a picture of"
                    << m_picture.size() << "at" << offset << ":" << shape.rectCount() << "rectangles";
    if (shape.isEmpty())
        m_form->clearMask();  // nothing to cut: the whole window shows, without frame
    else
        m_form->setMask(shape);
    m_outlineRatio = m_form->devicePixelRatioF();
}

void TdxfShapedForm::FollowScale()
{
    const qreal ratio = m_form->devicePixelRatioF();
    if (!m_active || m_outlineRatio == 0 || ratio == m_outlineRatio)
        return;
    m_outlineRatio = ratio;
    // The window keeps the outline in the screen's pixels, converted when it was given: give
    // the same outline again to have it converted at the new scale.
    QWindow *window = m_form->windowHandle();
    if (window && !m_form->mask().isEmpty())
        window->setMask(m_form->mask());
    qCDebug(lcSkin) << "outline of" << m_form->objectName() << "given again at scale" << ratio;
}

bool TdxfShapedForm::event(QEvent *event)
{
    if (event->type() == QEvent::ScreenChangeInternal) {
        m_scaled = QPixmap();
        FollowScale();
    }
    return TImage::event(event);
}

void TdxfShapedForm::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    // A change of scale that came without a change of screen shows here first.
    if (m_active && m_outlineRatio != 0 && ratio != m_outlineRatio)
        QMetaObject::invokeMethod(this, [this]() { FollowScale(); }, Qt::QueuedConnection);
    QPainter painter(this);
    if (ratio == 1.0) {
        painter.drawImage(0, 0, m_picture);
        return;
    }
    if (m_scaled.isNull() || m_scaled.devicePixelRatio() != ratio) {
        const QSize size(qRound(m_picture.width() * ratio), qRound(m_picture.height() * ratio));
        m_scaled = QPixmap::fromImage(
            WithoutKeyAtEdge(m_picture).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(ratio);
    }
    painter.drawPixmap(0, 0, m_scaled);
}

void TdxfShapedForm::RemoveRegion()
{
    m_form->setMask(QRegion(0, 0, m_form->width(), m_form->height()));
    m_form->SetBorderStyle(m_savedBorderStyle);
    m_frameTaken = false;
}

bool TdxfShapedForm::PixelHasColor(const QPoint &at, const QColor &color) const
{
    if (!m_picture.valid(at))
        return false;
    return (m_picture.pixel(at) & kColourBits) == (color.rgb() & kColourBits);
}

bool TdxfShapedForm::StartFollowing(QMouseEvent *event, QPoint onPicture)
{
    if (event->button() != Qt::LeftButton || !m_active)
        return false;
    if (!m_alwaysMove && !PixelHasColor(onPicture, m_captionColor))
        return false;
    // The window follows the mouse here rather than asking the window manager to move it: the
    // manager's move starts from the pointer position last seen on the top-level window, which
    // is stale when the press went to a child with a window of its own, and a press released
    // before the manager takes the pointer leaves the window stuck to it.
    m_following = true;
    m_moving = false;
    m_pressGlobal = event->globalPosition();
    m_formStart = m_form->pos();
    m_screenStart = ts::forms::ScreenPixelPosition(m_form);
    m_pointerStart = ts::forms::PointerScreenPixel(m_form);
    return true;
}

void TdxfShapedForm::MoveBy(QPointF moved)
{
    // On a scaled screen Qt's pointer positions are rounded to its own pixels, the same way at
    // every drag, so an odd distance would end a pixel off; the window goes by the pointer's
    // path in the screen's pixels where the X server tells it.
    if (m_screenStart && m_pointerStart) {
        if (const std::optional<QPoint> pointer = ts::forms::PointerScreenPixel(m_form))
            if (ts::forms::MoveToScreenPixel(m_form, *m_screenStart + (*pointer - *m_pointerStart)))
                return;
    }
    const QPoint to = m_formStart + moved.toPoint();
    if (m_form->pos() != to)
        m_form->move(to);
}

bool TdxfShapedForm::Follow(QMouseEvent *event)
{
    if (!m_following)
        return false;
    if (!(event->buttons() & Qt::LeftButton)) {
        m_following = false;  // the release went elsewhere
        return false;
    }
    const QPointF moved = event->globalPosition() - m_pressGlobal;
    // A press that moves less than a drag's distance is a click and leaves the window still.
    if (!m_moving && moved.toPoint().manhattanLength() < QApplication::startDragDistance())
        return true;
    m_moving = true;
    MoveBy(moved);
    return true;
}

bool TdxfShapedForm::StopFollowing(QMouseEvent *event)
{
    if (!m_following || event->button() != Qt::LeftButton)
        return false;
    m_following = false;
    if (m_moving)
        MoveBy(event->globalPosition() - m_pressGlobal);
    return true;
}

bool TdxfShapedForm::eventFilter(QObject *watched, QEvent *event)
{
    // Presses on the window and on its children that leave them unused drag it as well.
    const QEvent::Type type = event->type();
    if (watched == m_form && (type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
                              type == QEvent::MouseButtonRelease)) {
        auto *mouse = static_cast<QMouseEvent *>(event); // only mouse events are looked at
        switch (type) {
        case QEvent::MouseButtonPress:
            if (StartFollowing(mouse, mapFrom(m_form, mouse->position().toPoint())))
                mouse->accept();
            break;
        case QEvent::MouseMove:
            if (Follow(mouse))
                mouse->accept();
            break;
        case QEvent::MouseButtonRelease:
            if (StopFollowing(mouse))
                mouse->accept();
            break;
        default:
            break;
        }
    }
    return TImage::eventFilter(watched, event);
}

void TdxfShapedForm::mousePressEvent(QMouseEvent *event)
{
    TImage::mousePressEvent(event);  // the ordinary press first
    if (StartFollowing(event, event->position().toPoint()))
        event->accept();
}

void TdxfShapedForm::mouseMoveEvent(QMouseEvent *event)
{
    if (Follow(event))
        event->accept();
    else
        TImage::mouseMoveEvent(event);
}

void TdxfShapedForm::mouseReleaseEvent(QMouseEvent *event)
{
    if (StopFollowing(event))
        event->accept();
    else
        TImage::mouseReleaseEvent(event);
}
