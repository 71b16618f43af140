#include "dxfshapedform.h"

#include <QLoggingCategory>
#include <QMouseEvent>
#include <QRegion>
#include <QWindow>

using ts::forms::TForm;

namespace {

Q_LOGGING_CATEGORY(lcSkin, "ts.skin", QtWarningMsg)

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

} // namespace

TdxfShapedForm::TdxfShapedForm(QObject *owner)
    : TImage(RequireForm(owner)), m_form(static_cast<TForm *>(owner)),
      m_savedBorderStyle(m_form->BorderStyle())
{
    resize(105, 105);
}

void TdxfShapedForm::SetPicture(const QImage &picture)
{
    const QImage::Format f = picture.format();
    m_picture = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32
                    ? picture
                    : picture.convertToFormat(QImage::Format_ARGB32);
    setPixmap(QPixmap::fromImage(m_picture));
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

void TdxfShapedForm::mousePressEvent(QMouseEvent *event)
{
    TImage::mousePressEvent(event);  // the ordinary press first
    if (event->button() != Qt::LeftButton || !m_active)
        return;
    if (!m_alwaysMove && !PixelHasColor(event->position().toPoint(), m_captionColor))
        return;
    event->accept();
    m_following = false;
    QWindow *window = m_form->windowHandle();
    if (window && window->startSystemMove()) {
        qCDebug(lcSkin) << "the window system moves the window";
        return;
    }
    qCDebug(lcSkin) << "the window follows the mouse";
    // The window system cannot move the window itself (no window manager): follow the mouse
    // until the button is released.
    m_following = true;
    m_pressGlobal = event->globalPosition().toPoint();
    m_formStart = m_form->pos();
}

void TdxfShapedForm::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_following) {
        TImage::mouseMoveEvent(event);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        m_following = false;  // the release went elsewhere
        return;
    }
    m_form->move(m_formStart + event->globalPosition().toPoint() - m_pressGlobal);
    event->accept();
}

void TdxfShapedForm::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_following && event->button() == Qt::LeftButton) {
        m_following = false;
        event->accept();
        return;
    }
    TImage::mouseReleaseEvent(event);
}
