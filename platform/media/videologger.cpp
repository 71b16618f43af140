#include "videologger.h"

#include "gstinit.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <map>
#include <mutex>

namespace ts::media {

namespace {

constexpr int kKeptReports = 16;

struct Compressor {
    QString displayName;
    QString factory;
};

bool AcceptedByAvimux(GstElementFactory *f, GstCaps *muxVideo)
{
    for (const GList *l = gst_element_factory_get_static_pad_templates(f); l; l = l->next) {
        auto *t = static_cast<GstStaticPadTemplate *>(l->data);
        if (t->direction != GST_PAD_SRC)
            continue;
        GstCaps *caps = gst_static_pad_template_get_caps(t);
        bool ok = !gst_caps_is_any(caps) && gst_caps_can_intersect(caps, muxVideo);
        gst_caps_unref(caps);
        if (ok)
            return true;
    }
    return false;
}

const std::vector<Compressor> &Compressors()
{
    static std::once_flag once;
    static std::vector<Compressor> list;
    std::call_once(once, [] {
        if (!EnsureGstInitialized())
            return;
        GstElementFactory *mux = gst_element_factory_find("avimux");
        if (!mux)
            return;
        GstCaps *muxVideo = nullptr;
        for (const GList *l = gst_element_factory_get_static_pad_templates(mux); l; l = l->next) {
            auto *t = static_cast<GstStaticPadTemplate *>(l->data);
            if (t->direction == GST_PAD_SINK && g_str_has_prefix(t->name_template, "video"))
                muxVideo = gst_static_pad_template_get_caps(t);
        }
        gst_object_unref(mux);
        if (!muxVideo)
            return;
        GList *encoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER,
                                                                GST_RANK_NONE);
        // One entry per display name: the best-ranked factory wins.
        encoders = g_list_sort(encoders, gst_plugin_feature_rank_compare_func);
        std::map<QString, Compressor> byName;
        for (GList *l = encoders; l; l = l->next) {
            auto *f = GST_ELEMENT_FACTORY(l->data);
            const char *klass = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
            if (!klass || !strstr(klass, "Encoder/Video") || !AcceptedByAvimux(f, muxVideo))
                continue;
            QString name = QString::fromUtf8(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME));
            if (!byName.count(name))
                byName[name] = {name, QString::fromUtf8(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)))};
        }
        gst_plugin_feature_list_free(encoders);
        gst_caps_unref(muxVideo);
        for (auto &[k, c] : byName)
            list.push_back(c);
        std::sort(list.begin(), list.end(), [](const Compressor &a, const Compressor &b) {
            return a.displayName.compare(b.displayName, Qt::CaseInsensitive) < 0;
        });
    });
    return list;
}

QString FactoryFor(const QString &displayName)
{
    if (displayName.isEmpty())
        return {};
    for (const auto &c : Compressors())
        if (c.displayName == displayName)
            return c.factory;
    for (const auto &c : Compressors())
        if (c.displayName.compare(displayName, Qt::CaseInsensitive) == 0)
            return c.factory;
    return {};
}

// Whether an encoder can take pictures of this size at our rate and feed avimux.
bool EncoderFits(GstElement *enc, GstElement *mux, int width, int height)
{
    GstPad *sink = gst_element_get_static_pad(enc, "sink");
    GstPad *src = gst_element_get_static_pad(enc, "src");
    bool ok = sink && src;
    if (ok) {
        GstCaps *want = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT,
                                            height, "framerate", GST_TYPE_FRACTION, kFrameRate, 1, nullptr);
        GstCaps *accepted = gst_pad_query_caps(sink, want);
        ok = !gst_caps_is_empty(accepted);
        gst_caps_unref(accepted);
        gst_caps_unref(want);
    }
    if (ok) {
        GstCaps *out = gst_pad_query_caps(src, nullptr);
        GstPadTemplate *t = gst_element_get_pad_template(mux, "video_%u");
        ok = t && gst_caps_can_intersect(out, gst_pad_template_get_caps(t));
        gst_caps_unref(out);
    }
    if (sink)
        gst_object_unref(sink);
    if (src)
        gst_object_unref(src);
    return ok;
}

} // namespace

// One file being written: its branch, its split points and what went into it.
struct VideoLogger::Job : Capture::FileWatcher {
    QString fileName;
    QString encoder;
    QPointer<Capture> capture;
    QPointer<VideoLogger> logger;
    std::weak_ptr<Job> self;
    Capture::Branch branch;
    GstElement *fileSink = nullptr;
    GstPad *videoIn = nullptr; // ghost sink pads of the branch
    GstPad *audioIn = nullptr;
    bool createdFile = false;

    // Split points in the capture's running time, set once under the capture's timestamp lock.
    std::atomic<bool> armed{false};
    std::atomic<GstClockTime> start{0};
    std::atomic<GstClockTime> end{GST_CLOCK_TIME_NONE};
    std::atomic<bool> videoEos{false}, audioEos{false};
    std::atomic<bool> dead{false}; // the branch failed: nothing more goes in

    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    bool failed = false;
    bool reaped = false;
    QString error;

    // Written by the streaming threads, read after the file is finished.
    std::atomic<quint64> frames{0}, samples{0};
    std::atomic<quint64> muxed{0}; // frames that reached the muxer
    std::atomic<GstClockTime> firstVideo{GST_CLOCK_TIME_NONE}, lastVideo{GST_CLOCK_TIME_NONE};
    std::atomic<GstClockTime> firstAudio{GST_CLOCK_TIME_NONE}, audioEnd{GST_CLOCK_TIME_NONE};
    std::shared_ptr<std::atomic<quint64>> total;

    ~Job() override
    {
        if (videoIn)
            gst_object_unref(videoIn);
        if (audioIn)
            gst_object_unref(audioIn);
    }

    GstElement *FileBin() const override { return branch.bin; }

    void SendEos(MediaKind kind)
    {
        std::atomic<bool> &flag = kind == MediaKind::Video ? videoEos : audioEos;
        GstPad *pad = kind == MediaKind::Video ? videoIn : audioIn;
        GstPad *teePad = kind == MediaKind::Video ? branch.videoTeePad : branch.audioTeePad;
        if (!pad || flag.exchange(true))
            return;
        // A stream that ends before its first buffer still needs its format in the file header.
        if (teePad && !gst_pad_has_current_caps(pad)) {
            gst_pad_sticky_events_foreach(teePad, [](GstPad *, GstEvent **ev, gpointer target) -> gboolean {
                if (GST_EVENT_TYPE(*ev) != GST_EVENT_EOS)
                    gst_pad_send_event(static_cast<GstPad *>(target), gst_event_ref(*ev));
                return TRUE;
            }, pad);
        }
        gst_pad_send_event(pad, gst_event_new_eos());
    }

    void MarkFinished(bool ok, const QString &why)
    {
        {
            std::lock_guard lock(mutex);
            if (finished)
                return;
            finished = true;
            failed = !ok;
            error = why;
        }
        cv.notify_all();
        if (auto job = self.lock()) {
            QPointer<VideoLogger> l = logger;
            if (l)
                QMetaObject::invokeMethod(l, [l, job] {
                    if (l)
                        l->Reap(job);
                }, Qt::QueuedConnection);
        }
    }

    void OnFileSinkEos() override { MarkFinished(true, {}); }
    void OnBranchError(const QString &message) override
    {
        dead = true;
        MarkFinished(false, message);
    }
    void ForceEos() override
    {
        SendEos(MediaKind::Video);
        SendEos(MediaKind::Audio);
    }
    bool WaitFinished(int ms) override
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return finished; });
    }
    void CaptureClosing() override
    {
        if (logger)
            if (auto job = self.lock())
                logger->Reap(job);
    }
};

namespace {

struct ProbeData {
    std::shared_ptr<VideoLogger::Job> job;
    MediaKind kind;
};

void SetMin(std::atomic<GstClockTime> &a, GstClockTime v)
{
    if (a.load() == GST_CLOCK_TIME_NONE)
        a = v;
}

// Runs on the tee's source pad of each input, in the capture's streaming thread: routes every
// buffer to this file or not by its timestamp and the file's split points.
GstPadProbeReturn FileProbe(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *pd = static_cast<ProbeData *>(data);
    VideoLogger::Job &job = *pd->job;
    bool video = pd->kind == MediaKind::Video;
    std::atomic<bool> &eos = video ? job.videoEos : job.audioEos;

    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) == GST_EVENT_EOS)
            return eos.exchange(true) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
        return GST_PAD_PROBE_OK;
    }
    if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER))
        return GST_PAD_PROBE_OK;
    if (eos || job.dead || !job.armed)
        return GST_PAD_PROBE_DROP;
    GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
    GstClockTime pts = GST_BUFFER_PTS(buf);
    GstClockTime start = job.start;
    if (GST_CLOCK_TIME_IS_VALID(pts) && pts < start)
        return GST_PAD_PROBE_DROP; // belongs to the file before
    GstClockTime end = job.end;
    if (GST_CLOCK_TIME_IS_VALID(end) && GST_CLOCK_TIME_IS_VALID(pts) && pts >= end) {
        job.SendEos(pd->kind); // first buffer of the next file: this stream of the file ends
        return GST_PAD_PROBE_DROP;
    }
    if (video) {
        SetMin(job.firstVideo, pts);
        job.lastVideo = pts;
        ++job.frames;
        ++*job.total;
    } else {
        SetMin(job.firstAudio, pts);
        quint64 n = gst_buffer_get_size(buf) / 4; // S16LE stereo
        job.samples += n;
        if (GST_CLOCK_TIME_IS_VALID(pts))
            job.audioEnd = pts + (GST_BUFFER_DURATION_IS_VALID(buf) ? GST_BUFFER_DURATION(buf)
                                                                   : gst_util_uint64_scale(n, GST_SECOND, 44100));
    }
    // Each file's timestamps start at its split point.
    buf = gst_buffer_make_writable(buf);
    if (GST_CLOCK_TIME_IS_VALID(pts))
        GST_BUFFER_PTS(buf) = pts - start;
    if (GST_BUFFER_DTS_IS_VALID(buf))
        GST_BUFFER_DTS(buf) = GST_BUFFER_DTS(buf) > start ? GST_BUFFER_DTS(buf) - start : 0;
    // The buffer is handed to the file branch here, so that a failure inside the branch (an
    // encoder that refuses the picture) ends this file and never reaches the tee and the source.
    GstFlowReturn ret = GST_FLOW_NOT_LINKED;
    if (GstPad *peer = gst_pad_get_peer(pad)) {
        ret = gst_pad_chain(peer, buf);
        gst_object_unref(peer);
    } else {
        gst_buffer_unref(buf);
    }
    if (ret != GST_FLOW_OK && ret != GST_FLOW_FLUSHING && ret != GST_FLOW_EOS) {
        job.dead = true;
        job.MarkFinished(false, QStringLiteral("the file branch failed: %1").arg(gst_flow_get_name(ret)));
    }
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_OK;
    return GST_PAD_PROBE_HANDLED;
}

void DeleteProbeData(gpointer data)
{
    delete static_cast<ProbeData *>(data);
}

// Some encoders (avenc_* of this GStreamer release among them) put no usable timestamps on their
// output or shift them by a large offset, and avimux then interleaves the picture after all of
// the sound, holding it back until the queue is full. Frames leave such encoders in the order they went in, so each output frame
// takes the timestamp of the oldest frame still inside the encoder.
struct Restamp {
    std::mutex mutex;
    std::deque<GstClockTime> pending;
};

GstPadProbeReturn RestampIn(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *r = static_cast<std::shared_ptr<Restamp> *>(data)->get();
    std::lock_guard lock(r->mutex);
    r->pending.push_back(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn RestampOut(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *r = static_cast<std::shared_ptr<Restamp> *>(data)->get();
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        // The encoder may shift its output segment; the restamped frames live in a plain one.
        GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
            GstSegment seg;
            gst_segment_init(&seg, GST_FORMAT_TIME);
            GstEvent *plain = gst_event_new_segment(&seg);
            gst_event_set_seqnum(plain, gst_event_get_seqnum(ev));
            gst_event_unref(ev);
            GST_PAD_PROBE_INFO_DATA(info) = plain;
        }
        return GST_PAD_PROBE_OK;
    }
    GstClockTime ts;
    {
        std::lock_guard lock(r->mutex);
        if (r->pending.empty())
            return GST_PAD_PROBE_OK;
        ts = r->pending.front();
        r->pending.pop_front();
    }
    GstBuffer *buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_BUFFER_PTS(buf) = ts;
    GST_BUFFER_DTS(buf) = ts;
    GST_PAD_PROBE_INFO_DATA(info) = buf;
    return GST_PAD_PROBE_OK;
}

void DeleteRestamp(gpointer data)
{
    delete static_cast<std::shared_ptr<Restamp> *>(data);
}

void AddRestamp(GstElement *enc)
{
    auto r = std::make_shared<Restamp>();
    GstPad *in = gst_element_get_static_pad(enc, "sink");
    GstPad *out = gst_element_get_static_pad(enc, "src");
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, RestampIn, new std::shared_ptr<Restamp>(r), DeleteRestamp);
    gst_pad_add_probe(out, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), RestampOut, new std::shared_ptr<Restamp>(r), DeleteRestamp);
    gst_object_unref(in);
    gst_object_unref(out);
}

GstElement *Queue()
{
    GstElement *q = gst_element_factory_make("queue", nullptr);
    // Never drops: a slow disk or encoder may fall up to a few seconds behind.
    g_object_set(q, "max-size-buffers", 0, "max-size-bytes", 0, "max-size-time", G_GUINT64_CONSTANT(4000000000),
                 nullptr);
    return q;
}

} // namespace

VideoLogger::VideoLogger(QObject *parent) : QObject(parent)
{
    EnsureGstInitialized();
}

VideoLogger::~VideoLogger()
{
    m_enabled = false;
    if (m_current)
        Finish(m_current);
    m_current.reset();
    Stop(3000);
    InputPin.Disconnect();
    AudioInputPin.Disconnect();
}

QStringList VideoLogger::InstalledCompressors()
{
    QStringList names;
    for (const auto &c : Compressors())
        names << c.displayName;
    return names;
}

quint64 VideoLogger::CurrentFileFramesMuxed() const
{
    return m_current ? m_current->muxed.load() : 0;
}

quint64 VideoLogger::CurrentFileFrames() const
{
    return m_current ? m_current->frames.load() : 0;
}

QString VideoLogger::ConfiguredEncoderFactory() const
{
    if (!VideoCompression.Enabled || VideoCompression.Compressions.Count() == 0)
        return {};
    return FactoryFor(VideoCompression.Compressions[0].Compressor);
}

QString VideoLogger::CompressorFactory(const QString &displayName)
{
    return FactoryFor(displayName);
}

Capture *VideoLogger::TargetCapture() const
{
    return InputPin.ResolveCapture();
}

void VideoLogger::PinsChanged()
{
    // Losing the picture input ends the file being written.
    if (m_current && (!InputPin.IsConnected() || TargetCapture() != m_current->capture))
        SetEnabled(false);
}

std::shared_ptr<VideoLogger::Job> VideoLogger::StartJob(const QString &fileName, bool forceRaw)
{
    Capture *cap = TargetCapture();
    if (!cap || !cap->IsOpen()) {
        m_lastError = QStringLiteral("no open capture on the video input");
        return nullptr;
    }
    if (fileName.isEmpty()) {
        m_lastError = QStringLiteral("no file name");
        return nullptr;
    }
    // The file must be creatable; find out before anything is joined to the capture.
    bool existed = QFileInfo::exists(fileName);
    {
        QFile probe(fileName);
        if (!probe.open(QIODevice::Append)) {
            m_lastError = QStringLiteral("cannot write %1: %2").arg(fileName, probe.errorString());
            return nullptr;
        }
    }
    if (!existed)
        QFile::remove(fileName);

    auto job = std::make_shared<Job>();
    job->self = job;
    job->fileName = fileName;
    job->capture = cap;
    job->logger = this;
    job->total = m_framesWritten;

    GstElement *bin = gst_bin_new(nullptr);
    g_object_set(bin, "message-forward", TRUE, nullptr);
    GstElement *mux = gst_element_factory_make("avimux", nullptr);
    GstElement *sink = gst_element_factory_make("filesink", nullptr);
    g_object_set(sink, "location", fileName.toLocal8Bit().constData(), "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(bin), mux, sink, nullptr);
    gst_element_link(mux, sink);
    job->fileSink = sink;

    // Picture: queue, then the encoder when one is configured and fits, else raw BGR.
    GstElement *vq = Queue();
    gst_bin_add(GST_BIN(bin), vq);
    GstElement *last = vq;
    QString factory = (forceRaw || m_compressorFailed) ? QString() : ConfiguredEncoderFactory();
    if (!factory.isEmpty()) {
        GstElement *enc = gst_element_factory_make(factory.toUtf8().constData(), nullptr);
        if (enc && EncoderFits(enc, mux, cap->OutputWidth(), cap->OutputHeight())) {
            GstElement *conv = gst_element_factory_make("videoconvert", nullptr);
            gst_bin_add_many(GST_BIN(bin), conv, enc, nullptr);
            gst_element_link_many(vq, conv, enc, nullptr);
            AddRestamp(enc);
            last = enc;
            job->encoder = factory;
        } else if (enc) {
            gst_object_unref(gst_object_ref_sink(enc));
        }
    }
    GstPad *muxVideo = gst_element_request_pad_simple(mux, "video_%u");
    gst_pad_add_probe(muxVideo, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *, gpointer d) {
        ++static_cast<Job *>(d)->muxed;
        return GST_PAD_PROBE_OK;
    }, job.get(), nullptr);
    GstPad *lastSrc = gst_element_get_static_pad(last, "src");
    bool ok = gst_pad_link(lastSrc, muxVideo) == GST_PAD_LINK_OK;
    gst_object_unref(lastSrc);
    gst_object_unref(muxVideo);
    GstPad *target = gst_element_get_static_pad(vq, "sink");
    job->videoIn = gst_ghost_pad_new("video", target);
    gst_object_unref(target);
    gst_object_ref(job->videoIn);
    gst_element_add_pad(bin, job->videoIn);

    // Sound, raw, when the audio input leads to the same capture and it carries sound.
    if (AudioInputPin.ResolveCapture() == cap && cap->HasAudio()) {
        GstElement *aq = Queue();
        gst_bin_add(GST_BIN(bin), aq);
        GstPad *muxAudio = gst_element_request_pad_simple(mux, "audio_%u");
        GstPad *aqSrc = gst_element_get_static_pad(aq, "src");
        ok = ok && gst_pad_link(aqSrc, muxAudio) == GST_PAD_LINK_OK;
        gst_object_unref(aqSrc);
        gst_object_unref(muxAudio);
        GstPad *atarget = gst_element_get_static_pad(aq, "sink");
        job->audioIn = gst_ghost_pad_new("audio", atarget);
        gst_object_unref(atarget);
        gst_object_ref(job->audioIn);
        gst_element_add_pad(bin, job->audioIn);
    }
    if (!ok) {
        gst_object_unref(gst_object_ref_sink(bin));
        m_lastError = QStringLiteral("the file branch cannot be built");
        return nullptr;
    }

    job->branch.bin = bin; // for the bus while attaching
    cap->AddFileWatcher(job.get());
    bool attached = cap->AttachBranch(bin, [&job](GstPad *teePad, MediaKind kind) {
        gst_pad_add_probe(teePad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          FileProbe, new ProbeData{job, kind}, DeleteProbeData);
    }, job->branch);
    if (!attached) {
        cap->RemoveFileWatcher(job.get());
        m_lastError = QStringLiteral("the file branch cannot be joined to the capture");
        return nullptr;
    }
    job->createdFile = true;
    return job;
}

void VideoLogger::SetEnabled(bool on)
{
    if (on == m_enabled && (on == (m_current != nullptr)))
        return;
    if (!on) {
        m_enabled = false;
        if (m_current) {
            auto job = std::move(m_current);
            m_current.reset();
            Finish(job);
        }
        return;
    }
    auto job = StartJob(m_fileName, false);
    if (!job) {
        m_enabled = false;
        emit Error(m_lastError);
        return;
    }
    if (Capture *cap = job->capture)
        cap->NextSplitPoint([&job](GstClockTime t) {
            job->start = t;
            job->armed = true;
        });
    m_current = job;
    m_enabled = true;
}

bool VideoLogger::SwitchFile(const QString &newFileName)
{
    if (!m_current) {
        m_fileName = newFileName;
        SetEnabled(true);
        return m_enabled;
    }
    auto next = StartJob(newFileName, false);
    if (!next) {
        emit Error(m_lastError);
        return false;
    }
    auto old = m_current;
    Capture *cap = next->capture;
    cap->NextSplitPoint([&](GstClockTime t) {
        old->end = t;
        next->start = t;
        next->armed = true;
    });
    m_finishing.push_back(old);
    if (Capture *c = old->capture; !c || !c->IsRunning())
        old->ForceEos();
    m_current = next;
    m_fileName = newFileName;
    return true;
}

void VideoLogger::Finish(std::shared_ptr<Job> job)
{
    Capture *cap = job->capture;
    m_finishing.push_back(job);
    if (!cap) {
        Reap(job);
        return;
    }
    cap->NextSplitPoint([&job](GstClockTime t) { job->end = t; });
    if (!cap->IsRunning()) {
        // Nothing flows: nothing was written, take the branch out at once.
        Reap(job);
    }
}

void VideoLogger::Stop(int timeoutMs)
{
    auto pending = m_finishing;
    for (auto &job : pending) {
        if (!job->WaitFinished(qMin(timeoutMs, 3000))) {
            job->ForceEos();
            job->WaitFinished(timeoutMs);
        }
        Reap(job);
    }
}

void VideoLogger::Reap(std::shared_ptr<Job> job)
{
    if (job->reaped)
        return;
    job->reaped = true;
    bool ok;
    QString why;
    {
        std::lock_guard lock(job->mutex);
        ok = job->finished && !job->failed;
        why = job->error;
    }
    bool wasCurrent = m_current == job;
    if (Capture *cap = job->capture) {
        cap->RemoveFileWatcher(job.get());
        cap->DetachBranch(job->branch);
    } else {
        job->branch = Capture::Branch();
    }
    m_finishing.erase(std::remove(m_finishing.begin(), m_finishing.end(), job), m_finishing.end());
    if (wasCurrent)
        m_current.reset();

    bool written = QFileInfo(job->fileName).size() > 0;
    FileReport r;
    r.fileName = job->fileName;
    r.complete = ok && written;
    r.compressor = job->encoder;
    r.videoFrames = job->frames;
    r.audioSamples = job->samples;
    r.firstVideo = job->firstVideo;
    r.lastVideo = job->lastVideo;
    r.firstAudio = job->firstAudio;
    r.audioEnd = job->audioEnd;
    m_reports.push_back(r);
    while (m_reports.size() > kKeptReports)
        m_reports.pop_front();

    if (!ok && !why.isEmpty()) {
        m_lastError = why;
        // A compressor that fails on the stream: the same file again, with raw picture.
        if (wasCurrent && m_enabled && !job->encoder.isEmpty()) {
            m_compressorFailed = true;
            if (auto again = StartJob(job->fileName, true)) {
                if (Capture *cap = again->capture)
                    cap->NextSplitPoint([&again](GstClockTime t) {
                        again->start = t;
                        again->armed = true;
                    });
                m_current = again;
                m_reports.pop_back();
                emit Error(why);
                return;
            }
        }
        emit Error(why);
    }
    if (wasCurrent)
        m_enabled = false;
    if (written || ok)
        emit FileFinished(job->fileName, r.complete);
}

} // namespace ts::media
