#pragma once
// A media file player on GStreamer (playbin): open and close a file, play, pause, stop, seek to
// a frame or a time, and tell positions and durations in frames and in 100-ns units. All calls
// and signals belong to the main thread; decoding runs on GStreamer's threads, and opening never
// blocks the caller: Opened() or OpenFailed() follows. A file prepared ahead (Prepare) opens at
// once when it is the next one opened, which lets a chain of files play without a visible gap.
// The caller's thread never touches the file: its type, its header and the pipeline's start (which
// opens it) run on a thread of each opening's own, so that a file on slow or stuck storage holds up
// nothing but its own opening (bounded by OpenTimeout); a pipeline let go is brought down on a
// thread of its own too. Those threads are named and owned by the player's layer (see
// WaitForPlayerThreads). Every playback runs on the system's monotonic clock.
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

typedef struct _GstElement GstElement;

namespace ts::media {

// Joins the threads of openings and of pipelines let go whose work is done within `limit`; false
// when some are still held by storage that does not answer (they end with the process). For the
// program's exit, once its players are gone.
bool WaitForPlayerThreads(std::chrono::milliseconds limit);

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

    // Starts opening FileName (paused at its start) and returns at once. Opened() follows when the
    // file is ready, OpenFailed() with the reason when it cannot be played (also when no picture
    // is ready within OpenTimeout). Enabling and seeking before that take effect once it is open.
    void Open();
    // Tears the playback down; positions and durations read 0 afterwards.
    void Close();
    bool IsOpen() const;
    bool IsOpening() const;
    int OpenTimeout() const { return m_openTimeoutMs; }
    void SetOpenTimeout(int ms) { m_openTimeoutMs = ms; }

    // Opens path in the background, ready to start; the next Open() of that very name takes it
    // over instead of opening anew. Preparing another name (or an empty one) drops the previous.
    // While the current file plays on to its end, the prepared one starts by itself as the current
    // one's last picture ends, so that its first picture follows without a gap whatever the main
    // thread is busy with; the Open() that takes it over then finds it playing (Enabled). A stop,
    // a pause, a seek or a Close before the current file has ended holds it back.
    void Prepare(const QString &path);
    QString PreparedFileName() const;

    // True plays from where the file stands (from its start after a stop); false stops.
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);
    bool Paused() const { return m_paused; }
    void Pause();
    void Resume();

    // Pictures a second of the open file's video (25 when it has no video or no fixed rate).
    double FrameRate() const;
    // Whether the open file has a picture stream (false while nothing is open).
    bool HasVideo() const;
    qint64 DurationFrames() const;
    qint64 PositionFrames() const;
    qint64 Duration100ns() const;
    qint64 Position100ns() const;
    // Whether the playback has reached the end of the file (its position then equals its duration).
    // A file with nothing to play stands at its end as soon as it is open.
    bool AtEnd() const;

    // A place at or beyond the end ends the file at once.
    void SeekFrame(qint64 frame);
    void SeekTime(qint64 time100ns);

    // Where the picture goes: an element made for each opening (nullptr: discarded at its pace).
    using SinkFactory = std::function<GstElement *()>;
    void SetVideoSinkFactory(SinkFactory factory) { m_videoSink = std::move(factory); }
    // Whether a file without a picture stream fails to open ("no picture stream") instead of
    // opening as sound only; a file with nothing to play at all still opens. Off by default.
    bool PicturesRequired() const { return m_picturesRequired; }
    void SetPicturesRequired(bool on) { m_picturesRequired = on; }
    // Where the sound goes: "Default" is the system's default output; any other name plays nowhere.
    QString AudioDevice() const { return m_audioDevice; }
    void SetAudioDevice(const QString &name) { m_audioDevice = name; }

    // The last error the playback reported (a damaged file, a missing decoder), empty when none.
    QString LastError() const { return m_lastError; }

    // Why the last opening failed.
    enum class Failure {
        None,
        Missing,        // no such file
        NotRegular,     // a folder, FIFO, device: never opened
        Unreadable,     // the user may not read it
        Damaged,        // the demuxer refuses it
        NoPictures,     // no picture stream (with PicturesRequired)
        TimedOut,       // no picture within OpenTimeout (storage that does not answer)
    };
    Failure LastFailure() const { return m_lastFailure; }

    struct Playback; // one opened (or opening) file: its pipeline and what is known of it
    struct BusLink;  // what a pipeline's bus handler shares with the player

    // A playback's one state. It moves only through Transition(), which traces each move
    // (QT_LOGGING_RULES="ts.media.player.debug=true") and allows exactly the moves of kMoves.
    enum class State {
        Reading,      // its opening thread checks the file and reads its header
        Prerolling,   // the pipeline is starting: open once its first picture reaches the sinks
        Ready,        // open, held where it stands (not started yet)
        Following,    // opened ahead: set to start by itself as the current file's last picture ends
        Playing,
        Paused,
        Ended,        // at its end (or holding nothing): nothing runs in it; its end is told once
        Stopped,      // stopped: it plays from its start when started again
        Failed,       // cannot be played; its pipeline is let go
    };
    static const char *StateName(State s);
    struct Move {
        State from;
        State to;
    };
    static constexpr Move kMoves[] = {
        {State::Reading, State::Prerolling},
        {State::Reading, State::Ended},        // a recording closed before its first picture
        {State::Reading, State::Failed},       // missing, not a file, unreadable, no answer
        {State::Prerolling, State::Ready},
        {State::Prerolling, State::Ended},     // prerolled with nothing to play
        {State::Prerolling, State::Failed},    // refused by the demuxer, no picture stream, no picture in time
        {State::Ready, State::Playing},
        {State::Ready, State::Paused},
        {State::Ready, State::Following},      // the current file's last picture has gone to the screen
        {State::Ready, State::Ended},          // sought to its end
        {State::Ready, State::Stopped},
        {State::Following, State::Playing},    // taken over by Open()
        {State::Following, State::Ended},      // it ended before it was asked for
        {State::Playing, State::Paused},
        {State::Playing, State::Ended},        // its end, an error that breaks it off, a seek to its end
        {State::Playing, State::Stopped},
        {State::Paused, State::Playing},
        {State::Paused, State::Ended},
        {State::Paused, State::Stopped},
        {State::Ended, State::Playing},        // sought back while playing
        {State::Ended, State::Paused},         // sought back while paused
        {State::Ended, State::Ready},          // sought back while not enabled
        {State::Ended, State::Stopped},
        {State::Stopped, State::Playing},      // started again, from its start
        {State::Stopped, State::Ended},        // sought to its end
    };

signals:
    void Opened();
    // Logged once here, with the reason; LastFailure() tells its kind.
    void OpenFailed(const QString &reason);
    // Raised while the position moves on.
    void Progress();
    void EndOfFile();

private slots:
    void OnBusPending(quint64 generation);
    // The current file's last picture has entered the picture sink and ends at endsNs on the
    // playbacks' clock: a prepared file is set to start then.
    void PicturesEnding(quint64 generation, qint64 endsNs);
    // What the opening thread found, back on the main thread.
    void OpenStepDone(quint64 generation, int failure, const QString &detail, bool empty, int stateReturn);

private:
    // Moves pb to `to` when kMoves allows it; false, and nothing moves, otherwise (a stop of a file
    // already stopped, a seek to the end of one at its end). Both are traced.
    bool Transition(Playback &pb, State to, const char *why);
    // The state a playback that runs on takes: playing, paused or held, as the player is set.
    State RunState() const;
    std::unique_ptr<Playback> StartPlayback(const QString &path);
    void DropPlayback(std::unique_ptr<Playback> pb);
    void CloseCurrent();
    // Calls off a prepared file's start by itself while the current one has not ended.
    void HoldBackNext();
    // Takes the pipeline's pending messages and acts on them; reportEnd false drops a reported end
    // (a seek follows). May emit, after which pb is not touched.
    void ReadBus(Playback &pb, bool reportEnd = true);
    // Tells the current playback's end once (it is ready and playing). May emit.
    void ReportEnd(Playback &pb);
    // Its first picture has reached the sinks (ended: so has its end): Ready, Ended or Failed.
    void Prerolled(Playback &pb, bool ended = false);
    void FinishOpen();
    void FailOpen(Playback &pb, const QString &reason, Failure kind = Failure::Damaged);
    Playback *Find(quint64 generation) const;
    void PollProgress();
    void SeekNs(qint64 ns);
    qint64 NsToFrames(qint64 ns) const;
    qint64 FramesToNs(qint64 frames) const;
    qint64 PositionNs() const;

    std::unique_ptr<Playback> m_current;    // main thread only
    std::unique_ptr<Playback> m_prepared;   // main thread only
    std::shared_ptr<BusLink> m_link;        // shared with the bus handlers; guarded by its own lock
    QString m_fileName;
    QString m_audioDevice = QStringLiteral("Default");
    QString m_lastError;
    Failure m_lastFailure = Failure::None;
    SinkFactory m_videoSink;
    int m_openTimeoutMs = 10000;
    quint64 m_nextGeneration = 1;
    bool m_enabled = false;
    bool m_picturesRequired = false;
    bool m_paused = false;
    qint64 m_pendingSeekNs = -1;   // a seek asked for while the file was still opening
    mutable qint64 m_lastNs = 0;
    qint64 m_lastProgressNs = -1;
    QTimer m_poll;
    QTimer m_openTimer;
};

} // namespace ts::media
