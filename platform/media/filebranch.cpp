#include "filebranch.h"

#include "avimeta.h"
#include "medialog.h"
#include "restamp.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ts::media {

// ---------------------------------------------------------------------------------------------
// The branch's bin: a GstBin that keeps its children's end-of-stream and errors for its file
// instead of passing them to the pipeline.

namespace {

// The reason of an element's error as the system gives it: a file that cannot be written says
// the system's words ("No space left on device", "Input/output error"), as every other report of
// the same fault does, instead of GStreamer's general text for its kind of error.
QString SystemReason(const GError *err, const gchar *dbg)
{
    if (!err)
        return QStringLiteral("error");
    if (err->domain == GST_RESOURCE_ERROR) {
        if (err->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT)
            return QString::fromLocal8Bit(std::strerror(ENOSPC));
        // fdsink: "Error while writing to file descriptor N: <the system's reason>"
        const char *writing = dbg ? std::strstr(dbg, "Error while writing to file descriptor") : nullptr;
        if (const char *colon = writing ? std::strrchr(writing, ':') : nullptr; colon && colon[1] == ' ' && colon[2])
            return QString::fromLocal8Bit(colon + 2).trimmed();
    }
    return QString::fromUtf8(err->message);
}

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
            const QString text = SystemReason(err, dbg);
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

// The branch's parts are known to fit together (an encoder is checked beforehand for the picture
// and the muxer), so they are linked without asking the pads for their caps: videoconvert's
// answer goes through every format it knows, milliseconds of the main thread at each start.
bool LinkFitting(GstPad *src, GstPad *sink)
{
    return gst_pad_link_full(src, sink, GST_PAD_LINK_CHECK_HIERARCHY) == GST_PAD_LINK_OK;
}

bool LinkFitting(GstElement *from, GstElement *to)
{
    GstPad *src = gst_element_get_static_pad(from, "src");
    GstPad *sink = gst_element_get_static_pad(to, "sink");
    const bool ok = src && sink && LinkFitting(src, sink);
    if (src)
        gst_object_unref(src);
    if (sink)
        gst_object_unref(sink);
    return ok;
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


// The comment avimux writes into its INFO list as room for the date chunks: the header keeps its
// size when the comment's bytes become the IDIT chunk (a 26-byte text) and the IDMS chunk (24)
// in the header list; this comment with its NUL takes as much as both with one chunk header less.
constexpr char kDateRoom[] = "room for the date of the first picture to the millisecond";
static_assert(sizeof(kDateRoom) == 26 + 8 + 24, "the room must match the IDIT and IDMS chunks");

quint32 Le32(const char *p)
{
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16 |
           quint32(quint8(p[3])) << 24;
}

void PutLe32(char *p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xff);
}

// avimux's header with the room comment taken out of the INFO list and the date chunks put at the
// end of the header list; the same size, so every offset the muxer counted stays right. Empty when
// the header is not as expected.
QByteArray PlaceDate(const QByteArray &in, const QByteArray &chunk)
{
    if (in.size() < 24 || !in.startsWith("RIFF") || in.mid(8, 4) != "AVI " || in.mid(12, 4) != "LIST" ||
        in.mid(20, 4) != "hdrl")
        return {};
    const qsizetype hdrlEnd = 20 + qsizetype((Le32(in.constData() + 16) + 1) & ~1u);
    if (hdrlEnd + 12 > in.size() || in.mid(hdrlEnd, 4) != "LIST" || in.mid(hdrlEnd + 8, 4) != "INFO")
        return {};
    const qsizetype infoSize = Le32(in.constData() + hdrlEnd + 4);
    const qsizetype infoEnd = hdrlEnd + 8 + infoSize;
    if (infoEnd > in.size())
        return {};
    const QByteArray room = ts::avi::MakeChunk("ICMT", QByteArrayView(kDateRoom, sizeof(kDateRoom)));
    if (chunk.size() != room.size())
        return {};
    const qsizetype at = in.indexOf(room, hdrlEnd + 12);
    if (at < 0 || at + room.size() > infoEnd)
        return {};
    QByteArray out;
    out.reserve(in.size());
    out += in.left(hdrlEnd);
    out += chunk;
    out += in.mid(hdrlEnd, at - hdrlEnd);
    out += in.mid(at + room.size());
    PutLe32(out.data() + 16, Le32(in.constData() + 16) + quint32(chunk.size()));
    PutLe32(out.data() + hdrlEnd + chunk.size() + 4, quint32(infoSize - room.size()));
    return out;
}

QString Errno(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

unsigned Bit(MediaKind kind)
{
    return kind == MediaKind::Video ? 1u : 2u;
}

} // namespace

// Data of the probe on each tee pad that feeds this file.
struct FileBranch::Probe {
    std::shared_ptr<FileBranch> branch;
    MediaKind kind;
};

const char *FileBranch::StateName(State s)
{
    switch (s) {
    case State::Built: return "built";
    case State::Waiting: return "waiting";
    case State::Writing: return "writing";
    case State::Closing: return "closing";
    case State::Stalled: return "stalled";
    case State::Salvaging: return "salvaging";
    case State::Finished: return "finished";
    case State::Salvaged: return "salvaged";
    case State::Failed: return "failed";
    }
    return "?";
}

bool FileBranch::Transition(std::initializer_list<State> from, State to, const char *why)
{
    State cur = m_state.load();
    for (;;) {
        bool allowed = false;
        for (State f : from)
            allowed = allowed || f == cur;
        if (!allowed)
            return false;
        if (m_state.compare_exchange_weak(cur, to))
            break;
    }
    GST_CAT_INFO_OBJECT(ts_media_debug, m_bin, "%s: %s -> %s (%s)", m_fileName.toUtf8().constData(),
                        StateName(cur), StateName(to), why);
    return true;
}

CreatedFile FileBranch::CreateFile(const QString &fileName, QString *error, StartFailure *failure)
{
    auto fail = [error, failure](const QString &why, StartFailure kind) {
        if (error)
            *error = why;
        if (failure)
            *failure = kind;
        return CreatedFile();
    };
    if (failure)
        *failure = StartFailure::None;
    if (fileName.isEmpty())
        return fail(QStringLiteral("no file name"), StartFailure::Other);
    // A new regular file only: never through a link, never over anything that has the name.
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int e = errno;
        if (e == EEXIST || e == ELOOP)
            return fail(QStringLiteral("the name %1 is taken").arg(fileName), StartFailure::NameTaken);
        return fail(QStringLiteral("cannot create %1: %2").arg(fileName, Errno(e)), StartFailure::Other);
    }
    // Locked until the file is finished: a repair elsewhere leaves a locked file alone.
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0) {
        ::close(fd);
        return fail(QStringLiteral("the name %1 is taken").arg(fileName), StartFailure::NameTaken);
    }
    return {fd, st.st_dev, st.st_ino};
}

std::shared_ptr<FileBranch> FileBranch::Create(Capture *capture, const QString &fileName,
                                               const QString &encoderFactory, bool withSound, QString *error,
                                               StartFailure *failure, CreatedFile created)
{
    auto fail = [error, failure, &created, &fileName](const QString &why, StartFailure kind = StartFailure::Other) {
        if (created.fd >= 0) {
            // Made for this branch, and empty: it goes (when the name still leads to it).
            struct stat named {};
            const QByteArray path = QFile::encodeName(fileName);
            if (::lstat(path.constData(), &named) == 0 && named.st_dev == created.dev && named.st_ino == created.ino)
                ::unlink(path.constData());
            ::close(std::exchange(created.fd, -1));
        }
        if (error)
            *error = why;
        if (failure)
            *failure = kind;
        return std::shared_ptr<FileBranch>();
    };
    if (failure)
        *failure = StartFailure::None;
    if (!capture || !capture->IsOpen())
        return fail(QStringLiteral("no open capture on the video input"));
    if (fileName.isEmpty())
        return fail(QStringLiteral("no file name"));
    if (created.fd < 0) {
        created = CreateFile(fileName, error, failure);
        if (created.fd < 0)
            return {};
    }
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = std::exchange(created.fd, -1);

    std::shared_ptr<FileBranch> b(new FileBranch);
    b->m_fileName = fileName;
    b->m_capture = capture;
    b->m_fd = fd;
    b->m_dev = created.dev;
    b->m_ino = created.ino;

    b->m_bin = GST_ELEMENT(g_object_new(ts_file_bin_get_type(), nullptr));
    gst_object_ref_sink(b->m_bin);
    b->m_mux = gst_element_factory_make("avimux", nullptr);
    b->m_sink = gst_element_factory_make("fdsink", nullptr);
    bool ok = b->m_mux && b->m_sink;
    if (ok) {
        g_object_set(b->m_sink, "fd", fd, "sync", FALSE, "async", FALSE, nullptr);
        // The software mark, and room for the date chunk (see PlaceDate), in every header the
        // muxer writes; nothing from upstream replaces them.
        GstTagSetter *tags = GST_TAG_SETTER(b->m_mux);
        gst_tag_setter_add_tags(tags, GST_TAG_MERGE_REPLACE_ALL, GST_TAG_COMMENT, kDateRoom, GST_TAG_ENCODER,
                                ts::avi::kSoftwareMark, nullptr);
        gst_tag_setter_set_tag_merge_mode(tags, GST_TAG_MERGE_KEEP_ALL);
        gst_bin_add_many(GST_BIN(b->m_bin), b->m_mux, b->m_sink, nullptr);
        ok = LinkFitting(b->m_mux, b->m_sink);
        GstPad *muxSrc = gst_element_get_static_pad(b->m_mux, "src");
        gst_pad_add_probe(muxSrc, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          [](GstPad *, GstPadProbeInfo *info, gpointer d) {
                              return static_cast<FileBranch *>(d)->OnMuxOutput(info);
                          }, b.get(), nullptr);
        gst_object_unref(muxSrc);
    }

    // Picture: queue, then the encoder when one is configured and fits, else raw BGR.
    b->m_videoQueue = Queue(nullptr);
    gst_bin_add(GST_BIN(b->m_bin), b->m_videoQueue);
    GstElement *last = b->m_videoQueue;
    if (ok && !encoderFactory.isEmpty()) {
        GstElement *enc = gst_element_factory_make(encoderFactory.toUtf8().constData(), nullptr);
        if (enc && EncoderFits(enc, b->m_mux, capture->OutputWidth(), capture->OutputHeight())) {
            b->m_convert = gst_element_factory_make("videoconvert", nullptr);
            b->m_encoderElement = enc;
            gst_bin_add_many(GST_BIN(b->m_bin), b->m_convert, enc, nullptr);
            ok = ok && LinkFitting(b->m_videoQueue, b->m_convert) && LinkFitting(b->m_convert, enc);
            AddRestamp(enc);
            last = enc;
            b->m_encoder = encoderFactory;
        } else if (enc) {
            qCInfo(lcMedia) << "compressor" << encoderFactory << "does not take this picture; writing it raw";
            gst_object_unref(gst_object_ref_sink(enc));
        }
    }
    if (ok) {
        b->m_muxVideo = gst_element_request_pad_simple(b->m_mux, "video_%u");
        gst_pad_add_probe(b->m_muxVideo, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *info, gpointer d) {
            return static_cast<FileBranch *>(d)->OnMuxVideo(info);
        }, b.get(), nullptr);
        GstPad *lastSrc = gst_element_get_static_pad(last, "src");
        ok = LinkFitting(lastSrc, b->m_muxVideo);
        gst_object_unref(lastSrc);
        b->m_videoIn = AddGhost(b->m_bin, b->m_videoQueue, "video");
    }

    // Sound, raw, when the capture carries it.
    if (ok && withSound && capture->HasAudio()) {
        GstElement *aq = Queue(nullptr);
        b->m_audioQueue = aq;
        gst_bin_add(GST_BIN(b->m_bin), aq);
        b->m_muxAudio = gst_element_request_pad_simple(b->m_mux, "audio_%u");
        GstPad *aqSrc = gst_element_get_static_pad(aq, "src");
        ok = LinkFitting(aqSrc, b->m_muxAudio);
        gst_object_unref(aqSrc);
        b->m_audioIn = AddGhost(b->m_bin, aq, "audio");
    }
    if (!ok) {
        b->Detach(); // removes the empty file and closes it
        return fail(QStringLiteral("the file branch cannot be built"));
    }
    SetBinOwner(b->m_bin, b);
    GST_CAT_INFO_OBJECT(ts_media_debug, b->m_bin, "%s: built (%s)", path.constData(),
                        b->m_encoder.isEmpty() ? "raw picture" : b->m_encoder.toUtf8().constData());
    return b;
}

FileBranch::~FileBranch()
{
    for (GstPad *p : {m_videoIn, m_audioIn, m_muxVideo, m_muxAudio})
        if (p)
            gst_object_unref(p);
    for (GstBuffer *buf : m_heldVideo)
        gst_buffer_unref(buf);
    for (GstBuffer *buf : m_heldAudio)
        gst_buffer_unref(buf);
    if (m_bin) {
        SetBinOwner(m_bin, nullptr);
        if (!m_detached.load())
            gst_element_set_state(m_bin, GST_STATE_NULL);
        gst_object_unref(m_bin);
    }
    if (m_fd >= 0)
        ::close(m_fd);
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
    }, m_branch, /*checkCaps=*/false);   // takes the capture's output: raw as it comes, or an encoder checked to fit
    if (!attached) {
        // AttachBranch gave the bin back to NULL and out of the pipeline.
        cap->RemoveFileWatcher(this);
        Detach(); // removes the empty file and closes it
        if (error)
            *error = QStringLiteral("the file branch cannot be joined to the capture");
        return false;
    }
    Transition({State::Built}, State::Waiting, "joined to the capture");
    qCInfo(lcMedia).noquote() << "file opened:" << m_fileName
                              << (m_encoder.isEmpty() ? QStringLiteral("(raw picture)") : QStringLiteral("(%1)").arg(m_encoder));
    return true;
}

void FileBranch::TakeOver(std::shared_ptr<FileBranch> failed)
{
    std::lock_guard lock(m_heldLock);
    m_predecessor = std::move(failed);
}

void FileBranch::Begin(GstClockTime start)
{
    m_start = start;
    m_lastOutputUs = g_get_monotonic_time();
    {
        std::lock_guard lock(m_heldLock);
        if (!m_predecessor)
            m_base = start;
    }
    GST_CAT_INFO_OBJECT(ts_media_debug, m_bin, "%s: first split point %" GST_TIME_FORMAT,
                        m_fileName.toUtf8().constData(), GST_TIME_ARGS(start));
    Transition({State::Waiting}, State::Writing, "split point set");
}

void FileBranch::EndAt(GstClockTime end)
{
    m_end = end;
    GST_CAT_INFO_OBJECT(ts_media_debug, m_bin, "%s: last split point %" GST_TIME_FORMAT,
                        m_fileName.toUtf8().constData(), GST_TIME_ARGS(end));
    Transition({State::Writing}, State::Closing, "last split point set");
    if (!m_audioIn || !m_context)
        return;
    // The sound past the end ends the file's sound; a device that sends nothing any more must not
    // hold the file (and with it the capture) open.
    auto self = shared_from_this();
    QTimer::singleShot(kSoundEndWaitMs, m_context, [self] {
        self->EndSilentSound(GST_CLOCK_TIME_NONE, true, "no sound came past the end of the file");
    });
}

bool FileBranch::Finished() const
{
    const State s = m_state.load();
    return s == State::Finished || s == State::Salvaged || s == State::Failed;
}

bool FileBranch::Complete() const
{
    const State s = m_state.load();
    return s == State::Finished || (s == State::Salvaged && m_muxed.load() > 0);
}

bool FileBranch::Salvaging() const
{
    std::lock_guard lock(m_mutex);
    return m_failure == FileFailure::Encoder;
}

FileReport FileBranch::Report() const
{
    FileReport r;
    r.fileName = m_fileName;
    {
        std::lock_guard lock(m_mutex);
        r.complete = Complete();
        r.failure = m_failure;
        r.error = m_error;
    }
    // A file without its pictures' format is never taken for a finished recording: it keeps its
    // start-only name (it holds nothing to play).
    if (m_noPictureFormat && r.complete) {
        r.complete = false;
        if (r.error.isEmpty())
            r.error = QStringLiteral("no picture reached the file");
    }
    r.compressor = m_encoder;
    r.videoFrames = m_frames;
    r.audioSamples = m_samples;
    r.takenOver = m_takenOver;
    r.firstVideo = m_firstVideo;
    r.lastVideo = m_lastVideo;
    r.firstAudio = m_firstAudio;
    r.audioEnd = m_audioEnd;
    if (r.failure == FileFailure::Encoder) {
        // What the file holds: the pictures the compressor wrote; the rest went to the next file.
        r.videoFrames = m_muxed;
        r.lastVideo = m_lastMuxed;
        if (r.videoFrames == 0)
            r.firstVideo = r.lastVideo = GST_CLOCK_TIME_NONE;
    }
    if (m_firstPictureMs >= 0)
        r.firstPicture = QDateTime::fromMSecsSinceEpoch(m_firstPictureMs);
    return r;
}

void FileBranch::NotePicture(GstClockTime pts)
{
    if (m_firstPictureMs.load() >= 0 || !GST_CLOCK_TIME_IS_VALID(pts))
        return;
    // The picture was taken `age` ago: its running time against the pipeline clock's now.
    qint64 ageNs = 0;
    if (GstClock *clock = gst_element_get_clock(m_bin)) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(m_bin);
        gst_object_unref(clock);
        if (now > base && now - base > pts)
            ageNs = qint64(now - base - pts);
    }
    qint64 none = -1;
    m_firstPictureMs.compare_exchange_strong(none, QDateTime::currentMSecsSinceEpoch() - ageNs / 1000000);
}

// Runs on the tee's source pad of each input, in the capture's streaming thread: routes every
// buffer to this file or not by its timestamp and the file's split points.
GstPadProbeReturn FileBranch::OnTeeBuffer(GstPad *pad, GstPadProbeInfo *info, MediaKind kind)
{
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) == GST_EVENT_EOS) {
            // Ended here as any other end of the stream, so that a stream that never received its
            // format gets it first.
            SendEos(kind);
            return GST_PAD_PROBE_DROP;
        }
        return GST_PAD_PROBE_OK;
    }
    if (!(info->type & GST_PAD_PROBE_TYPE_BUFFER))
        return GST_PAD_PROBE_OK;
    GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    const GstClockTime end = m_end;
    const bool pastEnd = GST_CLOCK_TIME_IS_VALID(end) && GST_CLOCK_TIME_IS_VALID(pts) && pts >= end;
    const State state = m_state.load();
    if (state == State::Salvaging || state == State::Salvaged) {
        // The compressor failed: what comes until the next file takes over waits for it.
        if (!pastEnd) {
            std::lock_guard lock(m_heldLock);
            (kind == MediaKind::Video ? m_heldVideo : m_heldAudio).push_back(gst_buffer_ref(buf));
        }
        return GST_PAD_PROBE_DROP;
    }
    if (state == State::Stalled) {
        SendEos(kind); // the stream of the other input ends at the stall as well
        return GST_PAD_PROBE_DROP;
    }
    if ((state != State::Writing && state != State::Closing) || (m_ended.load() & Bit(kind)))
        return GST_PAD_PROBE_DROP;
    if (GST_CLOCK_TIME_IS_VALID(pts) && pts < m_start.load())
        return GST_PAD_PROBE_DROP; // belongs to the file before
    if (pastEnd) {
        SendEos(kind); // first buffer of the next file: this stream of the file ends
        return GST_PAD_PROBE_DROP;
    }
    if (StorageStalled(kind)) {
        // The capture does not wait for a disk that does not answer: the file ends here, and
        // what it holds is written when the storage answers again.
        Stall(kind == MediaKind::Video ? "the picture queue is full and nothing reached the file"
                                       : "the sound queue is full and nothing reached the file");
        SendEos(kind);
        return GST_PAD_PROBE_DROP;
    }
    if (kind == MediaKind::Video && GST_CLOCK_TIME_IS_VALID(pts))
        EndSilentSound(pts, false, "no sound came for the pictures of the last 2 s");
    TakeLeftovers(pad, kind);
    const GstFlowReturn ret = PushIn(pad, gst_buffer_ref(buf), kind);
    gst_buffer_unref(buf);
    if (ret != GST_FLOW_OK && ret != GST_FLOW_FLUSHING && ret != GST_FLOW_EOS) {
        const QString why = QStringLiteral("the file branch stopped: %1").arg(QString::fromUtf8(gst_flow_get_name(ret)));
        Fail(kind == MediaKind::Video && m_encoderElement ? FileFailure::Encoder : FileFailure::Write, why);
    }
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_OK;
    return GST_PAD_PROBE_HANDLED;
}

GstFlowReturn FileBranch::PushIn(GstPad *teePad, GstBuffer *buf, MediaKind kind)
{
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    if (kind == MediaKind::Video) {
        NotePicture(pts);
        SetIfUnset(m_firstVideo, pts);
        m_lastVideo = pts;
        ++m_frames;
        if (total)
            ++*total;
        if (m_encoderElement) {
            // Until the muxer has it, the picture is kept for a file that may have to take over.
            std::lock_guard lock(m_heldLock);
            m_heldVideo.push_back(gst_buffer_ref(buf));
        }
    } else {
        SetIfUnset(m_firstAudio, pts);
        const quint64 n = gst_buffer_get_size(buf) / kSoundBytesPerFrame;
        m_samples += n;
        if (GST_CLOCK_TIME_IS_VALID(pts))
            m_audioEnd = pts + (GST_BUFFER_DURATION_IS_VALID(buf) ? GST_BUFFER_DURATION(buf)
                                                                  : gst_util_uint64_scale(n, GST_SECOND, kSoundRate));
    }
    // Each file's timestamps start at its base (its split point, or the oldest picture taken over).
    const GstClockTime base = m_base;
    buf = gst_buffer_make_writable(buf);
    if (GST_CLOCK_TIME_IS_VALID(pts))
        GST_BUFFER_PTS(buf) = pts > base ? pts - base : 0;
    if (GST_BUFFER_DTS_IS_VALID(buf))
        GST_BUFFER_DTS(buf) = GST_BUFFER_DTS(buf) > base ? GST_BUFFER_DTS(buf) - base : 0;
    // The buffer is handed to the file branch here, so that a failure inside the branch (an
    // encoder that refuses the picture, a full disk) ends this file and never reaches the tee and
    // the source.
    GstFlowReturn ret = GST_FLOW_NOT_LINKED;
    if (GstPad *peer = gst_pad_get_peer(teePad)) {
        ret = gst_pad_chain(peer, buf);
        gst_object_unref(peer);
    } else {
        gst_buffer_unref(buf);
    }
    return ret;
}

void FileBranch::TakeLeftovers(GstPad *teePad, MediaKind kind)
{
    std::deque<GstBuffer *> taken;
    std::shared_ptr<FileBranch> pred;
    bool all = false;
    {
        std::lock_guard lock(m_heldLock);
        if (!m_predecessor || (m_takenKinds & Bit(kind)))
            return;
        pred = m_predecessor;
        std::lock_guard predLock(pred->m_heldLock);
        if (!GST_CLOCK_TIME_IS_VALID(m_base.load())) {
            // The file's time starts with the oldest picture or sound it takes over.
            GstClockTime base = m_start;
            for (auto *held : {&pred->m_heldVideo, &pred->m_heldAudio})
                if (!held->empty() && GST_BUFFER_PTS_IS_VALID(held->front()))
                    base = qMin(base, GST_BUFFER_PTS(held->front()));
            m_base = base;
        }
        taken.swap(kind == MediaKind::Video ? pred->m_heldVideo : pred->m_heldAudio);
        m_takenKinds |= Bit(kind);
        const unsigned wanted = (m_branch.videoTeePad ? 1u : 0u) | (m_branch.audioTeePad ? 2u : 0u);
        all = (m_takenKinds & wanted) == wanted;
        if (all)
            m_predecessor.reset();
    }
    GST_CAT_INFO_OBJECT(ts_media_debug, m_bin, "%s: takes over %zu %s buffers from %s", m_fileName.toUtf8().constData(),
                        taken.size(), kind == MediaKind::Video ? "picture" : "sound", pred->m_fileName.toUtf8().constData());
    if (kind == MediaKind::Audio && !taken.empty() && GST_BUFFER_PTS_IS_VALID(taken.front())) {
        // The sound before the first taken over lies in the failed file: silence keeps the
        // picture and the sound of this file together.
        const GstClockTime gap = GST_BUFFER_PTS(taken.front()) - qMin(GST_BUFFER_PTS(taken.front()), m_base.load());
        const quint64 n = gst_util_uint64_scale(gap, kSoundRate, GST_SECOND);
        if (n > 0) {
            GstBuffer *silence = gst_buffer_new_allocate(nullptr, n * kSoundBytesPerFrame, nullptr);
            gst_buffer_memset(silence, 0, 0, n * kSoundBytesPerFrame);
            GST_BUFFER_PTS(silence) = m_base;
            GST_BUFFER_DURATION(silence) = gst_util_uint64_scale(n, GST_SECOND, kSoundRate);
            if (GstPad *peer = gst_pad_get_peer(teePad)) {
                GST_BUFFER_PTS(silence) = 0;
                gst_pad_chain(peer, silence);
                gst_object_unref(peer);
            } else {
                gst_buffer_unref(silence);
            }
        }
    }
    for (GstBuffer *buf : taken) {
        if (kind == MediaKind::Video)
            ++m_takenOver;
        PushIn(teePad, buf, kind);
    }
    if (all && onTakenOver) {
        auto handler = onTakenOver;
        PostToMain([handler, pred] { handler(pred); });
    }
}

GstPadProbeReturn FileBranch::OnMuxVideo(GstPadProbeInfo *)
{
    if (m_encoderElement) {
        std::lock_guard lock(m_heldLock);
        // Once the compressor failed, nothing more it delivers is written here: the pictures it
        // holds go to the next file.
        const State s = m_state.load();
        if (s == State::Salvaging || s == State::Salvaged)
            return GST_PAD_PROBE_DROP;
        if (!m_heldVideo.empty()) {
            GstBuffer *done = m_heldVideo.front();
            m_heldVideo.pop_front();
            m_lastMuxed = GST_BUFFER_PTS(done);
            gst_buffer_unref(done);
        }
    }
    ++m_muxed;
    return GST_PAD_PROBE_OK;
}

// The muxer's output: every header it writes (the first, and the one rewritten at the end) gets
// the date of the first picture in place of the room it carries.
GstPadProbeReturn FileBranch::OnMuxOutput(GstPadProbeInfo *info)
{
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
            const GstSegment *seg = nullptr;
            gst_event_parse_segment(ev, &seg);
            m_headerNext = seg && seg->format == GST_FORMAT_BYTES && seg->start == 0;
        }
        return GST_PAD_PROBE_OK;
    }
    m_lastOutputUs = g_get_monotonic_time();
    if (!m_headerNext)
        return GST_PAD_PROBE_OK;
    m_headerNext = false;
    GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!gst_buffer_map(buf, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const QByteArray in(reinterpret_cast<const char *>(map.data), qsizetype(map.size));
    gst_buffer_unmap(buf, &map);
    if (m_firstPictureMs.load() < 0)
        m_firstPictureMs = QDateTime::currentMSecsSinceEpoch(); // a file without pictures
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(m_firstPictureMs);
    const QByteArray idit = ts::avi::FormatDateText(first);
    const QByteArray out = PlaceDate(in, ts::avi::MakeChunk("IDIT", idit)
                                             + ts::avi::MakeChunk("IDMS", ts::avi::FormatMillisecondsText(first)));
    if (out.isEmpty()) {
        GST_CAT_WARNING_OBJECT(ts_media_debug, m_bin, "%s: header without room for the date",
                               m_fileName.toUtf8().constData());
        return GST_PAD_PROBE_OK;
    }
    GstBuffer *placed = gst_buffer_new_memdup(out.constData(), gsize(out.size()));
    gst_buffer_copy_into(placed, buf, GST_BUFFER_COPY_METADATA, 0, -1);
    gst_buffer_unref(buf);
    GST_PAD_PROBE_INFO_DATA(info) = placed;
    GST_CAT_DEBUG_OBJECT(ts_media_debug, m_bin, "%s: header written, first picture %s", m_fileName.toUtf8().constData(),
                         idit.left(24).constData());
    return GST_PAD_PROBE_OK;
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
    GST_CAT_INFO_OBJECT(ts_media_debug, m_bin, "%s: the muxer finished (%llu pictures written)",
                        m_fileName.toUtf8().constData(), (unsigned long long)m_muxed.load());
    {
        // Everything is written: readers (the backup copy, a repair elsewhere) may have it now.
        std::lock_guard lock(m_mutex);
        if (!Transition({State::Writing, State::Closing, State::Stalled}, State::Finished, "index and header written"))
            Transition({State::Salvaging}, State::Salvaged, "what the compressor delivered is written");
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_UN);
    }
    MarkFinished();
}

bool FileBranch::StorageStalled(MediaKind kind) const
{
    GstElement *queue = kind == MediaKind::Video ? m_videoQueue : m_audioQueue;
    if (!queue || g_get_monotonic_time() - m_lastOutputUs.load() < gint64(kStallQuietNs / GST_USECOND))
        return false;
    guint64 level = 0;
    g_object_get(queue, "current-level-time", &level, nullptr);
    return level >= kStallQueueNs;
}

void FileBranch::Stall(const char *why)
{
    {
        std::lock_guard lock(m_mutex);
        if (!Transition({State::Writing, State::Closing}, State::Stalled, why))
            return;
        m_failure = FileFailure::Stalled;
        m_error = QStringLiteral("the storage does not answer");
    }
    GST_CAT_WARNING_OBJECT(ts_media_debug, m_bin, "%s: the storage stalled (%s); %llu pictures in the file",
                           m_fileName.toUtf8().constData(), why, (unsigned long long)m_frames.load());
    if (onStalled) {
        auto handler = onStalled;
        auto self = shared_from_this();
        PostToMain([handler, self] { handler(self); });
    }
}

void FileBranch::PostToMain(std::function<void()> job)
{
    // The context is looked at on the main thread only, where it lives.
    auto self = shared_from_this();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self, job = std::move(job)] {
        if (self->m_context)
            job();
    }, Qt::QueuedConnection);
}

void FileBranch::Fail(FileFailure kind, const QString &reason)
{
    if (kind == FileFailure::Encoder) {
        {
            // Under the lock the muxer's input takes: from here nothing the compressor delivers
            // is written, and what it held stays held.
            std::lock_guard held(m_heldLock);
            std::lock_guard lock(m_mutex);
            if (!Transition({State::Writing, State::Closing}, State::Salvaging, "the compressor failed"))
                return;
            m_failure = kind;
            m_error = reason;
        }
        qCWarning(lcMedia).noquote() << "compressor" << m_encoder << "failed in" << m_fileName << ":" << reason;
        // Not from this thread: it may be one of the branch's own, inside the element that failed.
        gst_element_call_async(m_bin, [](GstElement *, gpointer data) {
            (*static_cast<std::shared_ptr<FileBranch> *>(data))->EndPastEncoder();
        }, new std::shared_ptr<FileBranch>(shared_from_this()), [](gpointer data) {
            delete static_cast<std::shared_ptr<FileBranch> *>(data);
        });
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (!Transition({State::Built, State::Waiting, State::Writing, State::Closing, State::Stalled,
                         State::Salvaging},
                        State::Failed, "the file cannot be written"))
            return;
        m_failure = kind;
        m_error = reason;
    }
    // Reported once, with the file's end (see the logger).
    qCDebug(lcMedia).noquote() << "writing" << m_fileName << "failed:" << reason;
    MarkFinished();
}

void FileBranch::EndPastEncoder()
{
    m_ended.fetch_or(Bit(MediaKind::Video));
    // Both streams end so that the muxer lets go of its queues: a queue holding a buffer the
    // muxer never takes stalls the tee on its next serialized query.
    if (m_muxed == 0) {
        // The compressor failed before it delivered a picture: the file holds no picture and is
        // not kept. The muxer holds the sound until the picture ends, so the picture ends first.
        GST_CAT_INFO_OBJECT(ts_media_debug, m_bin, "%s: no picture written; the file goes", m_fileName.toUtf8().constData());
        RemoveOwnFile();
        {
            std::lock_guard lock(m_mutex);
            Transition({State::Salvaging}, State::Salvaged, "no picture written; the file is removed");
        }
        MarkFinished();
        gst_pad_send_event(m_muxVideo, gst_event_new_eos());
        SendEos(MediaKind::Audio);
        return;
    }
    // The sound first: the muxer may be holding the picture's thread until it has sound.
    SendEos(MediaKind::Audio);
    GST_CAT_INFO_OBJECT(ts_media_debug, m_bin, "%s: picture stream ends past the compressor", m_fileName.toUtf8().constData());
    gst_pad_send_event(m_muxVideo, gst_event_new_eos());
}

void FileBranch::RemoveOwnFile()
{
    const QByteArray path = QFile::encodeName(m_fileName);
    struct stat named {};
    if (::lstat(path.constData(), &named) == 0 && named.st_dev == m_dev && named.st_ino == m_ino &&
        ::unlink(path.constData()) == 0)
        m_removedFile = true;
}

void FileBranch::MarkFinished()
{
    {
        std::lock_guard lock(m_mutex); // a waiter tests the state under it
    }
    m_cv.notify_all();
    auto self = shared_from_this();
    PostToMain([self] { self->Deliver(); });
}

void FileBranch::SendEos(MediaKind kind)
{
    GstPad *pad = kind == MediaKind::Video ? m_videoIn : m_audioIn;
    if (!pad || (m_ended.fetch_or(Bit(kind)) & Bit(kind)))
        return;
    GST_CAT_INFO_OBJECT(ts_media_debug, m_bin, "%s: %s stream ends", m_fileName.toUtf8().constData(),
                        kind == MediaKind::Video ? "picture" : "sound");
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
    if (kind == MediaKind::Video && !gst_pad_has_current_caps(pad))
        m_noPictureFormat = true; // the capture ended before it knew its pictures' format
    if (kind == MediaKind::Audio && !gst_pad_has_current_caps(pad)) {
        // No sound reached the file, not even its format: the header gets the format the capture
        // fixes for its sound, so that every reader takes the file (with no sound in it).
        if (GstEvent *started = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0))
            gst_event_unref(started);
        else
            gst_pad_send_event(pad, gst_event_new_stream_start("sound"));
        GstCaps *caps = Capture::SoundFormat();
        gst_pad_send_event(pad, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_send_event(pad, gst_event_new_segment(&segment));
        GST_CAT_INFO_OBJECT(ts_media_debug, m_bin, "%s: no sound came; the header takes the capture's sound format",
                            m_fileName.toUtf8().constData());
    }
    gst_pad_send_event(pad, gst_event_new_eos());
}

void FileBranch::EndSilentSound(GstClockTime picture, bool always, const char *why)
{
    if (!m_audioIn || (m_ended.load() & Bit(MediaKind::Audio)) || Finished())
        return;
    if (!always) {
        const GstClockTime heard = GST_CLOCK_TIME_IS_VALID(m_audioEnd.load()) ? m_audioEnd.load() : m_start.load();
        if (!GST_CLOCK_TIME_IS_VALID(picture) || picture < heard + kSoundLagNs)
            return;
    }
    qCWarning(lcMedia).noquote() << "the sound of" << m_fileName << "ends:" << why
                                 << QStringLiteral("(%1 samples in the file); its pictures go on").arg(m_samples.load());
    SendEos(MediaKind::Audio);
}

void FileBranch::ForceEos()
{
    Transition({State::Writing}, State::Closing, "the end is forced");
    // The sound first: a muxer waiting for sound that does not come holds the pictures' stream.
    SendEos(MediaKind::Audio);
    SendEos(MediaKind::Video);
}

bool FileBranch::WaitFinished(int ms)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Finished(); });
}

void FileBranch::CaptureClosing()
{
    auto self = shared_from_this();
    {
        std::lock_guard lock(m_mutex);
        const bool wasSalvaging = m_state.load() == State::Salvaging;
        if (Transition({State::Built, State::Waiting, State::Writing, State::Closing, State::Stalled,
                        State::Salvaging},
                       State::Failed, "the capture closed") &&
            !wasSalvaging) {
            m_failure = FileFailure::Capture;
            Capture *cap = m_capture;
            m_error = cap && !cap->StopReason().isEmpty() ? cap->StopReason()
                                                          : QStringLiteral("the capture closed before the file was finished");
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
    if (m_detached.exchange(true))
        return;
    GST_CAT_INFO_OBJECT(ts_media_debug, m_bin, "%s: taken out of the capture (%s)", m_fileName.toUtf8().constData(),
                        StateName(m_state.load()));
    auto self = shared_from_this(); // the tee probes hold references that go with their pads
    if (Capture *cap = m_capture) {
        cap->RemoveFileWatcher(this);
        cap->TakeOutBranch(m_branch);
    }
    bool complete;
    bool discard;
    int fd;
    {
        std::lock_guard lock(m_mutex);
        // Taken out before it finished: it will not finish any more.
        if (Transition({State::Built, State::Waiting, State::Writing, State::Closing, State::Stalled,
                        State::Salvaging},
                       State::Failed, "taken out before it finished") &&
            m_failure == FileFailure::None) {
            m_failure = FileFailure::Write;
            m_error = QStringLiteral("the file was taken out before it was finished");
        }
        complete = Complete();
        discard = !complete && m_failure == FileFailure::Encoder && m_muxed == 0;
        fd = m_fd;
    }
    m_cv.notify_all();
    // A file that failed before anything reached it holds nothing: it does not stay behind
    // (when the name still leads to it).
    struct stat st {};
    const bool empty = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size == 0;
    if (fd >= 0 && !complete && (discard || empty))
        RemoveOwnFile();
    {
        std::lock_guard lock(m_mutex);
        m_fd = -1;
    }
    // The bin stops and the file is closed on the closer's thread: stopping joins the branch's
    // threads, and closing a large file can take the file system a while.
    auto close = [self, fd]() mutable {
        gst_element_set_state(self->m_bin, GST_STATE_NULL);
        if (fd >= 0)
            ::close(fd); // releases the lock
        GST_CAT_INFO(ts_media_debug, "%s: closed", self->m_fileName.toUtf8().constData());
        self.reset();
        // What the file's elements freed (an encoder's buffers, the pictures they held) goes back
        // to the system, also where it lies between blocks still in use: a recorder that runs
        // for months must not keep the high-water mark of every file.
        malloc_trim(0);
    };
    if (auto closer = m_closer.lock())
        closer->Post(std::move(close));
    else
        close(); // nobody to hand it to (the branch was never given to a logger)
}

} // namespace ts::media
