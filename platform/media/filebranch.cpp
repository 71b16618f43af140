#include "filebranch.h"

#include "medialog.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <deque>

namespace ts::media {

// ---------------------------------------------------------------------------------------------
// The branch's bin: a GstBin that keeps its children's end-of-stream and errors for its file
// instead of passing them to the pipeline.

namespace {

struct TsFileBin {
    GstBin bin;
    std::weak_ptr<FileBranch> *owner; // guarded by the bin's object lock
};
struct TsFileBinClass {
    GstBinClass parent_class;
};

GType ts_file_bin_get_type();
G_DEFINE_TYPE(TsFileBin, ts_file_bin, GST_TYPE_BIN)

std::shared_ptr<FileBranch> BinOwner(GstBin *bin)
{
    auto *self = reinterpret_cast<TsFileBin *>(bin);
    std::shared_ptr<FileBranch> owner;
    GST_OBJECT_LOCK(bin);
    if (self->owner)
        owner = self->owner->lock();
    GST_OBJECT_UNLOCK(bin);
    return owner;
}

void SetBinOwner(GstElement *bin, const std::shared_ptr<FileBranch> &owner)
{
    auto *self = reinterpret_cast<TsFileBin *>(bin);
    GST_OBJECT_LOCK(bin);
    delete self->owner;
    self->owner = owner ? new std::weak_ptr<FileBranch>(owner) : nullptr;
    GST_OBJECT_UNLOCK(bin);
}

// Runs in the thread of the element that posted the message.
void ts_file_bin_handle_message(GstBin *bin, GstMessage *msg)
{
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_EOS:
        if (auto owner = BinOwner(bin)) {
            owner->OnSinkEos();
            gst_message_unref(msg);
            return;
        }
        break;
    case GST_MESSAGE_ERROR:
        if (auto owner = BinOwner(bin)) {
            GError *err = nullptr;
            gchar *dbg = nullptr;
            gst_message_parse_error(msg, &err, &dbg);
            const QString text = QString::fromUtf8(err ? err->message : "error");
            GST_CAT_DEBUG_OBJECT(ts_media_debug, GST_MESSAGE_SRC(msg), "file branch error: %s (%s)",
                                 err ? err->message : "?", dbg ? dbg : "");
            if (err)
                g_error_free(err);
            g_free(dbg);
            owner->OnElementError(GST_MESSAGE_SRC(msg), text);
            gst_message_unref(msg);
            return;
        }
        break;
    default:
        break;
    }
    GST_BIN_CLASS(ts_file_bin_parent_class)->handle_message(bin, msg);
}

void ts_file_bin_finalize(GObject *object)
{
    auto *self = reinterpret_cast<TsFileBin *>(object);
    delete self->owner;
    self->owner = nullptr;
    G_OBJECT_CLASS(ts_file_bin_parent_class)->finalize(object);
}

void ts_file_bin_class_init(TsFileBinClass *klass)
{
    GST_BIN_CLASS(klass)->handle_message = ts_file_bin_handle_message;
    G_OBJECT_CLASS(klass)->finalize = ts_file_bin_finalize;
}

void ts_file_bin_init(TsFileBin *self)
{
    self->owner = nullptr;
}

// ---------------------------------------------------------------------------------------------

void SetIfUnset(std::atomic<GstClockTime> &a, GstClockTime v)
{
    GstClockTime none = GST_CLOCK_TIME_NONE;
    a.compare_exchange_strong(none, v);
}

GstElement *Queue(const char *name)
{
    GstElement *q = gst_element_factory_make("queue", name);
    // Never drops: a slow disk or encoder may fall up to a few seconds behind.
    g_object_set(q, "max-size-buffers", 0, "max-size-bytes", 0, "max-size-time", G_GUINT64_CONSTANT(4000000000),
                 nullptr);
    return q;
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

// Some encoders (avenc_* of this GStreamer release among them) put no usable timestamps on their
// output or shift them by a large offset, and avimux then interleaves the picture after all of
// the sound, holding it back until the queue is full. Frames leave such encoders in the order
// they went in, so each output frame takes the timestamp of the oldest frame still inside.
struct Restamp {
    std::mutex mutex; // the encoder's input and output threads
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
    gst_pad_add_probe(out, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      RestampOut, new std::shared_ptr<Restamp>(r), DeleteRestamp);
    gst_object_unref(in);
    gst_object_unref(out);
}

GstPad *AddGhost(GstElement *bin, GstElement *inner, const char *name)
{
    GstPad *target = gst_element_get_static_pad(inner, "sink");
    GstPad *ghost = gst_ghost_pad_new(name, target);
    gst_object_unref(target);
    gst_object_ref(ghost);
    gst_element_add_pad(bin, ghost);
    return ghost;
}

} // namespace

// Data of the probe on each tee pad that feeds this file.
struct FileBranch::Probe {
    std::shared_ptr<FileBranch> branch;
    MediaKind kind;
};

std::shared_ptr<FileBranch> FileBranch::Create(Capture *capture, const QString &fileName,
                                               const QString &encoderFactory, bool withSound, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::shared_ptr<FileBranch>();
    };
    if (!capture || !capture->IsOpen())
        return fail(QStringLiteral("no open capture on the video input"));
    if (fileName.isEmpty())
        return fail(QStringLiteral("no file name"));
    // A file is never written over: what an earlier recording left there stays.
    const QFileInfo existing(fileName);
    if (existing.exists() && (!existing.isFile() || existing.size() > 0))
        return fail(QStringLiteral("%1 already exists").arg(fileName));
    {
        QFile probe(fileName);
        if (!probe.open(QIODevice::Append))
            return fail(QStringLiteral("cannot write %1: %2").arg(fileName, probe.errorString()));
    }

    std::shared_ptr<FileBranch> b(new FileBranch);
    b->m_fileName = fileName;
    b->m_capture = capture;
    b->m_createdFile = true;

    b->m_bin = GST_ELEMENT(g_object_new(ts_file_bin_get_type(), nullptr));
    gst_object_ref_sink(b->m_bin);
    b->m_mux = gst_element_factory_make("avimux", nullptr);
    b->m_sink = gst_element_factory_make("filesink", nullptr);
    g_object_set(b->m_sink, "location", QFile::encodeName(fileName).constData(), "sync", FALSE, "async", FALSE,
                 nullptr);
    gst_bin_add_many(GST_BIN(b->m_bin), b->m_mux, b->m_sink, nullptr);
    bool ok = gst_element_link(b->m_mux, b->m_sink);

    // Picture: queue, then the encoder when one is configured and fits, else raw BGR.
    b->m_videoQueue = Queue(nullptr);
    gst_bin_add(GST_BIN(b->m_bin), b->m_videoQueue);
    GstElement *last = b->m_videoQueue;
    if (!encoderFactory.isEmpty()) {
        GstElement *enc = gst_element_factory_make(encoderFactory.toUtf8().constData(), nullptr);
        if (enc && EncoderFits(enc, b->m_mux, capture->OutputWidth(), capture->OutputHeight())) {
            b->m_convert = gst_element_factory_make("videoconvert", nullptr);
            b->m_encoderElement = enc;
            gst_bin_add_many(GST_BIN(b->m_bin), b->m_convert, enc, nullptr);
            ok = ok && gst_element_link_many(b->m_videoQueue, b->m_convert, enc, nullptr);
            AddRestamp(enc);
            last = enc;
            b->m_encoder = encoderFactory;
        } else if (enc) {
            qCInfo(lcMedia) << "compressor" << encoderFactory << "does not take this picture; writing it raw";
            gst_object_unref(gst_object_ref_sink(enc));
        }
    }
    b->m_muxVideo = gst_element_request_pad_simple(b->m_mux, "video_%u");
    gst_pad_add_probe(b->m_muxVideo, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *, gpointer d) {
        ++static_cast<FileBranch *>(d)->m_muxed;
        return GST_PAD_PROBE_OK;
    }, b.get(), nullptr);
    GstPad *lastSrc = gst_element_get_static_pad(last, "src");
    ok = ok && gst_pad_link(lastSrc, b->m_muxVideo) == GST_PAD_LINK_OK;
    gst_object_unref(lastSrc);
    b->m_videoIn = AddGhost(b->m_bin, b->m_videoQueue, "video");

    // Sound, raw, when the capture carries it.
    if (withSound && capture->HasAudio()) {
        GstElement *aq = Queue(nullptr);
        gst_bin_add(GST_BIN(b->m_bin), aq);
        b->m_muxAudio = gst_element_request_pad_simple(b->m_mux, "audio_%u");
        GstPad *aqSrc = gst_element_get_static_pad(aq, "src");
        ok = ok && gst_pad_link(aqSrc, b->m_muxAudio) == GST_PAD_LINK_OK;
        gst_object_unref(aqSrc);
        b->m_audioIn = AddGhost(b->m_bin, aq, "audio");
    }
    if (!ok) {
        QFile::remove(fileName);
        b->m_createdFile = false;
        return fail(QStringLiteral("the file branch cannot be built"));
    }
    SetBinOwner(b->m_bin, b);
    return b;
}

FileBranch::~FileBranch()
{
    for (GstPad *p : {m_videoIn, m_audioIn, m_muxVideo, m_muxAudio})
        if (p)
            gst_object_unref(p);
    if (m_bin) {
        SetBinOwner(m_bin, nullptr);
        gst_element_set_state(m_bin, GST_STATE_NULL);
        gst_object_unref(m_bin);
    }
}

void FileBranch::SetFinishedHandler(QObject *context, std::function<void(std::shared_ptr<FileBranch>)> handler)
{
    m_context = context;
    m_onFinished = std::move(handler);
}

bool FileBranch::Attach(QString *error)
{
    Capture *cap = m_capture;
    if (!cap) {
        if (error)
            *error = QStringLiteral("the capture is gone");
        return false;
    }
    auto self = shared_from_this();
    cap->AddFileWatcher(this);
    bool attached = cap->AttachBranch(m_bin, [self](GstPad *teePad, MediaKind kind) {
        gst_pad_add_probe(teePad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          [](GstPad *pad, GstPadProbeInfo *info, gpointer data) {
                              auto *p = static_cast<Probe *>(data);
                              return p->branch->OnTeeBuffer(pad, info, p->kind);
                          },
                          new Probe{self, kind}, [](gpointer data) { delete static_cast<Probe *>(data); });
    }, m_branch);
    if (!attached) {
        cap->RemoveFileWatcher(this);
        m_detached = true;
        if (m_createdFile && QFileInfo(m_fileName).size() == 0)
            QFile::remove(m_fileName);
        if (error)
            *error = QStringLiteral("the file branch cannot be joined to the capture");
        return false;
    }
    qCInfo(lcMedia).noquote() << "file opened:" << m_fileName
                              << (m_encoder.isEmpty() ? QStringLiteral("(raw picture)") : QStringLiteral("(%1)").arg(m_encoder));
    return true;
}

void FileBranch::Begin(GstClockTime start)
{
    m_start = start;
    m_armed = true;
}

void FileBranch::EndAt(GstClockTime end)
{
    m_end = end;
}

bool FileBranch::Finished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

FileReport FileBranch::Report() const
{
    FileReport r;
    r.fileName = m_fileName;
    {
        std::lock_guard lock(m_mutex);
        r.complete = m_finished && m_complete;
        r.failure = m_failure;
        r.error = m_error;
    }
    r.compressor = m_encoder;
    r.videoFrames = m_frames;
    r.audioSamples = m_samples;
    r.firstVideo = m_firstVideo;
    r.lastVideo = m_lastVideo;
    r.firstAudio = m_firstAudio;
    r.audioEnd = m_audioEnd;
    return r;
}

// Runs on the tee's source pad of each input, in the capture's streaming thread: routes every
// buffer to this file or not by its timestamp and the file's split points.
GstPadProbeReturn FileBranch::OnTeeBuffer(GstPad *pad, GstPadProbeInfo *info, MediaKind kind)
{
    const bool video = kind == MediaKind::Video;
    std::atomic<bool> &eos = video ? m_videoEos : m_audioEos;

    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) == GST_EVENT_EOS)
            return eos.exchange(true) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
        return GST_PAD_PROBE_OK;
    }
    if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER))
        return GST_PAD_PROBE_OK;
    if (eos || m_dead || !m_armed)
        return GST_PAD_PROBE_DROP;
    GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    const GstClockTime start = m_start;
    if (GST_CLOCK_TIME_IS_VALID(pts) && pts < start)
        return GST_PAD_PROBE_DROP; // belongs to the file before
    const GstClockTime end = m_end;
    if (GST_CLOCK_TIME_IS_VALID(end) && GST_CLOCK_TIME_IS_VALID(pts) && pts >= end) {
        SendEos(kind); // first buffer of the next file: this stream of the file ends
        return GST_PAD_PROBE_DROP;
    }
    if (video) {
        SetIfUnset(m_firstVideo, pts);
        m_lastVideo = pts;
        ++m_frames;
        if (total)
            ++*total;
    } else {
        SetIfUnset(m_firstAudio, pts);
        const quint64 n = gst_buffer_get_size(buf) / kSoundBytesPerFrame;
        m_samples += n;
        if (GST_CLOCK_TIME_IS_VALID(pts))
            m_audioEnd = pts + (GST_BUFFER_DURATION_IS_VALID(buf) ? GST_BUFFER_DURATION(buf)
                                                                  : gst_util_uint64_scale(n, GST_SECOND, kSoundRate));
    }
    // Each file's timestamps start at its split point.
    buf = gst_buffer_make_writable(buf);
    if (GST_CLOCK_TIME_IS_VALID(pts))
        GST_BUFFER_PTS(buf) = pts - start;
    if (GST_BUFFER_DTS_IS_VALID(buf))
        GST_BUFFER_DTS(buf) = GST_BUFFER_DTS(buf) > start ? GST_BUFFER_DTS(buf) - start : 0;
    // The buffer is handed to the file branch here, so that a failure inside the branch (an
    // encoder that refuses the picture, a full disk) ends this file and never reaches the tee and
    // the source.
    GstFlowReturn ret = GST_FLOW_NOT_LINKED;
    if (GstPad *peer = gst_pad_get_peer(pad)) {
        ret = gst_pad_chain(peer, buf);
        gst_object_unref(peer);
    } else {
        gst_buffer_unref(buf);
    }
    if (ret != GST_FLOW_OK && ret != GST_FLOW_FLUSHING && ret != GST_FLOW_EOS) {
        const QString why = QStringLiteral("the file branch stopped: %1").arg(QString::fromUtf8(gst_flow_get_name(ret)));
        Fail(video && m_encoderElement ? FileFailure::Encoder : FileFailure::Write, why);
    }
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_OK;
    return GST_PAD_PROBE_HANDLED;
}

void FileBranch::OnElementError(GstObject *src, const QString &message)
{
    // The picture's path up to the encoder is the compressor's; the muxer, the file and the sound
    // queue are the file's.
    const bool encoderPath = m_encoderElement &&
                             (src == GST_OBJECT(m_encoderElement) || src == GST_OBJECT(m_convert) ||
                              src == GST_OBJECT(m_videoQueue));
    Fail(encoderPath ? FileFailure::Encoder : FileFailure::Write, message);
}

void FileBranch::OnSinkEos()
{
    MarkFinished(true);
}

void FileBranch::Fail(FileFailure kind, const QString &reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_finished || m_failure != FileFailure::None)
            return;
        m_failure = kind;
        m_error = reason;
    }
    m_dead = true;
    if (kind == FileFailure::Encoder) {
        qCWarning(lcMedia).noquote() << "compressor" << m_encoder << "failed in" << m_fileName << ":" << reason;
        // Not from this thread: it may be one of the branch's own, inside the element that failed.
        gst_element_call_async(m_bin, [](GstElement *, gpointer data) {
            (*static_cast<std::shared_ptr<FileBranch> *>(data))->EndPastEncoder();
        }, new std::shared_ptr<FileBranch>(shared_from_this()), [](gpointer data) {
            delete static_cast<std::shared_ptr<FileBranch> *>(data);
        });
        return;
    }
    qCWarning(lcMedia).noquote() << "writing" << m_fileName << "failed:" << reason;
    MarkFinished(false);
}

void FileBranch::EndPastEncoder()
{
    m_videoEos = true;
    if (m_muxed == 0) {
        // The compressor failed before it delivered a picture: the file holds no picture and is
        // not kept.
        m_discard = true;
        MarkFinished(false);
        return;
    }
    // The sound first: the muxer may be holding the picture's thread until it has sound.
    SendEos(MediaKind::Audio);
    gst_pad_send_event(m_muxVideo, gst_event_new_eos());
}

void FileBranch::MarkFinished(bool complete)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_finished = true;
        m_complete = complete;
    }
    m_cv.notify_all();
    QObject *context = m_context.data();
    if (context) {
        auto self = shared_from_this();
        QMetaObject::invokeMethod(context, [self] { self->Deliver(); }, Qt::QueuedConnection);
    }
}

void FileBranch::SendEos(MediaKind kind)
{
    std::atomic<bool> &flag = kind == MediaKind::Video ? m_videoEos : m_audioEos;
    GstPad *pad = kind == MediaKind::Video ? m_videoIn : m_audioIn;
    if (!pad || flag.exchange(true))
        return;
    // Only the first caller gets here, before the sound's tee pad can be released.
    GstPad *teePad = kind == MediaKind::Video ? m_branch.videoTeePad : m_branch.audioTeePad;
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

void FileBranch::ForceEos()
{
    SendEos(MediaKind::Video);
    SendEos(MediaKind::Audio);
}

bool FileBranch::WaitFinished(int ms)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_finished; });
}

void FileBranch::CaptureClosing()
{
    auto self = shared_from_this();
    {
        std::lock_guard lock(m_mutex);
        if (!m_finished) {
            m_finished = true;
            m_complete = false;
            if (m_failure == FileFailure::None) {
                m_failure = FileFailure::Capture;
                m_error = QStringLiteral("the capture closed before the file was finished");
            }
        }
    }
    m_cv.notify_all();
    Detach();
    // The capture is going away: the owner learns it now, not from the event queue.
    Deliver();
}

void FileBranch::Deliver()
{
    if (m_reported)
        return;
    m_reported = true;
    if (m_onFinished)
        m_onFinished(shared_from_this());
}

void FileBranch::SoundRemoved()
{
    SendEos(MediaKind::Audio);
    if (Capture *cap = m_capture)
        cap->ReleaseSoundPad(m_branch);
}

void FileBranch::Detach()
{
    if (m_detached)
        return;
    m_detached = true;
    auto self = shared_from_this(); // the tee probes hold references that go with their pads
    if (Capture *cap = m_capture) {
        cap->RemoveFileWatcher(this);
        cap->DetachBranch(m_branch);
    } else {
        gst_element_set_state(m_bin, GST_STATE_NULL);
    }
    bool complete;
    {
        std::lock_guard lock(m_mutex);
        complete = m_finished && m_complete;
    }
    // A file that failed before anything reached it holds nothing: it does not stay behind.
    if (!complete && m_createdFile && (m_discard || QFileInfo(m_fileName).size() == 0))
        m_removedFile = QFile::remove(m_fileName);
}

} // namespace ts::media
