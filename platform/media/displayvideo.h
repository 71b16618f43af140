#pragma once
// The picture display: a Qt widget fed by an appsink. Black, 4:3, stretched to the widget or
// shown at 100 %, cleared when its input goes. Capture previews and file players both use it.
//
// The pipeline does the work a display sink would: its branch scales the picture to the size
// it is shown at and converts it to the screen's own pixel format (BGRx, QImage::Format_RGB32);
// the widget keeps the mapped buffer itself (no copy) until the next one replaces it, and
// paints it 1:1, filling only the borders around it.
//
// A live preview on an X11 screen goes one step further: its branch ends in GStreamer's X
// display sink, drawing into this widget's own window from the streaming thread through shared
// memory, so that the main thread does no work per picture. The widget then paints nothing
// itself while that branch is live (it asks the sink to draw again when exposed), and no
// FrameShown signal is sent for those pictures; FramesShown counts them all the same. Such a
// window is drawn over every sibling Qt paints in the same top-level window: a widget meant to
// cover the preview needs a window of its own (Qt::WA_NativeWindow).
#include "pins.h"

#include <QImage>
#include <QWidget>
#include <atomic>
#include <memory>
#include <vector>

namespace ts::media {

class DisplayVideo : public QWidget, public PinClient {
    Q_OBJECT
    Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
    Q_PROPERTY(bool AutoClear READ AutoClear WRITE SetAutoClear)
public:
    explicit DisplayVideo(QWidget *parent = nullptr);
    ~DisplayVideo() override;

    // True: the picture fills the widget within a 4:3 frame; false: shown at its own size.
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool on);
    bool AutoClear() const { return m_autoClear; }
    void SetAutoClear(bool on) { m_autoClear = on; }
    // Drops the last picture and repaints black.
    void Clear();
    bool HasPicture() const { return !CurrentFrame().isNull(); }
    // The picture as shown (already fitted to the widget when stretched).
    QImage CurrentFrame() const;
    // The size of the pictures arriving at the display, before they are fitted (0 x 0 before
    // the first one).
    QSize SourceSize() const;
    // The size the pictures are fitted to: the largest 4:3 frame in the widget when stretched;
    // empty at 100 % (the pictures keep their own size).
    QSize FittedSize() const;

    SinkPin InputPin{this, MediaKind::Video};

    // A bin (ghost sink pad named padName) ending in an appsink that feeds this display; any raw
    // picture format is accepted. sync=true shows frames at their time (file playback): the
    // pipeline is then held back by the display's pace instead of losing pictures.
    GstElement *CreateSinkBin(bool sync, const char *padName = "video");

    quint64 FramesReceived() const;
    quint64 FramesShown() const;
    quint64 FramesDropped() const;
    // True while a live preview is drawn by the X display sink into this widget's window.
    bool DrawnBySink() const { return m_onScreen; }

    GstElement *CreateBranch(MediaKind kind) override;
    void BranchRemoved(MediaKind) override;
    void CaptureStopped() override;

    struct Feed; // what the streaming threads share with the widget

signals:
    void FrameShown();

protected:
    QPaintEngine *paintEngine() const override;
    bool event(QEvent *) override;
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private slots:
    void TakeFrame();

private:
    // Where the current picture goes in the widget.
    QRect PictureRect() const;
    // The largest 4:3 frame in the widget, centred.
    QRect FittedRect() const;
    // Tells every live sink bin the size to scale to.
    void UpdateScale();
    // The queue, scaler and converter that fit pictures to the widget, ending in `sink`.
    GstElement *FitterBin(GstElement *sink, bool sync, const char *padName);
    // A live preview branch ending in the X display sink, drawing into this widget's window;
    // null where there is no X11 screen or no such sink.
    GstElement *CreateScreenBin();
    // The X display sink now drawing into the window (a new reference), or null.
    GstElement *ScreenSink() const;
    // Back to painting with Qt: the screen branch has gone.
    void LeaveScreen();

    std::shared_ptr<Feed> m_feed;
    // The caps filters of the sink bins made so far (main thread only; weak, pruned when gone).
    std::vector<std::unique_ptr<GWeakRef, void (*)(GWeakRef *)>> m_filters;
    QImage m_frame;       // main thread only; holds the mapped buffer until the next picture
    QRect m_paintedRect;  // main thread only; where m_frame was last painted
    // The X display sink of the live screen branch (main thread only; weak).
    std::unique_ptr<GWeakRef, void (*)(GWeakRef *)> m_screenSink{nullptr, nullptr};
    bool m_onScreen = false; // main thread only; the screen branch draws, Qt paints nothing
    bool m_stretch = true;
    bool m_autoClear = true;
    quint64 m_shown = 0;
};

} // namespace ts::media
