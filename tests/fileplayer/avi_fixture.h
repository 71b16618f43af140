#pragma once
// Writes short AVI files with GStreamer, as the recorder's pipeline does, and damages them the
// ways real recordings get damaged.
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include "avimeta.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace ts::test {

// What goes into a synthetic recording.
struct AviContents {
    int frames = 50;        // pictures
    int fps = 25;           // pictures a second
    int width = 160;        // picture size
    int height = 120;
    bool mpeg4 = false;     // MPEG-4 part 2 instead of raw BGR
    int mpeg4Bitrate = 4000000; // its bits a second (the recorder's compressor uses 200000)
    bool sound = true;      // a sound track of the same length
    bool video = true;      // false: the sound track alone
    int soundRate = 8000;   // sound samples a second
    int channels = 1;
    int soundFrames = -1;   // the sound track's length in pictures' time (-1: as long as the pictures)
    bool clock = false;     // the running time written into the picture
    QDateTime burnedStart{};// when valid: the picture shows this time plus its running time, hh:mm:ss
    bool numbered = false;  // each picture carries its number as blocks (see FrameNumberOf)
    int firstNumber = 0;    // the number of the first numbered picture
    QDateTime start{};      // when valid: the time of the first picture, in the header as the recorder writes it
};

// Numbered pictures: a row of 16 square blocks across the top, white for a set bit, most
// significant first, on a mid-grey picture. Readable after scaling and MPEG-4 coding.
constexpr int kNumberBits = 16;

// The number a numbered picture carries (BGR, RGB32 or any 3/4-byte format whose channels are
// equal on grey); -1 when the blocks do not read cleanly.
inline int FrameNumberOf(const uchar *bits, int width, int height, qsizetype stride, int bytesPerPixel)
{
    const int block = width / kNumberBits;
    const int y = qMin(height - 1, block / 2);
    int n = 0;
    for (int i = 0; i < kNumberBits; ++i) {
        const int x = i * block + block / 2;
        const uchar *p = bits + y * stride + x * bytesPerPixel;
        const int v = (int(p[0]) + p[1] + p[2]) / 3;
        if (v > 90 && v < 166)
            return -1;   // neither black nor white: not a numbered picture
        n = (n << 1) | (v >= 128 ? 1 : 0);
    }
    return n;
}

namespace detail {

inline void PushNumberedFrames(GstElement *src, const AviContents &c)
{
    const int block = c.width / kNumberBits;
    const qsizetype stride = qsizetype(c.width) * 3;
    for (int f = 0; f < c.frames; ++f) {
        GstBuffer *buf = gst_buffer_new_allocate(nullptr, stride * c.height, nullptr);
        GstMapInfo map;
        gst_buffer_map(buf, &map, GST_MAP_WRITE);
        memset(map.data, 128, map.size);
        for (int i = 0; i < kNumberBits; ++i) {
            const uchar v = ((f + c.firstNumber) >> (kNumberBits - 1 - i)) & 1 ? 255 : 0;
            for (int y = 0; y < qMin(block, c.height); ++y)
                memset(map.data + y * stride + i * block * 3, v, size_t(block) * 3);
        }
        gst_buffer_unmap(buf, &map);
        GST_BUFFER_PTS(buf) = gst_util_uint64_scale(f, GST_SECOND, c.fps);
        GST_BUFFER_DURATION(buf) = gst_util_uint64_scale(1, GST_SECOND, c.fps);
        gst_app_src_push_buffer(GST_APP_SRC(src), buf);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
}

} // namespace detail

// Writes the time of the file's first picture into its header (an "IDIT" chunk at the end of the
// header list, in the room of the padding that the muxer leaves in its first stream list), as the
// recorder does; no other byte moves. An empty text when done.
inline QString SetStartTime(const QString &path, const QDateTime &start)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return QStringLiteral("cannot open ") + path;
    QByteArray b = f.read(1 << 20);
    auto le32 = [&b](qsizetype at) {
        return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16
               | quint32(uchar(b[at + 3])) << 24;
    };
    auto put32 = [&b](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xff);
    };
    if (b.size() < 24 || b.mid(12, 4) != "LIST" || b.mid(20, 4) != "hdrl" || b.mid(88, 4) != "LIST")
        return QStringLiteral("unexpected layout");
    const qsizetype hdrlEnd = 20 + le32(16);
    // With milliseconds, the chunk that holds them as well.
    const QByteArray idit = ts::avi::MakeChunk("IDIT", ts::avi::FormatDateText(start))
        + (start.time().msec() ? ts::avi::MakeChunk("IDMS", ts::avi::FormatMillisecondsText(start)) : QByteArray());
    // The padding of the first stream list.
    const qsizetype strl = 88;
    qsizetype at = strl + 12;
    const qsizetype strlEnd = strl + 8 + le32(strl + 4);
    while (at + 8 <= strlEnd && b.mid(at, 4) != "JUNK")
        at += 8 + ((le32(at + 4) + 1) & ~1u);
    if (at + 8 > strlEnd || le32(at + 4) < quint32(idit.size()) + 4)
        return QStringLiteral("no padding to take");
    const qsizetype junkEnd = at + 8 + le32(at + 4);
    put32(at + 4, le32(at + 4) - quint32(idit.size()));
    put32(strl + 4, le32(strl + 4) - quint32(idit.size()));
    const QByteArray moved = b.mid(junkEnd, hdrlEnd - junkEnd);
    b.replace(junkEnd - idit.size(), moved.size(), moved);
    b.replace(hdrlEnd - idit.size(), idit.size(), idit);
    f.seek(0);
    if (f.write(b.left(hdrlEnd)) != hdrlEnd)
        return QStringLiteral("cannot write ") + path;
    return {};
}

// Returns an empty text when the file was written, else the reason.
inline QString MakeAvi(const QString &path, const AviContents &contents = {})
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return QStringLiteral("gst_init failed");
    const QString source =
        contents.numbered
            ? QStringLiteral("appsrc name=src format=time caps=video/x-raw,format=BGR,width=%1,height=%2,"
                             "framerate=%3/1 ! ")
                  .arg(contents.width)
                  .arg(contents.height)
                  .arg(contents.fps)
            : QStringLiteral("videotestsrc num-buffers=%1 ! video/x-raw,width=%2,height=%3,framerate=%4/1 ! ")
                  .arg(contents.frames)
                  .arg(contents.width)
                  .arg(contents.height)
                  .arg(contents.fps);
    QString overlay;
    if (contents.burnedStart.isValid())
        overlay = QStringLiteral("timeoverlay name=burn show-times-as-dates=true datetime-format=%T "
                                 "font-desc=\"Sans 20\" ! ");
    else if (contents.clock)
        overlay = QStringLiteral("timeoverlay font-desc=\"Sans 20\" ! ");
    QString desc = source + overlay
                   + QStringLiteral("videoconvert ! %1 ! avimux name=m ! filesink location=\"%2\"")
                         .arg(contents.mpeg4 ? QStringLiteral("avenc_mpeg4 bitrate=%1").arg(contents.mpeg4Bitrate)
                                             : QStringLiteral("video/x-raw,format=BGR"))
                         .arg(path);
    if (contents.sound && contents.frames > 0)
        desc += QStringLiteral(" audiotestsrc num-buffers=%1 samplesperbuffer=%2 volume=0.1 ! "
                               "audio/x-raw,rate=%3,channels=%4,format=S16LE ! m.")
                    .arg(contents.soundFrames >= 0 ? contents.soundFrames : contents.frames)
                    .arg(contents.soundRate / contents.fps)
                    .arg(contents.soundRate)
                    .arg(contents.channels);
    if (!contents.video)
        desc = QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=%2 volume=0.1 ! "
                              "audio/x-raw,rate=8000,channels=1,format=S16LE ! avimux ! filesink location=\"%3\"")
                   .arg(contents.frames)
                   .arg(8000 / contents.fps)
                   .arg(path);
    GError *err = nullptr;
    GstElement *p = gst_parse_launch(desc.toUtf8().constData(), &err);
    if (!p) {
        const QString m = err ? QString::fromUtf8(err->message) : QStringLiteral("parse failed");
        if (err)
            g_error_free(err);
        return m;
    }
    if (err)
        g_error_free(err);
    if (contents.burnedStart.isValid()) {
        GstElement *burn = gst_bin_get_by_name(GST_BIN(p), "burn");
        const QDateTime t = contents.burnedStart;
        GDateTime *epoch = g_date_time_new_local(t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                                                 t.time().minute(), t.time().second() + t.time().msec() / 1000.0);
        g_object_set(burn, "datetime-epoch", epoch, nullptr);
        g_date_time_unref(epoch);
        gst_object_unref(burn);
    }
    gst_element_set_state(p, GST_STATE_PLAYING);
    if (contents.numbered) {
        GstElement *src = gst_bin_get_by_name(GST_BIN(p), "src");
        g_object_set(src, "block", TRUE, "max-bytes", guint64(8) << 20, nullptr);
        detail::PushNumberedFrames(src, contents);
        gst_object_unref(src);
    }
    GstBus *bus = gst_element_get_bus(p);
    GstMessage *msg = gst_bus_timed_pop_filtered(bus, 600 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    QString result;
    if (!msg)
        result = QStringLiteral("timeout");
    else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR)
        result = QStringLiteral("error while writing");
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    if (result.isEmpty() && contents.start.isValid() && contents.frames > 0)
        result = SetStartTime(path, contents.start);
    return result;
}

// Ways a recording gets damaged; each applied to a copy of a good file (or to nothing).
enum class Damage {
    Empty,             // 0 bytes
    Untypeable,        // bytes that no demuxer recognises
    StreamListSize3,   // the first stream list's size set to 3: the pictures read as 8 kHz sound
    NoFrameCount,      // the main header counts 0 frames, the pictures are all there
};

// Writes the damaged file at path from the good file's bytes; an empty text when done.
inline QString WriteDamaged(const QString &path, const QString &goodFile, Damage damage)
{
    QByteArray bytes;
    if (damage == Damage::StreamListSize3 || damage == Damage::NoFrameCount) {
        QFile in(goodFile);
        if (!in.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read ") + goodFile;
        bytes = in.readAll();
        if (bytes.size() < 0x60 || bytes.mid(0x58, 4) != "LIST" || bytes.mid(0x18, 4) != "avih")
            return QStringLiteral("unexpected layout");
    }
    auto put32 = [&bytes](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (8 * i)) & 0xff);
    };
    switch (damage) {
    case Damage::Empty:
        break;
    case Damage::Untypeable:
        for (int i = 0; i < 4096; ++i)
            bytes.append(char((i * 7919 + 13) * 31 % 251));
        break;
    case Damage::StreamListSize3:
        put32(0x5c, 3);
        break;
    case Damage::NoFrameCount:
        put32(0x30, 0);
        break;
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return QStringLiteral("cannot write ") + path;
    return {};
}

} // namespace ts::test
