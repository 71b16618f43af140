#pragma once
// The resizer: brings the capture's picture to the recorded frame size. It lives inside the
// capture's pipeline (the scaler and its caps filter); its pins pass connections through.
#include "pins.h"

#include <QObject>

namespace ts::media {

class VideoResize : public QObject, public PinClient {
    Q_OBJECT
public:
    explicit VideoResize(QObject *parent = nullptr);
    ~VideoResize() override;

    // 0 keeps the capture's own size for that dimension.
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    void SetWidth(int w);
    void SetHeight(int h);
    void SetSize(int w, int h);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);

    SinkPin InputPin{this, MediaKind::Video};
    SourcePin OutputPin{&InputPin, MediaKind::Video};

    GstElement *CreateBranch(MediaKind) override { return nullptr; }
    SourcePin *Forwarding() override { return &OutputPin; }

private:
    void Changed();
    int m_width = 0, m_height = 0;
    bool m_enabled = false;
};

} // namespace ts::media
