#include "capture.h"

#include "gstinit.h"
#include "medialog.h"
#include "namedthread.h"
#include "videoresize.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <utility>
#include <set>

namespace ts::media {

namespace {

// The capture's own elements carry names that say which device's part they belong to, so that
// the bus handler can tell a failure of the picture's device from one of the sound's.
constexpr const char *kVideoPrefix = "video-";
constexpr const char *kSoundPrefix = "sound-";

GstElement *Make(const char *factory, const char *name = nullptr)
{
    return gst_element_factory_make(factory, name);
}

GstCaps *SoundCaps()
{
    return Capture::SoundFormat();
}

// The child of the pipeline that holds src (src itself when it is one); a new reference, or
// nullptr for the pipeline itself. Safe from any thread.
GstObject *TopChild(GstObject *src)
{
    GstObject *cur = GST_OBJECT(gst_object_ref(src));
    for (;;) {
        GstObject *parent = gst_object_get_parent(cur);
        if (!parent) { // cur is the pipeline
            gst_object_unref(cur);
            return nullptr;
        }
        GstObject *grand = gst_object_get_parent(parent);
        if (!grand) {
            gst_object_unref(parent);
            return cur;
        }
        gst_object_unref(grand);
        gst_object_unref(cur);
        cur = parent;
    }
}

bool NameStarts(GstObject *o, const char *prefix)
{
    gchar *name = gst_object_get_name(o);
    bool r = name && g_str_has_prefix(name, prefix);
    g_free(name);
    return r;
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

// What the bus handler knows of its capture: the object (to queue calls on) and the generation of
// the pipeline it serves. Written once when the pipeline is built.
struct Capture::BusContext {
    Capture *capture;
    quint64 generation;
    GstElement *pipeline; // the pipeline whose bus this is: alive while its handler runs
};

Capture::Capture(QObject *parent) : QObject(parent)
{
    EnsureGstInitialized();
    m_stopTimer = new QTimer(this);
    m_stopTimer->setSingleShot(true);
    m_stopTimer->setInterval(3000);
    connect(m_stopTimer, &QTimer::timeout, this, &Capture::StopDeadline);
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
    const QString previousError = std::exchange(m_lastError, QString());
    m_soundError.clear();
    m_framesProduced = 0;
    auto fail = [this, previousError](const QString &why) {
        m_lastError = why;
        // Tried again and again while a device is away: the same failure is logged once.
        if (why != previousError)
            qCWarning(lcMedia).noquote() << "capture" << m_videoRef.name << "cannot be opened:" << why;
        else
            qCDebug(lcMedia).noquote() << "capture" << m_videoRef.name << "still cannot be opened:" << why;
        m_videoRef = DeviceRef();
        m_videoName = QString::fromLatin1(kNoDevice);
        if (m_pipeline) {
            GstBus *bus = gst_element_get_bus(m_pipeline);
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(m_pipeline);
        }
        m_pipeline = m_videoSrc = m_capsFilter = m_videoTee = m_audioTee = nullptr;
        m_soundChain.clear();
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
    gst_object_set_name(GST_OBJECT(vsrc), "video-source");

    ++m_generation;
    m_pipeline = gst_pipeline_new("capture");
    GstElement *conv = Make("videoconvert", "video-convert");
    GstElement *scale = Make("videoscale", "video-scale");
    m_capsFilter = Make("capsfilter", "video-caps");
    m_videoTee = Make("tee", "video-tee");
    GstElement *rate = m_videoRef.kind == DeviceRef::Kind::System ? Make("videorate", "video-rate") : nullptr;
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
            const GstStructure *st = gst_caps_get_structure(pick, 0);
            gst_structure_get_int(st, "width", &m_frameWidth);
            gst_structure_get_int(st, "height", &m_frameHeight);
        }
        gst_caps_unref(pick);
        gst_caps_unref(both);
        gst_caps_unref(want);
        gst_caps_unref(offered);
        gst_object_unref(p);
    }
    UpdateCaps();

    GstPad *vteeSink = gst_element_get_static_pad(m_videoTee, "sink");
    gst_pad_add_probe(vteeSink, GST_PAD_PROBE_TYPE_BUFFER, &Capture::VideoTeeInProbe, this, nullptr);
    gst_object_unref(vteeSink);

    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, &Capture::BusSync, new BusContext{this, m_generation, m_pipeline},
                             [](gpointer d) { delete static_cast<BusContext *>(d); });
    gst_object_unref(bus);

    // Sound, when a sound device is named and opens; a sound failure leaves the picture alone.
    if (!BuildSound() && SoundMissing() && m_soundError != m_soundErrorLogged) {
        qCWarning(lcMedia).noquote() << "sound device" << m_audioName << "cannot be used:" << m_soundError
                                     << "- the picture is recorded without sound until it can";
        m_soundErrorLogged = m_soundError;
    }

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
    qCDebug(lcMedia).noquote() << "capture opened:" << m_videoName << m_frameWidth << "x" << m_frameHeight
                               << (m_audioTee ? QStringLiteral("with sound") : QStringLiteral("without sound"));
    return true;
}

GstCaps *Capture::SoundFormat()
{
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, kSoundRate,
                               "channels", G_TYPE_INT, kSoundChannels, "layout", G_TYPE_STRING, "interleaved",
                               nullptr);
}

bool Capture::SoundNamed() const
{
    const QString name = m_audioName.trimmed();
    return !name.isEmpty() && name.compare(QLatin1String(kNoDevice), Qt::CaseInsensitive) != 0 &&
           name.compare(QLatin1String(kShareVideoDevice), Qt::CaseInsensitive) != 0;
}

bool Capture::BuildSound()
{
    if (!m_pipeline || m_audioTee)
        return false;
    // A device that was not connected is looked for again (it may have been plugged in).
    if (!m_audioRef.IsValid() && SoundNamed())
        m_audioRef = ResolveAudioDevice(m_audioName);
    if (!m_audioRef.IsValid() || m_audioRef.kind == DeviceRef::Kind::ShareVideo) {
        if (SoundNamed())
            m_soundError = QStringLiteral("not connected");
        return false;
    }
    GstElement *asrc = m_audioRef.CreateSource();
    if (!asrc) {
        m_soundError = QStringLiteral("the sound device cannot be created");
        return false;
    }
    gst_object_ref_sink(asrc);
    if (!CanOpen(asrc)) {
        gst_object_unref(asrc);
        m_soundError = QStringLiteral("the sound device cannot be opened");
        return false;
    }
    gst_object_set_name(GST_OBJECT(asrc), "sound-source");
    GstElement *aconv = Make("audioconvert", "sound-convert"), *ares = Make("audioresample", "sound-resample"),
               *acaps = Make("capsfilter", "sound-caps"), *tee = Make("tee", "sound-tee");
    GstCaps *caps = SoundCaps();
    g_object_set(acaps, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(m_pipeline), asrc, aconv, ares, acaps, tee, nullptr);
    gst_object_unref(asrc);
    if (!gst_element_link_many(asrc, aconv, ares, acaps, tee, nullptr)) {
        gst_element_unlink_many(asrc, aconv, ares, acaps, tee, nullptr);
        gst_bin_remove_many(GST_BIN(m_pipeline), asrc, aconv, ares, acaps, tee, nullptr);
        m_soundError = QStringLiteral("the sound device cannot be linked");
        return false;
    }
    GstPad *sink = gst_element_get_static_pad(tee, "sink");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, &Capture::AudioTeeInProbe, this, nullptr);
    gst_object_unref(sink);
    m_soundChain = {asrc, aconv, ares, acaps, tee};
    m_audioTee = tee;
    m_soundError.clear();
    return true;
}

void Capture::RemoveSound()
{
    FinishStopping();
    if (!m_audioTee)
        return;
    // The files end their sound and give back their tee pads; the monitor leaves with the tee.
    auto watchers = m_watchers;
    for (FileWatcher *w : watchers)
        w->SoundRemoved();
    m_audioTee = nullptr;
    SyncBranches();
    for (GstElement *e : m_soundChain)
        gst_element_set_state(e, GST_STATE_NULL);
    for (GstElement *e : m_soundChain)
        gst_bin_remove(GST_BIN(m_pipeline), e);
    m_soundChain.clear();
}

bool Capture::SoundMissing() const
{
    return m_pipeline && !m_audioTee && SoundNamed();
}

bool Capture::RestoreSound()
{
    FinishStopping();
    if (!SoundMissing())
        return m_audioTee != nullptr;
    if (!BuildSound()) {
        qCDebug(lcMedia).noquote() << "sound device" << m_audioName << "still unavailable:" << m_soundError;
        return false;
    }
    // Join the running graph: from the tee up to the source, so nothing pushes into a stopped element.
    bool ok = true;
    for (auto it = m_soundChain.rbegin(); it != m_soundChain.rend(); ++it)
        ok = gst_element_sync_state_with_parent(*it) && ok;
    if (!ok) {
        m_soundError = QStringLiteral("the sound device cannot be started");
        RemoveSound();
        return false;
    }
    SyncBranches();
    qCDebug(lcMedia).noquote() << "sound device" << m_audioName << "opened again; waiting for its sound";
    emit SoundRestored();
    return true;
}

void Capture::SoundFlows()
{
    if (m_soundErrorLogged.isEmpty())
        return;
    qCInfo(lcMedia).noquote() << "sound device" << m_audioName << "is back";
    m_soundErrorLogged.clear();
}

void Capture::DropSound(const QString &reason)
{
    HandleSoundError(reason);
}

void Capture::Close()
{
    if (!m_pipeline)
        return;
    Stop(false);
    auto watchers = m_watchers;
    for (FileWatcher *w : watchers)
        w->CaptureClosing();
    RemoveAllBranches();
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
    ++m_generation; // whatever was queued for this pipeline is void now
    m_pipeline = m_videoSrc = m_capsFilter = m_videoTee = m_audioTee = nullptr;
    m_soundChain.clear();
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
        if (!m_pipeline || !m_running || m_stopPhase != StopPhase::None)
            return;
        // A file still being written with no end of its own: the sources end their streams and
        // the stop waits for them, as the capture cannot finish such a file by itself later.
        if (std::any_of(m_watchers.begin(), m_watchers.end(), [](FileWatcher *w) { return !w->Ending(); })) {
            Stop(true);
            return;
        }
        // The files end at their own pace (their streams must reach the split point they were
        // given); the graph stops once the last one is out.
        m_stopPhase = StopPhase::WaitingForFiles;
        m_endForced = false;
        m_stopTimer->start();
        QMetaObject::invokeMethod(this, &Capture::ContinueStop, Qt::QueuedConnection);
        return;
    }
    if (m_stopPhase == StopPhase::WaitingForFiles) {
        // Wanted again before it stopped: it simply goes on.
        m_stopTimer->stop();
        m_stopPhase = StopPhase::None;
        return;
    }
    FinishStopping();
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

void Capture::ContinueStop()
{
    if (m_stopPhase != StopPhase::WaitingForFiles || !m_watchers.empty())
        return;
    m_stopTimer->stop();
    m_stopPhase = StopPhase::Stopping;
    // Stopping joins the sources' threads and closes the devices, which can take tens of ms.
    GstElement *pipeline = GST_ELEMENT(gst_object_ref(m_pipeline));
    QPointer<Capture> self(this);
    m_stopper = ts::StartNamedThread("ts-capture-stop", [self, pipeline] {
        gst_element_set_state(pipeline, GST_STATE_READY);
        gst_object_unref(pipeline);
        QMetaObject::invokeMethod(self, [self] {
            if (self && self->m_stopPhase == StopPhase::Stopping)
                self->FinishStop();
        }, Qt::QueuedConnection);
    });
}

void Capture::StopDeadline()
{
    if (m_stopPhase != StopPhase::WaitingForFiles)
        return;
    if (!std::exchange(m_endForced, true)) {
        qCWarning(lcMedia).noquote() << "the files being written did not end within 3 s; their end is forced";
        auto watchers = m_watchers;
        for (FileWatcher *w : watchers)
            w->ForceEos();
        m_stopTimer->start();
        return;
    }
    Stop(true);
}

void Capture::FinishStop()
{
    if (m_stopper.joinable())
        m_stopper.join();
    m_stopPhase = StopPhase::None;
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

void Capture::WaitStopped()
{
    if (m_stopPhase != StopPhase::None)
        Stop(true);
}

// Stops here and now. A stop under way ends here too: one on its own thread is waited for, one
// still waiting for its files goes on at once, ending them first when drain is set.
void Capture::Stop(bool drain)
{
    m_stopTimer->stop();
    if (m_stopPhase == StopPhase::Stopping) {
        FinishStop();
        return;
    }
    m_stopPhase = StopPhase::None;
    if (!m_pipeline || !m_running)
        return;
    auto watchers = m_watchers;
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
    FinishStop();
}

void Capture::HandleSourceError(const QString &message)
{
    m_lastError = message;
    const bool wasOpen = IsOpen();
    const QString device = m_videoName;
    // The cause first: the files that end with the capture report it as their reason.
    if (wasOpen)
        qCWarning(lcMedia).noquote() << "video device" << device << "failed:" << message;
    m_stopReason = message;
    Close();
    m_stopReason.clear();
    m_enabled = false;
    m_videoRef = DeviceRef();
    m_videoName = QString::fromLatin1(kNoDevice);
    if (wasOpen)
        emit Error(message);
}

void Capture::HandleSoundError(const QString &message)
{
    if (!m_audioTee)
        return;
    if (message != m_soundErrorLogged)
        qCWarning(lcMedia).noquote() << "sound device" << m_audioName << "failed:" << message
                                     << "- the picture goes on without sound";
    RemoveSound();
    m_soundError = m_soundErrorLogged = message;
    emit SoundLost(message);
}

void Capture::SyncBranches()
{
    FinishStopping();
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

bool Capture::AttachBranch(GstElement *bin, const PadHook &hook, Branch &out, bool checkCaps)
{
    FinishStopping();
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
        const GstPadLinkCheck check = checkCaps ? GST_PAD_LINK_CHECK_DEFAULT : GST_PAD_LINK_CHECK_HIERARCHY;
        if (gst_pad_link_full(teePad, ghost, check) != GST_PAD_LINK_OK) {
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
    GstElement *bin = b.bin ? GST_ELEMENT(gst_object_ref(b.bin)) : nullptr;
    TakeOutBranch(b);
    if (bin) {
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_object_unref(bin);
    }
}

void Capture::TakeOutBranch(Branch &b)
{
    FinishStopping();
    ReleaseTeePad(b.videoTeePad);
    ReleaseTeePad(b.audioTeePad);
    if (b.bin) {
        gst_element_set_locked_state(b.bin, TRUE); // the pipeline's state changes leave it alone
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

GstPadProbeReturn Capture::VideoTeeInProbe(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    auto *c = static_cast<Capture *>(self);
    const GstClockTime ts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    std::lock_guard lock(c->m_tsMutex);
    if (GST_CLOCK_TIME_IS_VALID(ts) && (!GST_CLOCK_TIME_IS_VALID(c->m_lastVideoTs) || ts > c->m_lastVideoTs))
        c->m_lastVideoTs = ts;
    ++c->m_framesProduced;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn Capture::AudioTeeInProbe(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    auto *c = static_cast<Capture *>(self);
    const GstClockTime ts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    c->m_soundBuffers.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(c->m_tsMutex);
    if (GST_CLOCK_TIME_IS_VALID(ts) && (!GST_CLOCK_TIME_IS_VALID(c->m_lastAudioTs) || ts > c->m_lastAudioTs))
        c->m_lastAudioTs = ts;
    return GST_PAD_PROBE_OK;
}

void Capture::AddFileWatcher(FileWatcher *w)
{
    m_watchers.push_back(w);
}

void Capture::RemoveFileWatcher(FileWatcher *w)
{
    m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), w), m_watchers.end());
    // The last file out lets a stop go on, once its caller has taken its branch out.
    if (m_watchers.empty() && m_stopPhase == StopPhase::WaitingForFiles)
        QMetaObject::invokeMethod(this, &Capture::ContinueStop, Qt::QueuedConnection);
}

// Unlinks a requested tee pad from its branch, gives it back to its tee and clears it.
void Capture::ReleaseTeePad(GstPad *&teePad)
{
    if (!teePad)
        return;
    if (GstPad *peer = gst_pad_get_peer(teePad)) {
        gst_pad_unlink(teePad, peer);
        gst_object_unref(peer);
    }
    if (GstElement *tee = gst_pad_get_parent_element(teePad)) {
        gst_element_release_request_pad(tee, teePad);
        gst_object_unref(tee);
    }
    gst_object_unref(teePad);
    teePad = nullptr;
}

void Capture::ReleaseSoundPad(Branch &b)
{
    ReleaseTeePad(b.audioTeePad);
}

// Runs on whichever thread posts the message; reads nothing of the capture but its context.
GstBusSyncReply Capture::BusSync(GstBus *, GstMessage *msg, gpointer context)
{
    const auto *ctx = static_cast<const BusContext *>(context);
    Capture *c = ctx->capture;
    const quint64 gen = ctx->generation;
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ERROR: {
        GError *err = nullptr;
        gchar *dbg = nullptr;
        gst_message_parse_error(msg, &err, &dbg);
        const QString text = QString::fromUtf8(err ? err->message : "error");
        GST_CAT_WARNING_OBJECT(ts_media_debug, GST_MESSAGE_SRC(msg), "capture error: %s (%s)",
                               err ? err->message : "?", dbg ? dbg : "");
        if (err)
            g_error_free(err);
        g_free(dbg);
        // The picture's part or the pipeline itself: the capture ends. The sound's part: the
        // sound leaves and the picture goes on. Anything else is a preview or monitor branch,
        // which then simply shows or plays nothing. (Files handle their own errors.)
        GstObject *child = TopChild(GST_MESSAGE_SRC(msg));
        const bool sound = child && NameStarts(child, kSoundPrefix);
        const bool picture = !child || NameStarts(child, kVideoPrefix);
        if (child)
            gst_object_unref(child);
        if (sound) {
            QMetaObject::invokeMethod(c, [c, gen, text] {
                if (c->m_generation == gen)
                    c->HandleSoundError(text);
            }, Qt::QueuedConnection);
        } else if (picture) {
            QMetaObject::invokeMethod(c, [c, gen, text] {
                if (c->m_generation == gen)
                    c->HandleSourceError(text);
            }, Qt::QueuedConnection);
        } else {
            qCWarning(lcMedia).noquote() << "a preview or monitor branch failed:" << text;
        }
        break;
    }
    case GST_MESSAGE_LATENCY: {
        // The latency is worked out again on a thread of GStreamer's: it queries every sink and
        // may wait for a streaming thread, which the main thread must never do.
        gst_element_call_async(ctx->pipeline, [](GstElement *pipeline, gpointer) {
            gst_bin_recalculate_latency(GST_BIN(pipeline));
        }, nullptr, nullptr);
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
