/*
 * Keeps both sides of each connection in step: a sink records its single source, and the source
 * lists the sink. Each change is reported to the capture the source leads back to and to the
 * sink's client. A source behind a resizer finds its capture by walking upstream through sink
 * pins.
 */
#include "pins.h"

#include "capture.h"

#include <algorithm>

namespace ts::media {

void NotifyTopology(Capture *capture)
{
    if (capture)
        capture->SyncBranches();
}

SourcePin::~SourcePin()
{
    // Sinks still attached simply lose their source.
    auto sinks = m_sinks;
    // The loop walks a copy because each Disconnect erases that sink from m_sinks.
    for (SinkPin *s : sinks)
        s->Disconnect();
}

Capture *SourcePin::ResolveCapture() const
{
    if (m_capture)
        return m_capture;
    if (m_upstream)
        return m_upstream->ResolveCapture();
    return nullptr;
}

SinkPin::~SinkPin()
{
    Disconnect();
}

bool SinkPin::Connect(SourcePin &source)
{
    if (source.Kind() != m_kind)
        return false;
    if (m_source == &source)
        return true;
    Disconnect();
    m_source = &source;
    source.m_sinks.push_back(this);
    NotifyTopology(source.ResolveCapture());
    m_client->PinsChanged();
    return true;
}

void SinkPin::Disconnect()
{
    if (!m_source)
        return;
    SourcePin *old = m_source;
    Capture *cap = old->ResolveCapture();
    auto &v = old->m_sinks;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    m_source = nullptr;
    NotifyTopology(cap);
    m_client->PinsChanged();
}

} // namespace ts::media
