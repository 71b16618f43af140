#pragma once
// An image control that gives the window it sits on the outline of its picture. While it is
// active the window has no frame, keeps only the picture's pixels whose colour differs from that
// of the top-left pixel, and a left press on the picture, or on a child of the window that does
// not use it, drags the whole window.
//
// On a scaled screen the outline is given again at every change of scale, and the picture is
// scaled for the screen without its cut-away colour, so that no pixel of the edge is tinted by
// it.
#include "forms.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <optional>

class TdxfShapedForm : public ts::forms::TImage {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(QColor CaptionColor READ CaptionColor WRITE SetCaptionColor)
    Q_PROPERTY(bool AlwaysMove READ AlwaysMove WRITE SetAlwaysMove)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
public:
    // owner: the window that carries the control and whose outline it sets. Any other owner
    // raises ts::classes::EInvalidCast.
    explicit TdxfShapedForm(QObject *owner);

    // The picture; with AutoSize the control takes its size.
    const QImage &Picture() const { return m_picture; }
    void SetPicture(const QImage &picture);
    void SetPicture(const QPixmap &picture) { SetPicture(picture.toImage()); }
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool on);

    // Every assignment applies the shape (true) or removes it (false), also when the value
    // does not change, so that assigning true again follows a new picture or position.
    bool Active() const { return m_active; }
    void SetActive(bool on);
    // Pixels of this colour act as a drag handle.
    QColor CaptionColor() const { return m_captionColor; }
    void SetCaptionColor(const QColor &c) { m_captionColor = c; }
    // A press anywhere on the picture drags the window.
    bool AlwaysMove() const { return m_alwaysMove; }
    void SetAlwaysMove(bool on) { m_alwaysMove = on; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void ApplyRegion();
    void RemoveRegion();
    // The outline set again in the window's own pixels, when their ratio to ours has changed.
    void FollowScale();
    bool PixelHasColor(const QPoint &at, const QColor &color) const;
    // The window following the mouse: a left press at a point of the picture, each move, the
    // release. Each says whether it took the event.
    bool StartFollowing(QMouseEvent *event, QPoint onPicture);
    bool Follow(QMouseEvent *event);
    bool StopFollowing(QMouseEvent *event);
    // The window placed where the pointer has taken it since the press; `moved` is that path in
    // Qt's pixels, used where the X server cannot tell it in the screen's.
    void MoveBy(QPointF moved);

    bool m_active = false;
    ts::forms::TForm *m_form;  // the owner; not owned here
    QColor m_captionColor{Qt::black};
    ts::forms::TFormBorderStyle m_savedBorderStyle;
    bool m_alwaysMove = true;
    bool m_autoSize = true;
    // The frame was taken away by this control and is given back when the shape is removed;
    // while it is away, applying the shape again keeps the style saved before.
    bool m_frameTaken = false;
    QImage m_picture;  // 32 bits a pixel, so that rows are read as they lie in memory
    // The picture scaled for the screen's pixels, made when first painted at that scale.
    QPixmap m_scaled;
    // The screen's scale the outline was last given at (0 while none is given).
    qreal m_outlineRatio = 0;

    // The window follows the mouse from a left press on the picture (or on a child that leaves
    // the press unused) to its release: the same with or without a window manager, exact from
    // any point. It moves once the pointer has gone a drag's distance; a press released before
    // that is a click and moves nothing.
    bool m_following = false;
    bool m_moving = false;
    QPointF m_pressGlobal;
    QPoint m_formStart;
    // Where the window and the pointer stood at the press in the screen's pixels, where the X
    // server tells them.
    std::optional<QPoint> m_screenStart;
    std::optional<QPoint> m_pointerStart;
};
