#include "capture.h"

#include "gstinit.h"
#include "videoresize.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <set>

namespace ts::media {

namespace {

GstElement *Make(const char *factory)
{
    return gst_element_factory_make(factory, nullptr);
}

// Checks that an element can be opened (reach READY) on its own, then returns it to NULL.
bool CanOpen(GstElement *e)
{
    GstStateChangeReturn r = gst_element_set_state(e, GST_STATE_READY);
    gst_element_set_state(e, GST_STATE_NULL);
    return r != GST_STATE_CHANGE_FAILURE;
}

void Walk(const SourcePin &pin, std::vector<SinkPin *> &out)
{
    for (SinkPin *s : pin.Sinks()) {
        if (SourcePin *fwd = s->Client()->Forwarding())
            Walk(*fwd, out);
        else
            out.push_back(s);
    }
}

} // namespace

Capture::Capture(QObject *parent) : QObject(parent)
{
    EnsureGstInitialized();
}

Capture::~Capture()
{
    Close();
    m_destroying = true;
    for (SourcePin *pin : {&OutputPin, &AudioOutputPin}) {
        auto sinks = pin->Sinks();
        for (SinkPin *s : sinks)
            s->Disconnect();
    }
}

void Capture::SetVideoDeviceName(const QString &name)
{
    m_videoRef = ResolveVideoDevice(name);
    m_videoName = m_videoRef.IsValid() ? name : QString::fromLatin1(kNoDevice);
}

void Capture::SetAudioDeviceName(const QString &name)
{
    m_audioRef = ResolveAudioDevice(name);
    m_audioName = name;
}

VideoResize *Capture::Resizer() const
{
    for (SinkPin *s : OutputPin.Sinks())
        if (auto *r = dynamic_cast<VideoResize *>(s->Client()))
            return r;
    return nullptr;
}

int Capture::OutputWidth() const
{
    VideoResize *r = Resizer();
    return (r && r->Enabled() && r->Width() > 0) ? r->Width() : m_frameWidth;
}

int Capture::OutputHeight() const
{
    VideoResize *r = Resizer();
    return (r && r->Enabled() && r->Height() > 0) ? r->Height() : m_frameHeight;
}

GstCaps *Capture::VideoCaps() const
{
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "framerate",
                                        GST_TYPE_FRACTION, kFrameRate, 1, "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, nullptr);
    int w = OutputWidth(), h = OutputHeight();
    if (w > 0 && h > 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, w, "height", G_TYPE_INT, h, nullptr);
    return caps;
}

void Capture::UpdateCaps()
{
    // The size is fixed while frames flow; a change made while running applies at the next start.
    if (!m_capsFilter || m_running)
        return;
    GstCaps *caps = VideoCaps();
    g_object_set(m_capsFilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

bool Capture::Open()
{
    Close();
    m_lastError.clear();
    m_framesProduced = 0;
    auto fail = [this](const QString &why) {
        m_lastError = why;
        m_videoRef = DeviceRef();
        m_videoName = QString::fromLatin1(kNoDevice);
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
        }
        m_pipeline = m_videoSrc = m_capsFilter = m_videoTee = m_audioTee = nullptr;
        m_frameWidth = m_frameHeight = 0;
        return false;
    };
    if (!EnsureGstInitialized())
        return fail(QStringLiteral("GStreamer is not available"));
    if (!m_videoRef.IsValid())
        return fail(QStringLiteral("no video device"));

    GstElement *vsrc = m_videoRef.CreateSource();
    if (!vsrc)
        return fail(QStringLiteral("the video device cannot be created"));
    gst_object_ref_sink(vsrc);
    if (!CanOpen(vsrc)) {
        gst_object_unref(vsrc);
        return fail(QStringLiteral("the video device cannot be opened"));
    }

    m_pipeline = gst_pipeline_new("capture");
    GstElement *conv = Make("videoconvert");
    GstElement *scale = Make("videoscale");
    m_capsFilter = Make("capsfilter");
    m_videoTee = Make("tee");
    GstElement *rate = m_videoRef.kind == DeviceRef::Kind::System ? Make("videorate") : nullptr;
    if (!conv || !scale || !m_capsFilter || !m_videoTee) {
        gst_object_unref(vsrc);
        return fail(QStringLiteral("GStreamer elements are missing"));
    }
    g_object_set(scale, "add-borders", FALSE, nullptr);
    g_object_set(m_videoTee, "allow-not-linked", TRUE, nullptr);
    m_videoSrc = vsrc;
    gst_bin_add_many(GST_BIN(m_pipeline), vsrc, conv, scale, m_capsFilter, m_videoTee, nullptr);
    gst_object_unref(vsrc); // the pipeline holds it now
    bool linked;
    if (rate) {
        gst_bin_add(GST_BIN(m_pipeline), rate);
        linked = gst_element_link_many(vsrc, conv, rate, scale, m_capsFilter, m_videoTee, nullptr);
    } else {
        linked = gst_element_link_many(vsrc, conv, scale, m_capsFilter, m_videoTee, nullptr);
    }
    if (!linked)
        return fail(QStringLiteral("the video device cannot be linked"));

    // The device's own frame size, as it offers it at our frame rate.
    if (GstPad *p = gst_element_get_static_pad(vsrc, "src")) {
        GstCaps *offered = gst_pad_query_caps(p, nullptr);
        GstCaps *want = gst_caps_from_string("video/x-raw, framerate=30/1");
        GstCaps *both = gst_caps_intersect(offered, want);
        GstCaps *pick = gst_caps_is_empty(both) ? gst_caps_ref(offered) : gst_caps_ref(both);
        pick = gst_caps_fixate(pick);
        if (!gst_caps_is_empty(pick)) {
            const GstStructure *s = gst_caps_get_structure(pick, 0);
            gst_structure_get_int(s, "width", &m_frameWidth);
            gst_structure_get_int(s, "height", &m_frameHeight);
        }
        gst_caps_unref(pick);
        gst_caps_unref(both);
        gst_caps_unref(want);
        gst_caps_unref(offered);
        gst_object_unref(p);
    }
    UpdateCaps();

    // Sound, when a sound device is named and opens; a sound failure leaves the picture alone.
    if (m_audioRef.IsValid() && m_audioRef.kind != DeviceRef::Kind::ShareVideo) {
        GstElement *asrc = m_audioRef.CreateSource();
        if (asrc) {
            gst_object_ref_sink(asrc);
            if (CanOpen(asrc)) {
                GstElement *aconv = Make("audioconvert"), *ares = Make("audioresample"),
                           *acaps = Make("capsfilter");
                m_audioTee = Make("tee");
                GstCaps *caps = gst_caps_from_string(
                    "audio/x-raw, format=S16LE, rate=44100, channels=2, layout=interleaved");
                g_object_set(acaps, "caps", caps, nullptr);
                gst_caps_unref(caps);
                g_object_set(m_audioTee, "allow-not-linked", TRUE, nullptr);
                gst_bin_add_many(GST_BIN(m_pipeline), asrc, aconv, ares, acaps, m_audioTee, nullptr);
                if (!gst_element_link_many(asrc, aconv, ares, acaps, m_audioTee, nullptr)) {
                    gst_element_unlink_many(asrc, aconv, ares, acaps, m_audioTee, nullptr);
                    gst_bin_remove_many(GST_BIN(m_pipeline), asrc, aconv, ares, acaps, m_audioTee, nullptr);
                    m_audioTee = nullptr;
                }
            }
            gst_object_unref(asrc);
        }
    }

    for (GstElement *tee : {m_videoTee, m_audioTee}) {
        if (!tee)
            continue;
        GstPad *sink = gst_element_get_static_pad(tee, "sink");
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, &Capture::TeeInProbe, this, nullptr);
        gst_object_unref(sink);
    }

    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, &Capture::BusSync, this, nullptr);
    gst_object_unref(bus);

    if (gst_element_set_state(m_pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
        return fail(QStringLiteral("the capture graph cannot be opened"));

    if (!m_videoRef.nodePath.isEmpty()) {
        m_v4l2 = std::make_unique<ts::tuner::V4l2Device>();
        if (!m_v4l2->Open(m_videoRef.nodePath))
            m_v4l2.reset();
    }
    TVTuner.Attach(m_v4l2.get());
    VideoSources.Attach(m_v4l2.get());
    AudioSources.Attach(m_v4l2.get());
    SyncBranches();
    return true;
}

void Capture::Close()
{
    if (!m_pipeline)
        return;
    Stop(false);
    std::vector<FileWatcher *> watchers;
    {
        std::lock_guard lock(m_watchMutex);
        watchers = m_watchers;
    }
    for (FileWatcher *w : watchers)
        w->CaptureClosing();
    RemoveAllBranches();
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
    m_pipeline = m_videoSrc = m_capsFilter = m_videoTee = m_audioTee = nullptr;
    m_frameWidth = m_frameHeight = 0;
    m_running = false;
    TVTuner.Attach(nullptr);
    VideoSources.Attach(nullptr);
    AudioSources.Attach(nullptr);
    m_v4l2.reset();
}

void Capture::SetEnabled(bool on)
{
    m_enabled = on;
    if (!on) {
        Stop(true);
        return;
    }
    if (!m_pipeline || m_running)
        return;
    UpdateCaps();
    {
        std::lock_guard lock(m_tsMutex);
        m_lastVideoTs = m_lastAudioTs = GST_CLOCK_TIME_NONE;
    }
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        HandleSourceError(QStringLiteral("the capture cannot be started"));
        return;
    }
    m_running = true;
    emit Started();
}

void Capture::Stop(bool drain)
{
    if (!m_pipeline || !m_running)
        return;
    std::vector<FileWatcher *> watchers;
    {
        std::lock_guard lock(m_watchMutex);
        watchers = m_watchers;
    }
    if (drain && !watchers.empty()) {
        // Let the sources end their streams so every branch receives all that was captured.
        gst_element_send_event(m_pipeline, gst_event_new_eos());
        for (FileWatcher *w : watchers)
            w->WaitFinished(3000);
    }
    for (FileWatcher *w : watchers) {
        if (!w->WaitFinished(0)) {
            w->ForceEos();
            w->WaitFinished(3000);
        }
    }
    for (FileWatcher *w : watchers)
        w->CaptureClosing();
    gst_element_set_state(m_pipeline, GST_STATE_READY);
    m_running = false;
    {
        std::lock_guard lock(m_tsMutex);
        m_lastVideoTs = m_lastAudioTs = GST_CLOCK_TIME_NONE;
    }
    for (auto &[pin, branch] : m_branches)
        if (branch.bin)
            pin->Client()->CaptureStopped();
    UpdateCaps();
    emit Stopped();
}

void Capture::HandleSourceError(const QString &message)
{
    m_lastError = message;
    bool wasOpen = IsOpen();
    Close();
    m_enabled = false;
    m_videoRef = DeviceRef();
    m_videoName = QString::fromLatin1(kNoDevice);
    if (wasOpen)
        emit Error(message);
}

void Capture::SyncBranches()
{
    if (m_destroying)
        return;
    UpdateCaps();
    std::vector<SinkPin *> video, audio;
    if (m_pipeline) {
        Walk(OutputPin, video);
        if (m_audioTee)
            Walk(AudioOutputPin, audio);
    }
    std::set<SinkPin *> desired(video.begin(), video.end());
    desired.insert(audio.begin(), audio.end());

    for (auto it = m_branches.begin(); it != m_branches.end();) {
        if (desired.count(it->first)) {
            ++it;
            continue;
        }
        SinkPin *pin = it->first;
        Branch b = it->second;
        it = m_branches.erase(it);
        if (b.bin) {
            DetachBranch(b);
            pin->Client()->BranchRemoved(pin->Kind());
        }
    }
    for (SinkPin *pin : desired) {
        if (m_branches.count(pin))
            continue;
        Branch b;
        if (GstElement *bin = pin->Client()->CreateBranch(pin->Kind())) {
            if (!AttachBranch(bin, {}, b))
                b = Branch();
        }
        m_branches[pin] = b;
    }
}

void Capture::RemoveAllBranches()
{
    auto branches = std::move(m_branches);
    m_branches.clear();
    for (auto &[pin, b] : branches) {
        if (b.bin) {
            DetachBranch(b);
            pin->Client()->BranchRemoved(pin->Kind());
        }
    }
}

bool Capture::AttachBranch(GstElement *bin, const PadHook &hook, Branch &out)
{
    out = Branch();
    if (!m_pipeline) {
        gst_object_unref(gst_object_ref_sink(bin));
        return false;
    }
    gst_bin_add(GST_BIN(m_pipeline), bin);
    out.bin = bin;
    gst_element_sync_state_with_parent(bin);
    bool ok = true;
    bool any = false;
    for (MediaKind kind : {MediaKind::Video, MediaKind::Audio}) {
        GstElement *tee = kind == MediaKind::Video ? m_videoTee : m_audioTee;
        GstPad *ghost = gst_element_get_static_pad(bin, kind == MediaKind::Video ? "video" : "audio");
        if (!ghost)
            continue;
        if (!tee) {
            gst_object_unref(ghost);
            continue;
        }
        GstPad *teePad = gst_element_request_pad_simple(tee, "src_%u");
        if (hook)
            hook(teePad, kind);
        if (gst_pad_link(teePad, ghost) != GST_PAD_LINK_OK) {
            gst_element_release_request_pad(tee, teePad);
            gst_object_unref(teePad);
            ok = false;
        } else {
            (kind == MediaKind::Video ? out.videoTeePad : out.audioTeePad) = teePad;
            any = true;
        }
        gst_object_unref(ghost);
    }
    if (!ok || !any) {
        DetachBranch(out);
        return false;
    }
    return true;
}

void Capture::DetachBranch(Branch &b)
{
    for (GstPad **pp : {&b.videoTeePad, &b.audioTeePad}) {
        GstPad *teePad = *pp;
        if (!teePad)
            continue;
        if (GstPad *peer = gst_pad_get_peer(teePad)) {
            gst_pad_unlink(teePad, peer);
            gst_object_unref(peer);
        }
        if (GstElement *tee = gst_pad_get_parent_element(teePad)) {
            gst_element_release_request_pad(tee, teePad);
            gst_object_unref(tee);
        }
        gst_object_unref(teePad);
        *pp = nullptr;
    }
    if (b.bin) {
        gst_element_set_state(b.bin, GST_STATE_NULL);
        if (m_pipeline && GST_OBJECT_PARENT(b.bin) == GST_OBJECT(m_pipeline))
            gst_bin_remove(GST_BIN(m_pipeline), b.bin);
        b.bin = nullptr;
    }
}

GstClockTime Capture::NextSplitPoint(const std::function<void(GstClockTime)> &publish)
{
    std::lock_guard lock(m_tsMutex);
    GstClockTime t = 0;
    for (GstClockTime seen : {m_lastVideoTs, m_lastAudioTs})
        if (GST_CLOCK_TIME_IS_VALID(seen) && seen + 1 > t)
            t = seen + 1;
    if (publish)
        publish(t);
    return t;
}

GstPadProbeReturn Capture::TeeInProbe(GstPad *pad, GstPadProbeInfo *info, gpointer self)
{
    auto *c = static_cast<Capture *>(self);
    GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
    GstClockTime ts = GST_BUFFER_PTS(buf);
    bool video = GST_OBJECT_PARENT(pad) == GST_OBJECT(c->m_videoTee);
    std::lock_guard lock(c->m_tsMutex);
    GstClockTime &last = video ? c->m_lastVideoTs : c->m_lastAudioTs;
    if (GST_CLOCK_TIME_IS_VALID(ts) && (!GST_CLOCK_TIME_IS_VALID(last) || ts > last))
        last = ts;
    if (video)
        ++c->m_framesProduced;
    return GST_PAD_PROBE_OK;
}

void Capture::AddFileWatcher(FileWatcher *w)
{
    std::lock_guard lock(m_watchMutex);
    m_watchers.push_back(w);
}

void Capture::RemoveFileWatcher(FileWatcher *w)
{
    std::lock_guard lock(m_watchMutex);
    m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), w), m_watchers.end());
}

GstBusSyncReply Capture::BusSync(GstBus *, GstMessage *msg, gpointer self)
{
    auto *c = static_cast<Capture *>(self);
    GstObject *src = GST_MESSAGE_SRC(msg);
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ELEMENT: {
        const GstStructure *s = gst_message_get_structure(msg);
        if (s && gst_structure_has_name(s, "GstBinForwarded")) {
            GstMessage *inner = nullptr;
            gst_structure_get(s, "message", GST_TYPE_MESSAGE, &inner, nullptr);
            if (inner) {
                if (GST_MESSAGE_TYPE(inner) == GST_MESSAGE_EOS) {
                    std::lock_guard lock(c->m_watchMutex);
                    for (FileWatcher *w : c->m_watchers)
                        if (GST_OBJECT(w->FileBin()) == src)
                            w->OnFileSinkEos();
                }
                gst_message_unref(inner);
            }
        }
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError *err = nullptr;
        gchar *dbg = nullptr;
        gst_message_parse_error(msg, &err, &dbg);
        QString text = QString::fromUtf8(err ? err->message : "error");
        if (err)
            g_error_free(err);
        g_free(dbg);
        bool handled = false;
        {
            std::lock_guard lock(c->m_watchMutex);
            for (FileWatcher *w : c->m_watchers) {
                if (gst_object_has_as_ancestor(src, GST_OBJECT(w->FileBin()))) {
                    w->OnBranchError(text);
                    handled = true;
                }
            }
        }
        if (handled)
            break;
        // Errors of the source part end the capture; errors of a preview or monitor branch are
        // left alone (that branch simply shows or plays nothing).
        bool fromSource = src == GST_OBJECT(c->m_pipeline) ||
                          (c->m_videoSrc && (src == GST_OBJECT(c->m_videoSrc) ||
                                             gst_object_has_as_ancestor(src, GST_OBJECT(c->m_videoSrc))));
        if (!fromSource && GST_OBJECT_PARENT(src) == GST_OBJECT(c->m_pipeline))
            fromSource = true;
        if (fromSource) {
            QMetaObject::invokeMethod(c, [c, text] { c->HandleSourceError(text); }, Qt::QueuedConnection);
        }
        break;
    }
    case GST_MESSAGE_LATENCY: {
        GstElement *p = c->m_pipeline;
        QMetaObject::invokeMethod(c, [c, p] {
            if (c->m_pipeline == p)
                gst_bin_recalculate_latency(GST_BIN(p));
        }, Qt::QueuedConnection);
        break;
    }
    default:
        break;
    }
    // A sync handler that drops a message owns it.
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

} // namespace ts::media
