#pragma once
// The picture display: a Qt widget fed by an appsink. Black, 4:3, stretched to the widget or
// shown at 100 %, cleared when its input goes. Capture previews and file players both use it.
#include "pins.h"

#include <QImage>
#include <QWidget>
#include <atomic>
#include <memory>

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
    bool HasPicture() const { return !m_frame.isNull(); }
    QImage CurrentFrame() const { return m_frame; }

    SinkPin InputPin{this, MediaKind::Video};

    // A bin (ghost sink pad named padName) ending in an appsink that feeds this display; any raw
    // picture format is accepted. sync=true shows frames at their time (file playback).
    GstElement *CreateSinkBin(bool sync, const char *padName = "video");

    quint64 FramesReceived() const;
    quint64 FramesShown() const { return m_shown; }
    quint64 FramesDropped() const;

    GstElement *CreateBranch(MediaKind kind) override;
    void BranchRemoved(MediaKind) override;
    void CaptureStopped() override;

    struct Feed; // what the streaming threads share with the widget

signals:
    void FrameShown();

protected:
    void paintEvent(QPaintEvent *) override;

private slots:
    void TakeFrame();

private:
    std::shared_ptr<Feed> m_feed;
    QImage m_frame;
    bool m_stretch = true;
    bool m_autoClear = true;
    quint64 m_shown = 0;
};

} // namespace ts::media
