#pragma once
// A media file player on GStreamer (playbin): open and close a file, play, pause, stop, seek to
// a frame or a time, and tell positions and durations in frames and in 100-ns units. All calls
// and the progress event belong to the main thread; decoding runs on GStreamer's threads.
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

typedef struct _GstElement GstElement;

namespace ts::media {

class FilePlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(bool Paused READ Paused)
public:
    explicit FilePlayer(QObject *parent = nullptr);
    ~FilePlayer() override;

    QString FileName() const { return m_fileName; }
    void SetFileName(const QString &name) { m_fileName = name; }

    // Builds the playback of FileName and waits until its first picture is ready (paused at the
    // start). Throws std::runtime_error with the reason when the file cannot be played.
    void Open();
    // Tears the playback down; positions and durations read 0 afterwards.
    void Close();
    bool IsOpen() const { return m_pipeline != nullptr || m_empty; }

    // True plays from where the file stands (from its start after a stop); false stops.
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);
    bool Paused() const { return m_paused; }
    void Pause();
    void Resume();

    // Pictures a second of the open file's video (25 when it has no video or no fixed rate).
    double FrameRate() const { return double(m_rateNum) / double(m_rateDen); }
    qint64 DurationFrames() const;
    qint64 PositionFrames() const;
    qint64 Duration100ns() const;
    qint64 Position100ns() const;
    // Whether the playback has reached the end of the file (its position then equals its duration).
    bool AtEnd() const { return m_atEnd; }

    // A place at or beyond the end ends the file at once.
    void SeekFrame(qint64 frame);
    void SeekTime(qint64 time100ns);

    // Where the picture goes: an element made for each opening (nullptr: discarded at its pace).
    using SinkFactory = std::function<GstElement *()>;
    void SetVideoSinkFactory(SinkFactory factory) { m_videoSink = std::move(factory); }
    // Where the sound goes: "Default" is the system's default output; any other name plays nowhere.
    QString AudioDevice() const { return m_audioDevice; }
    void SetAudioDevice(const QString &name) { m_audioDevice = name; }

    // Raised on the main thread while the position moves on.
    std::function<void(QObject *sender)> OnProgress;

    // The last error the playback reported (a damaged file, a missing decoder), empty when none.
    QString LastError() const { return m_lastError; }

signals:
    void Progress();
    void EndOfFile();

private:
    void poll();
    // Takes the playback's pending messages; true when they report the end of the file.
    bool readBus();
    void seekNs(qint64 ns);
    qint64 nsToFrames(qint64 ns) const;
    qint64 framesToNs(qint64 frames) const;
    qint64 positionNs() const;

    GstElement *m_pipeline = nullptr;
    QString m_fileName;
    QString m_audioDevice = QStringLiteral("Default");
    QString m_lastError;
    SinkFactory m_videoSink;
    bool m_enabled = false;
    bool m_paused = false;
    bool m_atEnd = false;
    bool m_stopped = false;
    bool m_empty = false;     // an AVI without pictures: open, with nothing to play   // stopped after playing: nothing runs until it is enabled again
    qint64 m_durationNs = 0;
    mutable qint64 m_lastNs = 0;
    qint64 m_lastProgressNs = -1;
    int m_rateNum = 25;
    int m_rateDen = 1;
    QTimer m_poll;
};

} // namespace ts::media
