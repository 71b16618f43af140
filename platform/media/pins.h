#pragma once
// Pins join the media components: a sink pin is connected to one source pin at a time, and a
// source pin feeds any number of sink pins. Connections are bookkeeping; the capture that a
// source pin leads back to turns them into branches of its pipeline.
#include <gst/gst.h>
#include <vector>

namespace ts::media {

enum class MediaKind { Video, Audio };

class Capture;
class SinkPin;
class SourcePin;

// The component behind a sink pin.
class PinClient {
public:
    virtual ~PinClient() = default;
    // A branch for the capture to hang off its tee: a bin with one ghost sink pad named "video"
    // or "audio" after its kind,
    // or nullptr when this client has no branch of its own (resizer, logger).
    virtual GstElement *CreateBranch(MediaKind kind) = 0;
    // The branch made by CreateBranch has left the pipeline (input gone).
    virtual void BranchRemoved(MediaKind) {}
    // The capture feeding this client stopped running.
    virtual void CaptureStopped() {}
    // Resizers pass their connections on: the source pin that stands behind this client's output.
    virtual SourcePin *Forwarding() { return nullptr; }
    // The client's pins changed in a way the capture must see (e.g. a resizer's size).
    virtual void PinsChanged() {}
};

class SourcePin {
public:
    SourcePin(Capture *capture, MediaKind kind) : m_capture(capture), m_kind(kind) {}
    // A source pin of a component that is fed by another pin (the resizer's output).
    SourcePin(SinkPin *upstream, MediaKind kind) : m_upstream(upstream), m_kind(kind) {}
    ~SourcePin();
    SourcePin(const SourcePin &) = delete;
    SourcePin &operator=(const SourcePin &) = delete;

    MediaKind Kind() const { return m_kind; }
    // The capture this pin leads back to, or nullptr.
    Capture *ResolveCapture() const;
    // Whether this pin is the capture's own output (not behind a resizer).
    Capture *OwnCapture() const { return m_capture; }
    const std::vector<SinkPin *> &Sinks() const { return m_sinks; }

private:
    friend class SinkPin;
    Capture *m_capture = nullptr;
    SinkPin *m_upstream = nullptr;
    MediaKind m_kind;
    std::vector<SinkPin *> m_sinks;
};

class SinkPin {
public:
    SinkPin(PinClient *client, MediaKind kind) : m_client(client), m_kind(kind) {}
    ~SinkPin();
    SinkPin(const SinkPin &) = delete;
    SinkPin &operator=(const SinkPin &) = delete;

    // Connects to source (dropping any earlier connection). A pin of the other kind is refused.
    bool Connect(SourcePin &source);
    void Disconnect();
    bool IsConnected() const { return m_source != nullptr; }
    SourcePin *Source() const { return m_source; }
    Capture *ResolveCapture() const { return m_source ? m_source->ResolveCapture() : nullptr; }
    MediaKind Kind() const { return m_kind; }
    PinClient *Client() const { return m_client; }

private:
    friend class SourcePin;
    PinClient *m_client;
    MediaKind m_kind;
    SourcePin *m_source = nullptr;
};

// Tells the capture behind a pin that the connections below it changed.
void NotifyTopology(Capture *capture);

} // namespace ts::media
