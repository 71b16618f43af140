#include "fileplayer.h"

#include "avimeta.h"
#include "gstinit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QUrl>

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// The file player's log: file events and warnings by default, the rest with
// QT_LOGGING_RULES="ts.media.player.debug=true".
Q_LOGGING_CATEGORY(lcFilePlayer, "ts.media.player", QtInfoMsg)

namespace ts::media {

// Shared between the player and the bus handlers of its pipelines, which run on streaming threads.
struct FilePlayer::BusLink {
    std::mutex mutex;
    FilePlayer *owner = nullptr;   // guarded by mutex; cleared when the player goes
};

// The messages of one pipeline that the player acts on, taken off its bus on streaming threads.
struct BusQueue {
    std::mutex mutex;
    std::deque<GstMessage *> messages;   // guarded by mutex; each holds a reference
    ~BusQueue()
    {
        for (GstMessage *m : messages)
            gst_message_unref(m);
    }
};

namespace {

// What one opening shares between the main thread, its opening thread and the pipeline's
// source-setup handler. Owned by that handler (freed with the pipeline).
struct OpeningState {
    std::mutex mutex;
    struct Patch {
        quint64 offset;
        quint32 value;
    };
    std::vector<Patch> patches;         // guarded by mutex; set before the pipeline starts
    std::atomic<bool> abandoned{false}; // the player has let the pipeline go: it must end in NULL
};

// The player's threads: one for each opening (its reads may hang on storage that does not answer,
// and must hold up no other opening) and one for each pipeline let go (bringing it down waits for
// its streaming threads, which may wait on such storage). Each is named and owned here: joined
// once its job is done (as the next starts, and at WaitForPlayerThreads). A job that hangs keeps
// its thread until the process ends; the program does not wait for it at exit beyond its limit.
class PlayerThreads {
public:
    void Run(const char *name, std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        Reap();
        auto done = std::make_shared<bool>(false);
        m_threads.push_back({std::thread([this, name, done, job = std::move(job)]() {
                                 pthread_setname_np(pthread_self(), name);
                                 try {
                                     job();
                                 } catch (const std::exception &e) {
                                     qCWarning(lcFilePlayer) << name << "failed:" << e.what();
                                 } catch (...) {
                                     qCWarning(lcFilePlayer) << name << "failed";
                                 }
                                 std::lock_guard l(m_mutex);
                                 *done = true;
                                 m_finished.notify_all();
                             }),
                             done});
    }

    // Joins every thread whose job is done within `limit`; true when none is left running.
    bool Wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        const bool all = m_finished.wait_for(lock, limit, [this]() {
            for (const Entry &e : m_threads)
                if (!*e.done)
                    return false;
            return true;
        });
        Reap();
        return all;
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<bool> done;   // guarded by m_mutex
    };
    // Called with m_mutex held: joins the threads whose job is over (each only sets done on its
    // way out, so the join returns at once).
    void Reap()
    {
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (*it->done) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_finished;
    std::vector<Entry> m_threads;   // guarded by m_mutex
};

// Lives as long as the process: a thread still held by storage at exit is ended with it. The
// application object's end waits for the others (a program that bounds its exit waits less).
PlayerThreads &Threads()
{
    static auto *threads = []() {
        auto *t = new PlayerThreads;
        qAddPostRoutine([]() { Threads().Wait(std::chrono::seconds(5)); });
        return t;
    }();
    return *threads;
}

} // namespace

struct FilePlayer::Playback {
    std::shared_ptr<BusQueue> queue = std::make_shared<BusQueue>();
    quint64 generation = 0;
    QString path;
    GstElement *pipeline = nullptr;   // main thread only; null once let go
    OpeningState *opening = nullptr;  // valid while pipeline is held
    State state = State::Reading;     // moved by FilePlayer::Transition only
    // What is known of the file once it is open.
    bool empty = false;      // it holds nothing to play
    bool hasVideo = false;
    qint64 durationNs = 0;
    int rateNum = 25;
    int rateDen = 1;
    QString error;           // why it failed
    FilePlayer::Failure failure = FilePlayer::Failure::Damaged;   // the kind of error, when Failed
    // The sound device's input, held until the playback first starts (HoldSound).
    GstPad *soundIn = nullptr;
    gulong soundHold = 0;

    Playback() = default;
    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;
    ~Playback()
    {
        if (soundIn)
            gst_object_unref(soundIn);
    }
};

namespace {

// What a pipeline's bus handler needs: the link to the player and the pipeline's generation.
struct BusTag {
    std::shared_ptr<FilePlayer::BusLink> link;
    std::shared_ptr<BusQueue> queue;
    quint64 generation;
};

void DeleteBusTag(gpointer data) { delete static_cast<BusTag *>(data); }

// Streaming threads: keeps the messages that change what the player knows and wakes the main
// thread for them; every other message is dropped here, so that nothing piles up on the bus.
GstBusSyncReply OnBusMessage(GstBus *, GstMessage *msg, gpointer data)
{
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ASYNC_DONE:
    case GST_MESSAGE_DURATION_CHANGED:
        break;
    default:
        gst_message_unref(msg); // a handler that drops a message releases it
        return GST_BUS_DROP;
    }
    auto *tag = static_cast<BusTag *>(data);
    {
        std::lock_guard lock(tag->queue->mutex);
        tag->queue->messages.push_back(msg); // the queue takes over the bus's reference
    }
    std::lock_guard lock(tag->link->mutex);
    if (FilePlayer *owner = tag->link->owner)
        QMetaObject::invokeMethod(owner, "OnBusPending", Qt::QueuedConnection, Q_ARG(quint64, tag->generation));
    return GST_BUS_DROP;
}

QString ErrorText(GstMessage *msg)
{
    GError *err = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    const QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error");
    qCDebug(lcFilePlayer) << "pipeline error:" << text << (debug ? debug : "");
    if (err)
        g_error_free(err);
    g_free(debug);
    return text;
}

// Whether an AVI's data list holds no chunk at all: the file was closed (or cut off) before its
// first picture or sound. head: the file's first bytes.
bool AviHoldsNoData(const QByteArray &head)
{
    if (!head.startsWith("RIFF") || head.mid(8, 4) != "AVI ")
        return false;
    const qsizetype movi = head.indexOf("movi");
    if (movi < 8 || head.mid(movi - 8, 4) != "LIST")
        return false;
    // A stream chunk is named by two digits and two letters ("00dc", "01wb"); an index follows
    // the data. Anything else right after "movi", or nothing, means no data was written.
    const QByteArray next = head.mid(movi + 4, 4);
    if (next.size() < 4)
        return true;
    const bool digits = next[0] >= '0' && next[0] <= '9' && next[1] >= '0' && next[1] <= '9';
    return !digits && next != "ix00" && next != "LIST";
}

quint32 Le32(const QByteArray &b, qsizetype at)
{
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16
           | quint32(uchar(b[at + 3])) << 24;
}

// A stream list whose size cannot even hold its own stream header (a bit flipped, a header write
// cut short) makes the demuxer misread every stream after it: pictures come out as sound. Its
// chunks are all there, so the size they really take is put in its place as the bytes are read;
// the file itself is never changed.
using HeaderPatch = OpeningState::Patch;

std::vector<HeaderPatch> StreamListRepairs(const QByteArray &head)
{
    std::vector<HeaderPatch> patches;
    if (head.size() < 24 || !head.startsWith("RIFF") || head.mid(8, 4) != "AVI " || head.mid(12, 4) != "LIST"
        || head.mid(20, 4) != "hdrl")
        return patches;
    const qsizetype hdrlEnd = qMin<qsizetype>(head.size(), 20 + qsizetype(Le32(head, 16)));
    qsizetype at = 24;
    while (at + 8 <= hdrlEnd) {
        const QByteArray id = head.mid(at, 4);
        const qsizetype size = qsizetype(Le32(head, at + 4));
        if (id == "LIST" && head.mid(at + 8, 4) == "strl") {
            // The chunks of the stream list: up to the next list or the end of the header list.
            qsizetype c = at + 12;
            while (c + 8 <= hdrlEnd && head.mid(c, 4) != "LIST")
                c += 8 + ((qsizetype(Le32(head, c + 4)) + 1) & ~qsizetype(1));
            const qsizetype real = qMin(c, hdrlEnd) - (at + 8);
            const qsizetype strh = head.mid(at + 12, 4) == "strh" ? qsizetype(Le32(head, at + 16)) : 0;
            if (size < 4 + 8 + strh && real > size) {
                patches.push_back({quint64(at + 4), quint32(real)});
                at += 8 + real;
                continue;
            }
        }
        at += 8 + ((size + 1) & ~qsizetype(1));
    }
    return patches;
}

// Source pads' buffers: the repairs of the bytes they carry.
GstPadProbeReturn PatchHeader(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const auto *patches = static_cast<const std::vector<HeaderPatch> *>(data);
    GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buf || GST_BUFFER_OFFSET(buf) == GST_BUFFER_OFFSET_NONE)
        return GST_PAD_PROBE_OK;
    const quint64 from = GST_BUFFER_OFFSET(buf);
    const quint64 to = from + gst_buffer_get_size(buf);
    for (const HeaderPatch &p : *patches) {
        if (p.offset < from || p.offset + 4 > to)
            continue;
        buf = gst_buffer_make_writable(buf);
        guint8 bytes[4] = {guint8(p.value), guint8(p.value >> 8), guint8(p.value >> 16), guint8(p.value >> 24)};
        gst_buffer_fill(buf, p.offset - from, bytes, 4);
        GST_PAD_PROBE_INFO_DATA(info) = buf;
    }
    return GST_PAD_PROBE_OK;
}

void DeletePatches(gpointer data) { delete static_cast<std::vector<HeaderPatch> *>(data); }

void OnSourceSetup(GstElement *, GstElement *source, gpointer data)
{
    auto *repairs = static_cast<OpeningState *>(data);
    std::vector<HeaderPatch> patches;
    {
        std::lock_guard lock(repairs->mutex);
        patches = repairs->patches;
    }
    if (patches.empty())
        return;
    GstPad *pad = gst_element_get_static_pad(source, "src");
    if (!pad)
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, PatchHeader, new std::vector<HeaderPatch>(std::move(patches)),
                      DeletePatches);
    gst_object_unref(pad);
}

void DeleteOpening(gpointer data, GClosure *) { delete static_cast<OpeningState *>(data); }

// Watches the pictures entering a playback's picture sink, on its streaming thread. When the
// file's end enters the sink (the last picture is then on the screen or about to be), the player
// is told how long that last picture still has to run, so that the next file can take over on time.
struct PictureEndWatch {
    std::shared_ptr<FilePlayer::BusLink> link;
    quint64 generation = 0;
    GstSegment segment;
    GstClockTime lastEnd = GST_CLOCK_TIME_NONE;   // where the latest picture ends, in stream time
};

void DeletePictureEndWatch(gpointer data) { delete static_cast<PictureEndWatch *>(data); }

GstPadProbeReturn OnPictureFlow(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *w = static_cast<PictureEndWatch *>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
        if (GST_BUFFER_PTS_IS_VALID(buf)) {
            const GstClockTime end =
                GST_BUFFER_PTS(buf) + (GST_BUFFER_DURATION_IS_VALID(buf) ? GST_BUFFER_DURATION(buf) : 0);
            if (!GST_CLOCK_TIME_IS_VALID(w->lastEnd) || end > w->lastEnd)
                w->lastEnd = end;
        }
        return GST_PAD_PROBE_OK;
    }
    GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
        const GstSegment *seg = nullptr;
        gst_event_parse_segment(ev, &seg);
        gst_segment_copy_into(seg, &w->segment);
        w->lastEnd = GST_CLOCK_TIME_NONE;
    } else if (GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_STOP) {
        w->lastEnd = GST_CLOCK_TIME_NONE;
    } else if (GST_EVENT_TYPE(ev) == GST_EVENT_EOS && w->segment.format == GST_FORMAT_TIME
               && GST_CLOCK_TIME_IS_VALID(w->lastEnd)) {
        const guint64 running = gst_segment_to_running_time(&w->segment, GST_FORMAT_TIME, w->lastEnd);
        GstElement *sink = GST_ELEMENT(gst_pad_get_parent(pad));
        if (sink && GST_CLOCK_TIME_IS_VALID(running)) {
            // The sink shows each picture at base time + running time on the pipeline's clock.
            const GstClockTime ends = gst_element_get_base_time(sink) + running;
            std::lock_guard lock(w->link->mutex);
            if (FilePlayer *owner = w->link->owner)
                QMetaObject::invokeMethod(owner, "PicturesEnding", Qt::QueuedConnection,
                                          Q_ARG(quint64, w->generation), Q_ARG(qint64, qint64(ends)));
        }
        if (sink)
            gst_object_unref(sink);
    }
    return GST_PAD_PROBE_OK;
}

GstElement *FakeSink()
{
    GstElement *s = gst_element_factory_make("fakesink", nullptr);
    g_object_set(s, "sync", TRUE, nullptr);
    return s;
}

// The sound device's sink takes no part in the pipeline's preroll: its sound is held back until
// the playback starts (HoldSound), and the first picture says when a file is open.
void OnElementAdded(GstBin *, GstBin *, GstElement *element, gpointer soundSink)
{
    if (GST_IS_BASE_SINK(element) && gst_object_has_as_ancestor(GST_OBJECT(element), GST_OBJECT(soundSink)))
        g_object_set(element, "async", FALSE, nullptr);
}

GstPadProbeReturn HoldSoundHere(GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_OK; }

// A sound server's sink counts its stream's time from the moment it first receives the sound's
// format, also while it waits, paused, for its start, and then writes the sound that far ahead
// of what the server plays: a file opened a minute ahead of its start went silent and held its
// pictures back for a minute. So nothing reaches the sound device's sink before the playback
// starts (ReleaseSound): its stream begins with the playback.
void HoldSound(FilePlayer::Playback &pb, GstElement *pipeline, GstElement *soundSink)
{
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(OnElementAdded), soundSink);
    pb.soundIn = gst_element_get_static_pad(soundSink, "sink");
    if (pb.soundIn)
        pb.soundHold = gst_pad_add_probe(pb.soundIn, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, HoldSoundHere, nullptr, nullptr);
}

// Lets the held sound flow, right before the playback first starts.
void ReleaseSound(FilePlayer::Playback &pb)
{
    if (pb.soundIn && pb.soundHold) {
        gst_pad_remove_probe(pb.soundIn, pb.soundHold);
        pb.soundHold = 0;
    }
}

// Lets a pipeline go without waiting for it, on a thread of its own. One still running (stillRuns)
// stops its pictures and sound here at once: a pause does not wait for its streaming threads,
// which may wait on storage. One that ran to its end costs the caller nothing.
void Release(GstElement *pipeline, bool stillRuns = false)
{
    if (stillRuns)
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
    Threads().Run("ts-player-free", [pipeline]() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        // A file's decoded pictures and buffers leave free blocks all over the heap; handed back
        // to the system here, the program stays the same size along a chain of any length.
        malloc_trim(0);
    });
}

// The clock every playback runs on: the system's monotonic clock, shared by all of them.
GstClock *PlaybackClock()
{
    static GstClock *clock = gst_system_clock_obtain();   // held for the process
    return clock;
}

// A pipeline started at a base time of the player's choosing keeps it; before it is paused,
// sought or stopped it takes its own again, so that those work as in any pipeline.
void OwnTiming(GstElement *pipeline)
{
    if (pipeline && gst_element_get_start_time(pipeline) == GST_CLOCK_TIME_NONE)
        gst_element_set_start_time(pipeline, 0);
}

} // namespace

bool WaitForPlayerThreads(std::chrono::milliseconds limit) { return Threads().Wait(limit); }

const char *FilePlayer::StateName(State s)
{
    switch (s) {
    case State::Reading:
        return "Reading";
    case State::Prerolling:
        return "Prerolling";
    case State::Ready:
        return "Ready";
    case State::Following:
        return "Following";
    case State::Playing:
        return "Playing";
    case State::Paused:
        return "Paused";
    case State::Ended:
        return "Ended";
    case State::Stopped:
        return "Stopped";
    case State::Failed:
        return "Failed";
    }
    return "?";
}

bool FilePlayer::Transition(Playback &pb, State to, const char *why)
{
    bool allowed = false;
    for (const Move &m : kMoves)
        allowed = allowed || (m.from == pb.state && m.to == to);
    if (!allowed) {
        qCDebug(lcFilePlayer).noquote() << pb.path << "stays" << StateName(pb.state) << "(" << why << ": no move to"
                                    << StateName(to) << ")";
        return false;
    }
    qCDebug(lcFilePlayer).noquote() << pb.path << StateName(pb.state) << "->" << StateName(to) << "(" << why << ")";
    pb.state = to;
    return true;
}

FilePlayer::State FilePlayer::RunState() const
{
    if (!m_enabled)
        return State::Ready;
    return m_paused ? State::Paused : State::Playing;
}

FilePlayer::FilePlayer(QObject *parent) : QObject(parent), m_link(std::make_shared<BusLink>())
{
    m_link->owner = this;
    m_poll.setInterval(40);
    connect(&m_poll, &QTimer::timeout, this, &FilePlayer::PollProgress);
    m_openTimer.setSingleShot(true);
    m_openTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_openTimer, &QTimer::timeout, this, [this]() {
        // Still reading its header: storage that does not answer. Past that, a demuxer that
        // waits on a header promising more than the file holds.
        if (m_current && IsOpening())
            FailOpen(*m_current, QStringLiteral("no picture within %1 seconds").arg(m_openTimeoutMs / 1000.0),
                     m_current->state == State::Prerolling ? Failure::Damaged : Failure::TimedOut);
    });
}

FilePlayer::~FilePlayer()
{
    {
        std::lock_guard lock(m_link->mutex);
        m_link->owner = nullptr;
    }
    Close();
    DropPlayback(std::move(m_prepared));
}

namespace {

// The opening thread's part: the file's type, its header and the pipeline's start, which opens it.
// Holds its own reference on the pipeline; reports to the player when it is still there.
void RunOpening(std::shared_ptr<FilePlayer::BusLink> link, quint64 generation, QString path, GstElement *pipeline,
                OpeningState *repairs)
{
    using Failure = FilePlayer::Failure;
    Failure failure = Failure::None;
    QString detail;
    bool empty = false;
    int stateReturn = GST_STATE_CHANGE_FAILURE;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    int fd = -1;
    // The type is checked before the open, and the open never waits: a FIFO or a device named
    // like a recording is never opened.
    if (::stat(name.constData(), &st) != 0) {
        failure = errno == EACCES ? Failure::Unreadable : Failure::Missing;
        detail = errno == EACCES ? QStringLiteral("no permission to read") : QStringLiteral("file not found");
    } else if (!S_ISREG(st.st_mode)) {
        failure = Failure::NotRegular;
        detail = QStringLiteral("not a regular file");
    } else if ((fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) < 0) {
        const int e = errno;
        failure = e == EACCES || e == EPERM ? Failure::Unreadable : Failure::Missing;
        detail = e == EACCES || e == EPERM ? QStringLiteral("no permission to read")
                                           : QString::fromLocal8Bit(strerror(e));
    } else {
        const QByteArray head = ts::avi::ReadHead(fd);
        ::close(fd);
        // A recording closed before its first picture holds headers only; the demuxer either
        // refuses it or waits on it, so it is taken as open, with nothing to play, without asking.
        if (AviHoldsNoData(head)) {
            empty = true;
        } else {
            {
                std::lock_guard lock(repairs->mutex);
                repairs->patches = StreamListRepairs(head);
                if (!repairs->patches.empty())
                    qCInfo(lcFilePlayer).noquote() << path << "has a damaged stream list: read as repaired";
            }
            // Paused at the start: ready when the first picture has reached the sinks. A pipeline
            // let go meanwhile is not started, or brought down again: its release may have run
            // before this start.
            if (!repairs->abandoned)
                stateReturn = gst_element_set_state(pipeline, GST_STATE_PAUSED);
            if (repairs->abandoned)
                gst_element_set_state(pipeline, GST_STATE_NULL);
        }
    }
    {
        std::lock_guard lock(link->mutex);
        if (FilePlayer *owner = link->owner)
            QMetaObject::invokeMethod(owner, "OpenStepDone", Qt::QueuedConnection, Q_ARG(quint64, generation),
                                      Q_ARG(int, int(failure)), Q_ARG(QString, detail), Q_ARG(bool, empty),
                                      Q_ARG(int, stateReturn));
    }
    gst_object_unref(pipeline);
}

} // namespace

std::unique_ptr<FilePlayer::Playback> FilePlayer::StartPlayback(const QString &path)
{
    auto pb = std::make_unique<Playback>();
    pb->generation = m_nextGeneration++;
    pb->path = path;
    if (!EnsureGstInitialized()) {
        pb->error = QStringLiteral("GStreamer cannot be initialised");
        Transition(*pb, State::Failed, "no GStreamer");
        return pb;
    }
    pb->pipeline = gst_element_factory_make("playbin", nullptr);
    if (!pb->pipeline) {
        pb->error = QStringLiteral("the GStreamer element playbin is missing");
        Transition(*pb, State::Failed, "no playbin");
        return pb;
    }
    gst_object_ref_sink(pb->pipeline);
    // Every playback runs on the system's monotonic clock. A sound server's sink would otherwise
    // provide the clock, and in a file opened ahead that clock reads the time of the sound already
    // playing until its own sound starts, then falls back: the pictures wait that long. One clock
    // for all also lets a prepared file start exactly where the current one ends.
    gst_pipeline_use_clock(GST_PIPELINE(pb->pipeline), PlaybackClock());

    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    GstElement *video = m_videoSink ? m_videoSink() : nullptr;
    if (!video)
        video = FakeSink();
    if (GstPad *in = gst_element_get_static_pad(video, "sink")) {
        auto *watch = new PictureEndWatch{m_link, pb->generation, {}};
        gst_segment_init(&watch->segment, GST_FORMAT_UNDEFINED);
        gst_pad_add_probe(in,
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                          | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          OnPictureFlow, watch, DeletePictureEndWatch);
        gst_object_unref(in);
    }
    GstElement *audio = m_audioDevice == QLatin1String("Default")
                            ? gst_element_factory_make("autoaudiosink", nullptr)
                            : nullptr;
    if (audio)
        HoldSound(*pb, pb->pipeline, audio);
    else
        audio = FakeSink();
    // Picture and sound only: no subtitles, no visualisation, and no software volume (nothing
    // here sets a volume, and the volume element playbin would add is never released by
    // GStreamer 1.22: one left behind for every file played).
    const guint flags = (1u << 0) | (1u << 1);
    g_object_set(pb->pipeline, "uri", uri.constData(), "video-sink", video, "audio-sink", audio, "flags", flags,
                 nullptr);
    auto *repairs = new OpeningState;
    pb->opening = repairs;
    g_signal_connect_data(pb->pipeline, "source-setup", G_CALLBACK(OnSourceSetup), repairs, DeleteOpening,
                          GConnectFlags(0));
    GstBus *bus = gst_element_get_bus(pb->pipeline);
    gst_bus_set_sync_handler(bus, OnBusMessage, new BusTag{m_link, pb->queue, pb->generation}, DeleteBusTag);
    gst_object_unref(bus);

    qCDebug(lcFilePlayer) << "opening" << path << "generation" << pb->generation;
    Threads().Run("ts-player-open", [link = m_link, gen = pb->generation, path,
                                     p = GST_ELEMENT(gst_object_ref(pb->pipeline)), repairs]() {
        RunOpening(link, gen, path, p, repairs);
    });
    return pb;
}

FilePlayer::Playback *FilePlayer::Find(quint64 generation) const
{
    if (m_current && m_current->generation == generation)
        return m_current.get();
    if (m_prepared && m_prepared->generation == generation)
        return m_prepared.get();
    return nullptr;
}

void FilePlayer::OpenStepDone(quint64 generation, int failure, const QString &detail, bool empty, int stateReturn)
{
    Playback *pb = Find(generation);
    if (!pb || pb->state != State::Reading)
        return;
    const bool isCurrent = pb == m_current.get();
    if (failure != int(Failure::None)) {
        FailOpen(*pb, detail, Failure(failure));
        return;
    }
    if (empty) {
        if (GstElement *p = pb->pipeline) {
            pb->pipeline = nullptr;
            pb->opening->abandoned = true;
            GstBus *bus = gst_element_get_bus(p);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            Release(p);
        }
        pb->empty = true;
        Transition(*pb, State::Ended, "holds no picture or sound");
        if (isCurrent)
            FinishOpen();
        return;
    }
    Transition(*pb, State::Prerolling, "header read, pipeline starting");
    if (stateReturn == GST_STATE_CHANGE_FAILURE) {
        // The bus usually holds the reason.
        ReadBus(*pb);
        if (Find(generation) == pb && pb->state == State::Prerolling)
            FailOpen(*pb, QStringLiteral("cannot be played"));
    } else if (stateReturn == GST_STATE_CHANGE_SUCCESS || stateReturn == GST_STATE_CHANGE_NO_PREROLL) {
        Prerolled(*pb);
        if (pb->state == State::Failed)
            FailOpen(*pb, pb->error, pb->failure);
        else if (isCurrent)
            FinishOpen();
    }
}

void FilePlayer::DropPlayback(std::unique_ptr<Playback> pb)
{
    if (!pb || !pb->pipeline)
        return;
    GstElement *p = pb->pipeline;
    pb->pipeline = nullptr;
    pb->opening->abandoned = true;
    GstBus *bus = gst_element_get_bus(p);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    // Still running, it stops here, so that none of its pictures follows those of the next file.
    Release(p, pb->state == State::Playing || pb->state == State::Following);
}

void FilePlayer::Open()
{
    CloseCurrent();
    const QString path = QFileInfo(m_fileName).absoluteFilePath();
    // A prepared playback that failed is tried afresh: what failed ahead of time (a sound device
    // busy, a file still being copied) may well work now.
    if (m_prepared && m_prepared->path == path && m_prepared->state != State::Failed) {
        // Messages still unread reach it as the current playback (same generation).
        m_current = std::move(m_prepared);
        if (m_current->state == State::Following) {
            // It took over from the previous file by itself: it is found playing.
            m_enabled = true;
            Transition(*m_current, State::Playing, "taken over");
        } else if (m_current->state == State::Ended && !m_current->empty) {
            // It took over and even ended before it was asked for: that end is told now.
            m_enabled = true;
            const quint64 gen = m_current->generation;
            QMetaObject::invokeMethod(
                this,
                [this, gen]() {
                    if (m_current && m_current->generation == gen && m_current->state == State::Ended && m_enabled)
                        emit EndOfFile();
                },
                Qt::QueuedConnection);
        }
    } else {
        DropPlayback(std::move(m_prepared));
        m_prepared.reset();
        m_current = StartPlayback(path);
    }
    const quint64 gen = m_current->generation;
    switch (m_current->state) {
    case State::Reading:
    case State::Prerolling:
        m_openTimer.start(m_openTimeoutMs);
        break;
    case State::Failed:
        // Reported from the event loop, as a failure found later would be.
        QMetaObject::invokeMethod(
            this,
            [this, gen]() {
                if (m_current && m_current->generation == gen && m_current->state == State::Failed)
                    FailOpen(*m_current, m_current->error, m_current->failure);
            },
            Qt::QueuedConnection);
        break;
    default:
        FinishOpen();
        break;
    }
}

void FilePlayer::Close()
{
    HoldBackNext();
    CloseCurrent();
}

void FilePlayer::CloseCurrent()
{
    m_poll.stop();
    m_openTimer.stop();
    DropPlayback(std::move(m_current));
    m_current.reset();
    m_enabled = false;
    m_paused = false;
    m_pendingSeekNs = -1;
    m_lastNs = 0;
    m_lastProgressNs = -1;
}

bool FilePlayer::IsOpen() const
{
    return m_current && m_current->state != State::Reading && m_current->state != State::Prerolling
           && m_current->state != State::Failed;
}

bool FilePlayer::IsOpening() const
{
    return m_current && (m_current->state == State::Reading || m_current->state == State::Prerolling);
}

void FilePlayer::Prepare(const QString &path)
{
    const QString abs = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (m_prepared && m_prepared->path == abs && m_prepared->state != State::Failed)
        return;
    DropPlayback(std::move(m_prepared));
    m_prepared.reset();
    if (abs.isEmpty() || (m_current && m_current->path == abs))
        return;
    m_prepared = StartPlayback(abs);
}

QString FilePlayer::PreparedFileName() const { return m_prepared ? m_prepared->path : QString(); }

void FilePlayer::PicturesEnding(quint64 generation, qint64 endsNs)
{
    if (!m_current || m_current->generation != generation || m_current->state != State::Playing)
        return;
    Playback *next = m_prepared.get();
    if (!next || next->state != State::Ready || next->empty || !next->pipeline)
        return;
    // Its running time 0 is put where the current file's last picture ends, on the clock both run
    // on: its first picture follows without a gap, whenever this start reaches it (a start that
    // comes late begins at once). The pipeline keeps that base time until it is paused, sought
    // or stopped (OwnTiming).
    const GstClockTime now = gst_clock_get_time(PlaybackClock());
    const GstClockTime base = qMax<GstClockTime>(GstClockTime(endsNs), now);
    gst_element_set_start_time(next->pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(next->pipeline, base);
    qCDebug(lcFilePlayer).noquote() << next->path << "follows in" << (qint64(base) - qint64(now)) / 1000000 << "ms";
    ReleaseSound(*next);
    if (gst_element_set_state(next->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        OwnTiming(next->pipeline);
        gst_element_set_state(next->pipeline, GST_STATE_PAUSED);
        qCWarning(lcFilePlayer).noquote() << next->path << "cannot start after the current file: started when asked for";
        return;
    }
    Transition(*next, State::Following, "the current file's last picture is on its way");
}

void FilePlayer::HoldBackNext()
{
    Playback *next = m_prepared.get();
    if (!next || next->state != State::Following)
        return;
    // Once the current file has ended, the next one goes on. Before that, its start is called
    // off: nothing of it may play while the current one is stopped, paused or sent elsewhere.
    if (m_current && m_current->state == State::Ended)
        return;
    qCDebug(lcFilePlayer).noquote() << next->path << "held back: opened afresh";
    const QString path = next->path;
    DropPlayback(std::move(m_prepared));
    m_prepared = StartPlayback(path);
}

void FilePlayer::OnBusPending(quint64 generation)
{
    if (m_current && m_current->generation == generation)
        ReadBus(*m_current);
    else if (m_prepared && m_prepared->generation == generation)
        ReadBus(*m_prepared);
}

void FilePlayer::ReadBus(Playback &pb, bool reportEnd)
{
    if (!pb.pipeline)
        return;
    bool ended = false;
    bool prerolled = false;
    QString failure;
    std::deque<GstMessage *> messages;
    {
        std::lock_guard lock(pb.queue->mutex);
        messages.swap(pb.queue->messages);
    }
    const bool opening = pb.state == State::Reading || pb.state == State::Prerolling;
    for (GstMessage *msg : messages) {
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_EOS:
            ended = true;
            break;
        case GST_MESSAGE_ERROR: {
            const QString text = ErrorText(msg);
            if (opening) {
                if (failure.isEmpty())
                    failure = text;
            } else {
                // A file that breaks off while playing counts as ended, so that playback goes on.
                m_lastError = text;
                ended = true;
                qCWarning(lcFilePlayer) << pb.path << "broke off while playing:" << text;
            }
            break;
        }
        case GST_MESSAGE_ASYNC_DONE:
            if (GST_MESSAGE_SRC(msg) == GST_OBJECT(pb.pipeline))
                prerolled = true;
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            if (!opening) {
                gint64 dur = 0;
                if (gst_element_query_duration(pb.pipeline, GST_FORMAT_TIME, &dur) && dur > 0)
                    pb.durationNs = dur;
            }
            break;
        default:
            break;
        }
        gst_message_unref(msg);
    }

    const bool isCurrent = m_current.get() == &pb;
    if (opening) {
        if (!failure.isEmpty()) {
            FailOpen(pb, failure);   // may emit: pb is not touched afterwards
            return;
        }
        // The first picture may reach the sinks before the opening thread's report comes back.
        if (prerolled && pb.state == State::Reading)
            Transition(pb, State::Prerolling, "prerolled before its opening thread came back");
        if (prerolled && pb.state == State::Prerolling) {
            Prerolled(pb, ended);
            if (pb.state == State::Failed) {
                FailOpen(pb, pb.error, pb.failure);   // may emit: pb is not touched afterwards
                return;
            }
            if (isCurrent)
                FinishOpen();   // may emit
        }
        return;
    }
    if (ended && reportEnd)
        ReportEnd(pb);
}

void FilePlayer::ReportEnd(Playback &pb)
{
    // Only a playback that runs has an end to report: the end of one sought to its end, stopped
    // or not yet taken over is not told (again).
    const bool following = pb.state == State::Following;
    if (pb.state != State::Playing && pb.state != State::Paused && !following)
        return;
    Transition(pb, State::Ended, "its end reached");
    if (following || m_current.get() != &pb || !m_enabled)
        return;
    m_lastNs = pb.durationNs;
    emit EndOfFile();
}

void FilePlayer::Prerolled(Playback &pb, bool ended)
{
    gint64 dur = 0;
    pb.durationNs = gst_element_query_duration(pb.pipeline, GST_FORMAT_TIME, &dur) && dur > 0 ? dur : 0;
    gint videos = 0;
    g_object_get(pb.pipeline, "n-video", &videos, nullptr);
    pb.hasVideo = videos > 0;
    GstPad *pad = nullptr;
    if (pb.hasVideo)
        g_signal_emit_by_name(pb.pipeline, "get-video-pad", 0, &pad);
    if (pad) {
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            gint n = 0, d = 0;
            const GstStructure *s = gst_caps_get_structure(caps, 0);
            if (s && gst_structure_get_fraction(s, "framerate", &n, &d) && n > 0 && d > 0) {
                pb.rateNum = n;
                pb.rateDen = d;
            }
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
    }
    pb.empty = pb.durationNs == 0 && ended;
    // Failed before it is ever taken for open, so that no part of it plays.
    if (m_picturesRequired && !pb.hasVideo && !pb.empty) {
        pb.error = QStringLiteral("no picture stream");
        pb.failure = Failure::NoPictures;
        Transition(pb, State::Failed, "no picture stream");
        return;
    }
    if (pb.empty)
        Transition(pb, State::Ended, "prerolled with nothing to play");
    else
        Transition(pb, State::Ready, "prerolled");
}

void FilePlayer::FinishOpen()
{
    Playback &pb = *m_current;
    m_openTimer.stop();
    qCInfo(lcFilePlayer).noquote() << "opened" << pb.path << "duration" << pb.durationNs / 1000000 << "ms,"
                                   << (pb.hasVideo ? "with" : "without") << "pictures";
    m_lastNs = 0;
    m_lastProgressNs = -1;
    const qint64 seek = m_pendingSeekNs;
    m_pendingSeekNs = -1;
    if (seek >= 0)
        SeekNs(seek);
    if (m_enabled && pb.pipeline && pb.state == State::Ready) {
        if (m_paused) {
            gst_element_set_state(pb.pipeline, GST_STATE_PAUSED);
            Transition(pb, State::Paused, "opened paused");
        } else {
            ReleaseSound(pb);
            gst_element_set_state(pb.pipeline, GST_STATE_PLAYING);
            Transition(pb, State::Playing, "opened enabled");
        }
    }
    m_poll.start();
    emit Opened();
}

void FilePlayer::FailOpen(Playback &pb, const QString &reason, Failure kind)
{
    const bool isCurrent = m_current.get() == &pb;
    pb.error = reason;
    pb.failure = kind;
    if (pb.state != State::Failed)
        Transition(pb, State::Failed, "cannot be played");
    if (pb.pipeline) {
        GstElement *p = pb.pipeline;
        pb.pipeline = nullptr;
        pb.opening->abandoned = true;
        GstBus *bus = gst_element_get_bus(p);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        Release(p);
    }
    if (!isCurrent)
        return;
    m_openTimer.stop();
    m_poll.stop();
    m_enabled = false;
    m_paused = false;
    m_pendingSeekNs = -1;
    m_lastError = reason;
    m_lastFailure = kind;
    const QString text = QStringLiteral("%1: %2").arg(pb.path, reason);
    qCWarning(lcFilePlayer).noquote() << "cannot play" << text;
    emit OpenFailed(text);
}

void FilePlayer::SetEnabled(bool on)
{
    if (!on)
        HoldBackNext();
    m_enabled = on;
    m_paused = false;
    if (!IsOpen() || !m_current->pipeline)
        return;
    Playback &pb = *m_current;
    OwnTiming(pb.pipeline);
    if (on) {
        switch (pb.state) {
        case State::Stopped:
            // Back to the start (a file stopped at its end still stands there) and on.
            ReleaseSound(pb);
            gst_element_set_state(pb.pipeline, GST_STATE_READY);
            gst_element_set_state(pb.pipeline, GST_STATE_PLAYING);
            Transition(pb, State::Playing, "started again");
            break;
        case State::Ready:
        case State::Paused:
            ReleaseSound(pb);
            gst_element_set_state(pb.pipeline, GST_STATE_PLAYING);
            Transition(pb, State::Playing, "started");
            break;
        default:
            break;   // playing already, or at its end
        }
        return;
    }
    // Stopped: the next start plays the file from its beginning. A file that has run to its end
    // has nothing running to stop; it is rewound only if it is started again, so that stopping
    // it on the way to the next file costs nothing.
    if (pb.state == State::Playing || pb.state == State::Paused || pb.state == State::Ready)
        gst_element_set_state(pb.pipeline, GST_STATE_READY);
    Transition(pb, State::Stopped, "stopped");
    m_lastNs = 0;
    m_lastProgressNs = -1;
}

void FilePlayer::Pause()
{
    if (!m_enabled || !m_current || m_current->state == State::Failed)
        return;
    HoldBackNext();
    m_paused = true;
    if (IsOpen() && m_current->pipeline && m_current->state == State::Playing) {
        OwnTiming(m_current->pipeline);
        gst_element_set_state(m_current->pipeline, GST_STATE_PAUSED);
        Transition(*m_current, State::Paused, "paused");
    }
}

void FilePlayer::Resume()
{
    if (!m_enabled || !m_current || m_current->state == State::Failed)
        return;
    m_paused = false;
    if (IsOpen() && m_current->pipeline && m_current->state == State::Paused) {
        ReleaseSound(*m_current);
        gst_element_set_state(m_current->pipeline, GST_STATE_PLAYING);
        Transition(*m_current, State::Playing, "resumed");
    }
}

double FilePlayer::FrameRate() const
{
    return IsOpen() ? double(m_current->rateNum) / double(m_current->rateDen) : 25.0;
}

bool FilePlayer::HasVideo() const { return IsOpen() && m_current->hasVideo; }

bool FilePlayer::AtEnd() const { return IsOpen() && (m_current->state == State::Ended || m_current->empty); }

qint64 FilePlayer::NsToFrames(qint64 ns) const
{
    const int num = m_current ? m_current->rateNum : 25;
    const int den = m_current ? m_current->rateDen : 1;
    return qint64(gst_util_uint64_scale(guint64(qMax<qint64>(0, ns)), guint64(num), guint64(den) * GST_SECOND));
}

qint64 FilePlayer::FramesToNs(qint64 frames) const
{
    const int num = m_current ? m_current->rateNum : 25;
    const int den = m_current ? m_current->rateDen : 1;
    return qint64(gst_util_uint64_scale(guint64(qMax<qint64>(0, frames)), guint64(den) * GST_SECOND, guint64(num)));
}

qint64 FilePlayer::PositionNs() const
{
    if (!m_current)
        return 0;
    if (IsOpening())
        return qMax<qint64>(0, m_pendingSeekNs);
    if (!IsOpen() || m_current->empty || !m_current->pipeline)
        return 0;
    if (m_current->state == State::Ended)
        return m_current->durationNs;
    if (m_current->state == State::Stopped)
        return 0;
    gint64 pos = 0;
    if (gst_element_query_position(m_current->pipeline, GST_FORMAT_TIME, &pos) && pos >= 0)
        m_lastNs = m_current->durationNs > 0 ? qMin<qint64>(pos, m_current->durationNs) : pos;
    return m_lastNs;
}

qint64 FilePlayer::DurationFrames() const
{
    if (!IsOpen())
        return 0;
    return qint64(gst_util_uint64_scale_round(guint64(m_current->durationNs), guint64(m_current->rateNum),
                                              guint64(m_current->rateDen) * GST_SECOND));
}

qint64 FilePlayer::PositionFrames() const
{
    if (AtEnd())
        return DurationFrames();
    return NsToFrames(PositionNs());
}

qint64 FilePlayer::Duration100ns() const { return IsOpen() ? m_current->durationNs / 100 : 0; }
qint64 FilePlayer::Position100ns() const { return PositionNs() / 100; }

void FilePlayer::SeekFrame(qint64 frame) { SeekNs(FramesToNs(frame)); }

void FilePlayer::SeekTime(qint64 time100ns)
{
    // A time from a file may be anything: past what nanoseconds hold is past any end.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max() / 100;
    SeekNs(time100ns <= 0 ? 0 : time100ns >= kMax ? std::numeric_limits<qint64>::max() : time100ns * 100);
}

void FilePlayer::SeekNs(qint64 ns)
{
    if (!m_current || m_current->state == State::Failed)
        return;
    HoldBackNext();
    if (IsOpening()) {
        m_pendingSeekNs = ns;
        return;
    }
    Playback &pb = *m_current;
    if (!pb.pipeline)
        return;
    OwnTiming(pb.pipeline);
    if (ns >= pb.durationNs) {
        // At or beyond the end: the file has ended.
        Transition(pb, State::Ended, "sought to its end");
        m_lastNs = pb.durationNs;
        if (pb.durationNs > 0)
            gst_element_seek_simple(pb.pipeline, GST_FORMAT_TIME,
                                    GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), pb.durationNs);
        return;
    }
    // An end reported before this seek no longer holds.
    ReadBus(pb, false);
    if (!IsOpen() || m_current.get() != &pb || !pb.pipeline)
        return;
    // Already there (a file just opened, asked back to its start): a flushing seek would only hold
    // its first picture back.
    const bool running = pb.state == State::Ready || pb.state == State::Playing || pb.state == State::Paused;
    if (running && qAbs(PositionNs() - ns) < FramesToNs(1) / 2)
        return;
    if (pb.state == State::Stopped)
        return;   // nothing runs to seek in; a start plays from the beginning
    if (pb.state == State::Ended)
        Transition(pb, RunState(), "sought back from its end");
    m_lastNs = ns;
    gst_element_seek_simple(pb.pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            ns);
}

void FilePlayer::PollProgress()
{
    if (!IsOpen())
        return;
    if (m_current->pipeline) {
        const quint64 gen = m_current->generation;
        ReadBus(*m_current);
        if (!m_current || m_current->generation != gen || !IsOpen())
            return;
    }
    if (m_enabled && !m_paused) {
        const qint64 pos = PositionNs();
        if (pos != m_lastProgressNs) {
            m_lastProgressNs = pos;
            emit Progress();
        }
    }
}

} // namespace ts::media
