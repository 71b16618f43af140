/*
 * Holds the resizer's target size and on/off state; the setters clamp negative sizes to 0, then
 * report a topology change for the capture the input pin resolves to.
 */
#include "videoresize.h"

#include "capture.h"

namespace ts::media {

VideoResize::VideoResize(QObject *parent) : QObject(parent) {}

VideoResize::~VideoResize()
{
    // Detaches each sink the output pin feeds, then the input pin.
    auto sinks = OutputPin.Sinks();
    for (SinkPin *s : sinks)
        s->Disconnect();
    InputPin.Disconnect();
}

void VideoResize::SetWidth(int w)
{
    m_width = qMax(0, w);
    Changed();
}

void VideoResize::SetHeight(int h)
{
    m_height = qMax(0, h);
    Changed();
}

void VideoResize::SetSize(int w, int h)
{
    m_width = qMax(0, w);
    m_height = qMax(0, h);
    Changed();
}

void VideoResize::SetEnabled(bool on)
{
    m_enabled = on;
    Changed();
}

void VideoResize::Changed()
{
    NotifyTopology(InputPin.ResolveCapture());
}

} // namespace ts::media
