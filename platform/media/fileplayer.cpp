#include "fileplayer.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gst/gst.h>

#include <stdexcept>

namespace ts::media {

namespace {

bool GstPronto()
{
    static const bool ok = gst_init_check(nullptr, nullptr, nullptr);
    return ok;
}

// Open waits this long for the first picture before it gives up.
constexpr GstClockTime kEsperaAbrir = 10 * GST_SECOND;

QString TextoErro(GstMessage *msg)
{
    GError *err = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    const QString texto = err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error");
    if (err)
        g_error_free(err);
    g_free(debug);
    return texto;
}

// Whether the file is an AVI whose main header counts no pictures at all.
bool AviSemQuadros(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray h = f.read(0x34);
    if (h.size() < 0x34 || !h.startsWith("RIFF") || h.mid(8, 4) != "AVI " || h.mid(0x18, 4) != "avih")
        return false;
    const auto *b = reinterpret_cast<const uchar *>(h.constData()) + 0x30;
    return (b[0] | b[1] << 8 | b[2] << 16 | uint(b[3]) << 24) == 0;
}

GstElement *FakeSink()
{
    GstElement *s = gst_element_factory_make("fakesink", nullptr);
    g_object_set(s, "sync", TRUE, nullptr);
    return s;
}

} // namespace

FilePlayer::FilePlayer(QObject *parent) : QObject(parent)
{
    m_poll.setInterval(40);
    connect(&m_poll, &QTimer::timeout, this, &FilePlayer::poll);
}

FilePlayer::~FilePlayer() { Close(); }

void FilePlayer::Open()
{
    Close();
    if (!GstPronto())
        throw std::runtime_error("GStreamer cannot be initialised");

    const QString caminho = QFileInfo(m_fileName).absoluteFilePath();
    auto falha = [&](const QString &motivo) {
        Close();
        throw std::runtime_error(QStringLiteral("%1: %2").arg(m_fileName, motivo).toStdString());
    };
    if (!QFileInfo(caminho).isFile())
        falha(QStringLiteral("file not found"));

    // A recording closed before its first picture holds headers only: it opens as empty.
    if (AviSemQuadros(caminho)) {
        m_empty = true;
        m_atEnd = true;
        return;
    }

    m_pipeline = gst_element_factory_make("playbin", nullptr);
    if (!m_pipeline)
        falha(QStringLiteral("the GStreamer element playbin is missing"));
    gst_object_ref_sink(m_pipeline);

    const QByteArray uri = QUrl::fromLocalFile(caminho).toEncoded();
    GstElement *video = m_videoSink ? m_videoSink() : nullptr;
    if (!video)
        video = FakeSink();
    GstElement *audio = m_audioDevice == QLatin1String("Default")
                            ? gst_element_factory_make("autoaudiosink", nullptr)
                            : nullptr;
    if (!audio)
        audio = FakeSink();
    // Picture and sound only: no subtitles, no visualisation, and no software volume (nothing
    // here sets a volume, and the volume element playbin would add is never released by
    // GStreamer 1.22: one left behind for every file played).
    const guint flags = (1u << 0) | (1u << 1);
    g_object_set(m_pipeline, "uri", uri.constData(), "video-sink", video, "audio-sink", audio, "flags", flags,
                 nullptr);

    // Paused at the start: wait until the first picture is ready, an error, or the end.
    GstStateChangeReturn r = gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    QString erro;
    if (r != GST_STATE_CHANGE_FAILURE) {
        GstBus *bus = gst_element_get_bus(m_pipeline);
        const GstClockTime limite = gst_util_get_timestamp() + kEsperaAbrir;
        bool pronto = r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL;
        while (!pronto && erro.isEmpty()) {
            const GstClockTime agora = gst_util_get_timestamp();
            if (agora >= limite)
                break;
            GstMessage *msg = gst_bus_timed_pop_filtered(
                bus, limite - agora, GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
            if (!msg)
                break;
            switch (GST_MESSAGE_TYPE(msg)) {
            case GST_MESSAGE_ERROR:
                erro = TextoErro(msg);
                break;
            case GST_MESSAGE_EOS:
                m_atEnd = true;
                break;
            default:
                if (GST_MESSAGE_SRC(msg) == GST_OBJECT(m_pipeline))
                    pronto = true;
                break;
            }
            gst_message_unref(msg);
        }
        gst_object_unref(bus);
        if (!pronto && erro.isEmpty())
            erro = QStringLiteral("no picture within 10 seconds");
    } else {
        erro = QStringLiteral("cannot be played");
    }
    if (!erro.isEmpty())
        falha(erro);

    gint64 dur = 0;
    m_durationNs = gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &dur) && dur > 0 ? dur : 0;

    m_rateNum = 25;
    m_rateDen = 1;
    GstPad *pad = nullptr;
    g_signal_emit_by_name(m_pipeline, "get-video-pad", 0, &pad);
    if (pad) {
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            gint n = 0, d = 0;
            const GstStructure *s = gst_caps_get_structure(caps, 0);
            if (s && gst_structure_get_fraction(s, "framerate", &n, &d) && n > 0 && d > 0) {
                m_rateNum = n;
                m_rateDen = d;
            }
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
    }
    m_lastNs = 0;
    m_lastProgressNs = -1;
    m_poll.start();
}

void FilePlayer::Close()
{
    m_poll.stop();
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
    m_enabled = false;
    m_paused = false;
    m_stopped = false;
    m_empty = false;
    m_atEnd = false;
    m_durationNs = 0;
    m_lastNs = 0;
    m_lastProgressNs = -1;
}

void FilePlayer::SetEnabled(bool on)
{
    m_enabled = on;
    m_paused = false;
    if (!m_pipeline)
        return;
    if (on) {
        m_stopped = false;
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    } else {
        // Stopped: the next start plays the file from its beginning.
        gst_element_set_state(m_pipeline, GST_STATE_READY);
        m_stopped = true;
        m_atEnd = false;
        m_lastNs = 0;
        m_lastProgressNs = -1;
    }
}

void FilePlayer::Pause()
{
    if (!m_pipeline || !m_enabled)
        return;
    gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    m_paused = true;
}

void FilePlayer::Resume()
{
    if (!m_pipeline || !m_enabled)
        return;
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    m_paused = false;
}

qint64 FilePlayer::nsToFrames(qint64 ns) const
{
    return qint64(gst_util_uint64_scale(guint64(qMax<qint64>(0, ns)), guint64(m_rateNum),
                                        guint64(m_rateDen) * GST_SECOND));
}

qint64 FilePlayer::framesToNs(qint64 frames) const
{
    return qint64(gst_util_uint64_scale(guint64(qMax<qint64>(0, frames)), guint64(m_rateDen) * GST_SECOND,
                                        guint64(m_rateNum)));
}

qint64 FilePlayer::positionNs() const
{
    if (!m_pipeline)
        return 0;
    if (m_atEnd)
        return m_durationNs;
    if (m_stopped)
        return 0;
    gint64 pos = 0;
    if (gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &pos) && pos >= 0)
        m_lastNs = m_durationNs > 0 ? qMin<qint64>(pos, m_durationNs) : pos;
    return m_lastNs;
}

qint64 FilePlayer::DurationFrames() const
{
    return qint64(gst_util_uint64_scale_round(guint64(m_durationNs), guint64(m_rateNum),
                                              guint64(m_rateDen) * GST_SECOND));
}

qint64 FilePlayer::PositionFrames() const
{
    if (m_atEnd)
        return DurationFrames();
    return nsToFrames(positionNs());
}

qint64 FilePlayer::Duration100ns() const { return m_durationNs / 100; }
qint64 FilePlayer::Position100ns() const { return positionNs() / 100; }

void FilePlayer::SeekFrame(qint64 frame) { seekNs(framesToNs(frame)); }

void FilePlayer::SeekTime(qint64 time100ns) { seekNs(qMax<qint64>(0, time100ns) * 100); }

void FilePlayer::seekNs(qint64 ns)
{
    if (!m_pipeline)
        return;
    if (ns >= m_durationNs) {
        // At or beyond the end: the file has ended.
        m_atEnd = true;
        m_lastNs = m_durationNs;
        if (m_durationNs > 0)
            gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME,
                                    GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), m_durationNs);
        return;
    }
    m_atEnd = false;
    m_lastNs = ns;
    // An end reported before this seek no longer holds.
    readBus();
    gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            ns);
}

bool FilePlayer::readBus()
{
    GstBus *bus = gst_element_get_bus(m_pipeline);
    bool fim = false;
    while (GstMessage *msg = gst_bus_pop(bus)) {
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_EOS:
            fim = true;
            break;
        case GST_MESSAGE_ERROR:
            // A file that breaks off while playing counts as ended, so that playback goes on.
            m_lastError = TextoErro(msg);
            fim = true;
            break;
        default:
            break;
        }
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
    return fim;
}

void FilePlayer::poll()
{
    if (!m_pipeline)
        return;
    const bool fim = readBus();
    if (fim && m_enabled && !m_atEnd) {
        m_atEnd = true;
        emit EndOfFile();
    }
    if (m_enabled && !m_paused) {
        const qint64 pos = positionNs();
        if (pos != m_lastProgressNs) {
            m_lastProgressNs = pos;
            emit Progress();
            if (OnProgress)
                OnProgress(this);
        }
    }
}

} // namespace ts::media
