#pragma once
// One file being written by the logger: a bin hung off the capture's tees
//   picture: queue -> [convert -> encoder] -> avimux -> filesink
//   sound:   queue ----------------------------^
// The branch owns everything about its file: the probes that decide which buffers belong to it
// and make its timestamps start at 0, the repair of an encoder's timestamps, its end-of-stream,
// and the errors of its own elements, which its bin takes before they reach the pipeline. It
// reports once that it is finished: complete, or failed with a reason.
#include "capture.h"

#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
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
};

// What one finished file holds, as the logger sent it (timestamps of the capture's clock).
struct FileReport {
    QString fileName;
    bool complete = false;
    FileFailure failure = FileFailure::None;
    QString error;              // the reason of a failure
    QString compressor;         // factory used, empty for raw picture
    quint64 videoFrames = 0;
    quint64 audioSamples = 0;
    GstClockTime firstVideo = GST_CLOCK_TIME_NONE, lastVideo = GST_CLOCK_TIME_NONE;
    GstClockTime firstAudio = GST_CLOCK_TIME_NONE, audioEnd = GST_CLOCK_TIME_NONE;
};

class FileBranch : public Capture::FileWatcher, public std::enable_shared_from_this<FileBranch> {
public:
    // Builds the branch for fileName without joining it to the capture; encoderFactory empty for
    // raw picture. The file is created here (never truncated: the name must be new or empty).
    // nullptr with *error set when the file cannot be created or the branch cannot be built.
    static std::shared_ptr<FileBranch> Create(Capture *capture, const QString &fileName,
                                              const QString &encoderFactory, bool withSound, QString *error);
    ~FileBranch() override;

    // Main thread, once: called when the file is finished, complete or failed (queued from the
    // thread that saw the end, or at once when the capture closes under the file).
    // `context` decides whether the call still runs (it is dropped when context is gone).
    void SetFinishedHandler(QObject *context, std::function<void(std::shared_ptr<FileBranch>)> handler);

    // Joins the capture's tees. The file takes the buffers from the split point set by Begin on.
    bool Attach(QString *error);
    // The split points, in the capture's running time: the first buffer of this file, and the
    // first that no longer belongs to it. Set under the capture's timestamp lock.
    void Begin(GstClockTime start);
    void EndAt(GstClockTime end);
    // Takes the bin out of the capture. Main thread; the branch's threads have stopped after it.
    void Detach();

    QString FileName() const { return m_fileName; }
    QString Encoder() const { return m_encoder; }
    Capture *TargetCapture() const { return m_capture; }
    bool Finished() const;
    bool Detached() const { return m_detached; }
    // The branch removed its file when it was taken out (it failed before anything reached it).
    bool RemovedFile() const { return m_removedFile; }
    quint64 Frames() const { return m_frames.load(); }
    quint64 FramesMuxed() const { return m_muxed.load(); }
    FileReport Report() const;

    // Capture::FileWatcher
    void ForceEos() override;
    bool WaitFinished(int ms) override;
    void CaptureClosing() override;
    void SoundRemoved() override;

    // Frames written by every file of one logger (shared counter, for its statistics).
    std::shared_ptr<std::atomic<quint64>> total;

    // --- called from the branch's own probes and bin (streaming threads) ---
    struct Probe;
    GstPadProbeReturn OnTeeBuffer(GstPad *teePad, GstPadProbeInfo *info, MediaKind kind);
    void OnElementError(GstObject *src, const QString &message);
    void OnSinkEos();

private:
    FileBranch() = default;
    void SendEos(MediaKind kind);
    // First failure wins; the file then takes no more buffers.
    void Fail(FileFailure kind, const QString &reason);
    void MarkFinished(bool complete);
    // Main thread: hands the outcome to the finished handler, once.
    void Deliver();
    // After an encoder failure: ends the muxer's streams directly, so that what the encoder
    // delivered is written out with its index.
    void EndPastEncoder();

    QString m_fileName;
    QString m_encoder;                // factory, empty for raw picture
    QPointer<Capture> m_capture;      // main thread only
    // Main thread; its tee pads are set by Attach before the file is armed, and the probes read
    // them only through SendEos, whose first caller alone reads them.
    Capture::Branch m_branch;
    bool m_detached = false;          // main thread only
    bool m_createdFile = false;       // main thread only
    bool m_removedFile = false;       // main thread only
    bool m_reported = false;          // main thread only
    QPointer<QObject> m_context;      // set before Attach; read-only afterwards
    std::function<void(std::shared_ptr<FileBranch>)> m_onFinished; // set before Attach; main thread

    // Built before Attach and never changed afterwards, so the streaming threads read them freely.
    GstElement *m_bin = nullptr;      // owned reference
    GstElement *m_mux = nullptr;
    GstElement *m_sink = nullptr;
    GstElement *m_videoQueue = nullptr;
    GstElement *m_convert = nullptr;  // only with an encoder
    GstElement *m_encoderElement = nullptr;
    GstPad *m_videoIn = nullptr;      // ghost sink pads of the bin (owned references)
    GstPad *m_audioIn = nullptr;
    GstPad *m_muxVideo = nullptr;     // the muxer's request pads (owned references)
    GstPad *m_muxAudio = nullptr;

    // Split points and stream state: written once or flipped atomically, read by the probes.
    std::atomic<bool> m_armed{false};
    std::atomic<GstClockTime> m_start{0};
    std::atomic<GstClockTime> m_end{GST_CLOCK_TIME_NONE};
    std::atomic<bool> m_videoEos{false}, m_audioEos{false};
    std::atomic<bool> m_dead{false}; // failed: no more buffers go in
    std::atomic<bool> m_discard{false}; // failed before any picture reached the file

    // Outcome; guarded by m_mutex (any thread).
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_finished = false;
    bool m_complete = false;
    FileFailure m_failure = FileFailure::None;
    QString m_error;

    // What went in: written by the streaming threads, read once the file is finished.
    std::atomic<quint64> m_frames{0}, m_samples{0};
    std::atomic<quint64> m_muxed{0}; // frames that reached the muxer
    std::atomic<GstClockTime> m_firstVideo{GST_CLOCK_TIME_NONE}, m_lastVideo{GST_CLOCK_TIME_NONE};
    std::atomic<GstClockTime> m_firstAudio{GST_CLOCK_TIME_NONE}, m_audioEnd{GST_CLOCK_TIME_NONE};
};

} // namespace ts::media
