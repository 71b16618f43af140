/*
 * Runs ffprobe on a file and turns its JSON report into an AviInfo: the container's duration and
 * tags, plus one video and one audio stream. Frame and packet counts come from ffprobe reading the
 * whole file. On a timeout or a failed exit, only the error text is filled in.
 */
#include "avicheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

AviInfo ProbeAvi(const QString &path)
{
    AviInfo info;
    QProcess p;
    // Counting frames and packets makes ffprobe read every packet, so the run can take a while on
    // a long file.
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
             QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_type,codec_name,width,height,sample_rate,nb_read_frames,nb_read_packets:format=duration:format_tags=creation_time,software"),
             QStringLiteral("-of"), QStringLiteral("json"), path});
    // readable stays false here, and error carries ffprobe's stderr.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        info.error = QString::fromUtf8(p.readAllStandardError());
        return info;
    }
    QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    info.readable = true;
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    // ffprobe reports numbers as JSON strings, so each goes through toString() before conversion;
    // a missing field gives 0.
    info.duration = format.value(QStringLiteral("duration")).toString().toDouble();
    const QJsonObject tags = format.value(QStringLiteral("tags")).toObject();
    info.creationTime = tags.value(QStringLiteral("creation_time")).toString();
    info.software = tags.value(QStringLiteral("software")).toString();
    for (const QJsonValue &v : root.value(QStringLiteral("streams")).toArray()) {
        QJsonObject s = v.toObject();
        AviStream st;
        st.codec = s.value(QStringLiteral("codec_name")).toString();
        st.width = s.value(QStringLiteral("width")).toInt();
        st.height = s.value(QStringLiteral("height")).toInt();
        QString type = s.value(QStringLiteral("codec_type")).toString();
        // With several streams of one type, the last one listed wins; other stream types are
        // skipped.
        if (type == QLatin1String("video")) {
            st.frames = s.value(QStringLiteral("nb_read_frames")).toString().toLongLong();
            info.video = st;
            info.hasVideo = true;
        } else if (type == QLatin1String("audio")) {
            // For sound, frames holds the packet count, not decoded samples.
            st.frames = s.value(QStringLiteral("nb_read_packets")).toString().toLongLong();
            st.sampleRate = s.value(QStringLiteral("sample_rate")).toString().toInt();
            info.audio = st;
            info.hasAudio = true;
        }
    }
    return info;
}
