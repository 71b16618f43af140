#pragma once
// One file being written by the logger: a bin hung off the capture's tees
//   picture: queue -> [convert -> encoder] -> avimux -> fdsink (the descriptor we created)
//   sound:   queue ----------------------------^
// The branch owns everything about its file: the descriptor (created new, locked while written),
// the probes that decide which buffers belong to it and make its timestamps start at 0, the repair
// of an encoder's timestamps, the header's date and software chunks, its end-of-stream, and the
// errors of its own elements, which its bin takes before they reach the pipeline. It reports once
// that it is finished: complete, or failed with a reason.
//
// Its life is one state, which also holds its outcome, moved only by Transition (each move is
// traced in the "tsmedia" GStreamer category, GST_DEBUG=tsmedia:5):
//   Built -> Waiting                 joined to the tees (Attach); nothing goes in yet
//   Waiting -> Writing               its first split point is set (Begin)
//   Writing -> Closing               its last split point is set (EndAt) or the end is forced; each
//                                    stream ends when it reaches that point
//   Writing/Closing -> Stalled       the storage stopped taking the file's bytes (its queue is full
//                                    and nothing was written for a while): the file ends at that
//                                    picture and takes no more; what it holds is written when the
//                                    storage answers again
//   Writing/Closing -> Salvaging     the compressor failed: the muxer ends with what it wrote; the
//                                    pictures it did not write wait for the file that takes over
//   Writing/Closing/Stalled -> Finished   the muxer wrote its index and header: complete
//   Salvaging -> Salvaged            the muxer ended with what the compressor delivered (complete
//                                    when that is a picture or more; else the file was removed);
//                                    the pictures it holds still wait for the file that takes over
//   Built/Waiting/Writing/Closing/Stalled/Salvaging -> Failed   not complete: the file could not be
//                                    written, the capture closed under it, or it was taken out
//                                    before it finished
// Being taken out of the capture (Detach) is not a state of the file: it happens once, at any
// state, and is traced as well; the bin then stops and the file is closed on the logger's closer.
#include "capture.h"
#include "serialworker.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ts::media {

// Why a file ended other than by being closed.
enum class FileFailure {
    None,
    Encoder, // the compressor failed; what it had written is finished and complete
    Write,   // the file could not be written (disk full, read-only, I/O error); it is not complete
    Capture, // the capture closed under the file; it is finished and complete
    Stalled, // the storage stopped taking the file's bytes: the file ends at the stall and is
             // finished, complete, once the storage answers again
};

// Why a file could not be started.
enum class StartFailure {
    None,
    NameTaken, // something already has that name (a file, a directory, a link): take another name
    Other,     // the folder cannot be written, no capture, ... (see the error text)
};

// A recording file created new and locked ahead, on any thread (see FileBranch::CreateFile), so
// that the main thread never waits for the file system to create it.
struct CreatedFile {
    int fd = -1; // owned: handed to the branch that writes it
    dev_t dev = 0;
    ino_t ino = 0;
};

// What one finished file holds, as the logger sent it (timestamps of the capture's clock).
struct FileReport {
    QString fileName;
    bool complete = false;
    FileFailure failure = FileFailure::None;
    QString error;              // the reason of a failure
    QString compressor;         // factory used, empty for raw picture
    quint64 videoFrames = 0;    // frames written into this file, taken over ones included
    quint64 audioSamples = 0;
    quint64 takenOver = 0;      // of videoFrames: frames a failed compressor left to this file
    GstClockTime firstVideo = GST_CLOCK_TIME_NONE, lastVideo = GST_CLOCK_TIME_NONE;
    GstClockTime firstAudio = GST_CLOCK_TIME_NONE, audioEnd = GST_CLOCK_TIME_NONE;
    QDateTime firstPicture;     // wall-clock local time of the first picture (in the header)
};

class FileBranch : public Capture::FileWatcher, public std::enable_shared_from_this<FileBranch> {
public:
    enum class State { Built, Waiting, Writing, Closing, Stalled, Salvaging, Finished, Salvaged, Failed };
    // The storage stalls when a stream's queue holds this much and nothing reached the file for
    // kStallQuietNs (the queue itself holds up to 4 s, so the capture never waits for the disk).
    static constexpr GstClockTime kStallQueueNs = 3 * GST_SECOND;
    static constexpr GstClockTime kStallQuietNs = 2 * GST_SECOND;
    // The muxer writes nothing until every stream has data or has ended: a sound device that sends
    // nothing would hold the pictures back. The file's sound ends when it falls this far behind
    // the pictures (the file goes on with its pictures), and a file's end waits at most
    // kSoundEndWaitMs for the sound past its end.
    static constexpr GstClockTime kSoundLagNs = 2 * GST_SECOND;
    static constexpr int kSoundEndWaitMs = 500;
    static const char *StateName(State s);

    // Builds the branch for fileName without joining it to the capture; encoderFactory empty for
    // raw picture. The file is created here, as a new regular file only (never through a link,
    // never over anything), and locked (flock) until it is closed. nullptr with *error (and
    // *failure) set when the file cannot be created or the branch cannot be built. Main thread.
    // A file created ahead (`created`) is used as it is; it is closed (and removed) here when
    // the branch cannot be built.
    static std::shared_ptr<FileBranch> Create(Capture *capture, const QString &fileName,
                                              const QString &encoderFactory, bool withSound, QString *error,
                                              StartFailure *failure = nullptr, CreatedFile created = {});
    // Creates fileName as a new regular file (never through a link, never over anything) and
    // locks it; fd -1 with *error and *failure set when it cannot. Any thread.
    static CreatedFile CreateFile(const QString &fileName, QString *error, StartFailure *failure);
    ~FileBranch() override;

    // Main thread, once: called when the file is finished, complete or failed (queued from the
    // thread that saw the end, or at once when the capture closes under the file).
    // `context` decides whether the call still runs (it is dropped when context is gone).
    void SetFinishedHandler(QObject *context, std::function<void(std::shared_ptr<FileBranch>)> handler);

    // Main thread: joins the capture's tees (Built -> Waiting).
    bool Attach(QString *error);
    // The split points, in the capture's running time: the first buffer of this file, and the
    // first that no longer belongs to it. Called under the capture's timestamp lock.
    void Begin(GstClockTime start);
    void EndAt(GstClockTime end);
    // This file takes over from a file whose compressor failed: the pictures (and sound) that file
    // did not write are written here first. Main thread, before Begin.
    void TakeOver(std::shared_ptr<FileBranch> failed);
    // Main thread: takes the bin out of the capture. The bin is stopped and the file closed (and
    // unlocked) on the closer given (at once here when there is none any more).
    void Detach();
    // Main thread, before Attach: where the file is closed once it is detached.
    void SetCloser(std::weak_ptr<SerialWorker> closer) { m_closer = std::move(closer); }

    QString FileName() const { return m_fileName; }
    QString Encoder() const { return m_encoder; }
    Capture *TargetCapture() const { return m_capture; }
    State CurrentState() const { return m_state.load(); }
    bool Finished() const;
    // Finished with its index written and at least its header; what Report says too.
    bool Complete() const;
    bool Detached() const { return m_detached.load(); }
    // The branch removed its file (it failed before anything reached it).
    bool RemovedFile() const { return m_removedFile.load(); }
    // Whether the compressor failed and frames wait for a file to take them over.
    bool Salvaging() const;
    quint64 Frames() const { return m_frames.load(); }
    quint64 FramesMuxed() const { return m_muxed.load(); }
    FileReport Report() const;

    // Capture::FileWatcher (main thread)
    void ForceEos() override;
    bool Ending() const override
    {
        const State s = m_state.load();
        return m_detached.load() || (s != State::Built && s != State::Waiting && s != State::Writing);
    }
    bool WaitFinished(int ms) override;
    void CaptureClosing() override;
    void SoundRemoved() override;

    // Frames written by every file of one logger (shared counter, for its statistics).
    std::shared_ptr<std::atomic<quint64>> total;
    // Main thread: called once a file that took over has taken everything its failed
    // predecessor held (queued from the streaming thread); the predecessor can be detached.
    std::function<void(std::shared_ptr<FileBranch> predecessor)> onTakenOver;
    // Main thread: called once when the storage stalled under the file (see Stalled); set
    // before Attach. The file is finished later, when the storage answers.
    std::function<void(std::shared_ptr<FileBranch> stalled)> onStalled;

    // --- called from the branch's own probes and bin (streaming threads) ---
    struct Probe;
    GstPadProbeReturn OnTeeBuffer(GstPad *teePad, GstPadProbeInfo *info, MediaKind kind);
    GstPadProbeReturn OnMuxVideo(GstPadProbeInfo *info);
    GstPadProbeReturn OnMuxOutput(GstPadProbeInfo *info);
    void OnElementError(GstObject *src, const QString &message);
    void OnSinkEos();

private:
    FileBranch() = default;
    // Moves the state from one of `from` to `to`; false (and nothing changes) when the state is
    // none of them. Any thread; lock-free.
    bool Transition(std::initializer_list<State> from, State to, const char *why);
    void SendEos(MediaKind kind);
    // Ends the file's sound when it lags the picture at `picture` (capture time) by kSoundLagNs or
    // more, or when `always`; logged once. Any thread that holds no stream lock of the branch.
    void EndSilentSound(GstClockTime picture, bool always, const char *why);
    // Pushes buffer (capture timestamps) into this file's stream of `kind`, rebased to the file.
    GstFlowReturn PushIn(GstPad *teePad, GstBuffer *buf, MediaKind kind);
    // Streaming thread: writes what the failed predecessor holds of `kind` first.
    void TakeLeftovers(GstPad *teePad, MediaKind kind);
    // First failure wins; the file then takes no more buffers.
    void Fail(FileFailure kind, const QString &reason);
    // Wakes the waiters and queues the outcome for the finished handler (after a move into a
    // finished state).
    void MarkFinished();
    // Any thread: runs job on the main thread while the branch's context is still there.
    void PostToMain(std::function<void()> job);
    // Streaming thread: the storage no longer takes this file's bytes (see kStallQueueNs).
    bool StorageStalled(MediaKind kind) const;
    void Stall(const char *why);
    // Main thread: hands the outcome to the finished handler, once.
    void Deliver();
    // After an encoder failure: ends the muxer's streams directly, so that what the encoder
    // delivered is written out with its index.
    void EndPastEncoder();
    void NotePicture(GstClockTime pts);
    // Removes the file by its name when the name still leads to the file this branch created.
    void RemoveOwnFile();

    QString m_fileName;
    QString m_encoder;                // factory, empty for raw picture
    QPointer<Capture> m_capture;      // main thread only
    std::weak_ptr<SerialWorker> m_closer; // main thread only
    // Main thread; its tee pads are set by Attach before the file is armed, and the probes read
    // them only through SendEos, whose first caller alone reads them.
    Capture::Branch m_branch;
    bool m_reported = false;          // main thread only
    QPointer<QObject> m_context;      // set before Attach; read on the main thread only
    std::function<void(std::shared_ptr<FileBranch>)> m_onFinished; // set before Attach; main thread
    // Created and locked by Create; unlocked when the muxer finished; closed by the teardown.
    // Guarded by m_mutex once the branch is attached.
    int m_fd = -1;
    dev_t m_dev = 0;                  // the file's identity, to remove only our own file
    ino_t m_ino = 0;

    // Built before Attach and never changed afterwards, so the streaming threads read them freely.
    GstElement *m_bin = nullptr;      // owned reference
    GstElement *m_mux = nullptr;
    GstElement *m_sink = nullptr;
    GstElement *m_videoQueue = nullptr;
    GstElement *m_audioQueue = nullptr;
    GstElement *m_convert = nullptr;  // only with an encoder
    GstElement *m_encoderElement = nullptr;
    GstPad *m_videoIn = nullptr;      // ghost sink pads of the bin (owned references)
    GstPad *m_audioIn = nullptr;
    GstPad *m_muxVideo = nullptr;     // the muxer's request pads (owned references)
    GstPad *m_muxAudio = nullptr;

    // The one state (any thread; see the table above), and whether the bin was taken out.
    std::atomic<State> m_state{State::Built};
    std::atomic<bool> m_detached{false};
    // Monotonic time (g_get_monotonic_time, us) when bytes last reached the file, or it began.
    std::atomic<gint64> m_lastOutputUs{0};
    // Split points, read by the probes: set once each, before or while the state says so.
    std::atomic<GstClockTime> m_start{0};
    std::atomic<GstClockTime> m_end{GST_CLOCK_TIME_NONE};
    // Streams that ended (bit per MediaKind): the first end of each stream wins.
    std::atomic<unsigned> m_ended{0};
    // The picture stream ended before its format reached the file: no reader can open it.
    std::atomic<bool> m_noPictureFormat{false};
    // The muxer's output thread: the next buffer is a header (a segment to offset 0 came first).
    bool m_headerNext = false;

    // Pictures inside the encoder (given to it, not yet muxed), and once it failed also those that
    // came after, and the sound that came after the sound's end: what a file taking over writes.
    // Capture timestamps. Guarded by m_heldLock (the tee threads and the muxer's video input).
    std::mutex m_heldLock;
    std::deque<GstBuffer *> m_heldVideo, m_heldAudio; // owned references
    // The file that this one takes over from; set before Begin; the tee threads take its
    // leftovers once (guarded by m_heldLock of this branch).
    std::shared_ptr<FileBranch> m_predecessor;
    unsigned m_takenKinds = 0;        // guarded by m_heldLock
    // Timestamp base of this file: its first split point, or for a file that takes over the oldest
    // buffer taken over (set under m_heldLock before the first buffer goes in; read by the probes).
    std::atomic<GstClockTime> m_base{GST_CLOCK_TIME_NONE};

    // What failed and why, beside a state that says so (Failed, Stalled, Salvag*); guarded by
    // m_mutex, set under it together with the move (any thread). m_cv wakes WaitFinished.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    FileFailure m_failure = FileFailure::None;
    QString m_error;

    // What went in: written by the streaming threads, read once the file is finished.
    std::atomic<quint64> m_frames{0}, m_samples{0}, m_takenOver{0};
    std::atomic<quint64> m_muxed{0}; // frames that reached the muxer
    std::atomic<GstClockTime> m_lastMuxed{GST_CLOCK_TIME_NONE}; // with an encoder: the last one's time
    std::atomic<GstClockTime> m_firstVideo{GST_CLOCK_TIME_NONE}, m_lastVideo{GST_CLOCK_TIME_NONE};
    std::atomic<GstClockTime> m_firstAudio{GST_CLOCK_TIME_NONE}, m_audioEnd{GST_CLOCK_TIME_NONE};
    std::atomic<qint64> m_firstPictureMs{-1}; // wall clock (ms since the epoch) of the first picture
    std::atomic<bool> m_removedFile{false};
};

} // namespace ts::media
