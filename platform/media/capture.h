#pragma once
// The live capture component: one GStreamer pipeline per capture.
//   picture: source -> convert -> scale + caps (the resizer) -> tee
//   sound:   source -> convert -> resample -> caps -> tee
// Branches off the tees are the connections of its output pins (preview, sound monitor, logger).
#include "devices.h"
#include "pins.h"
#include "tvtuner.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ts::media {

class VideoResize;

class Capture : public QObject {
    Q_OBJECT
public:
    explicit Capture(QObject *parent = nullptr);
    ~Capture() override;

    // Device names. The video name reads "None" when the name given is empty, "None", names no
    // installed device, or the device refused to open.
    QString VideoDeviceName() const { return m_videoName; }
    void SetVideoDeviceName(const QString &name);
    QString AudioDeviceName() const { return m_audioName; }
    void SetAudioDeviceName(const QString &name);

    // Builds the graph for the devices without running it. False when there is no video device
    // or it cannot be opened; the video device name then reads "None".
    bool Open();
    void Close();
    bool IsOpen() const { return m_pipeline != nullptr; }
    bool HasAudio() const { return m_audioTee != nullptr; }

    // The device's own frame size (0 x 0 when the graph is not open).
    int FrameWidth() const { return m_frameWidth; }
    int FrameHeight() const { return m_frameHeight; }
    // The frame size that leaves the resizer (what the branches receive).
    int OutputWidth() const;
    int OutputHeight() const;

    // Runs (true) or stops (false) the capture. Stopping lets every file still being written end
    // first, and then stops the graph on a thread of its own, so the caller never waits: the
    // capture runs (IsRunning) until it has stopped, and Stopped is emitted then. Enabling it
    // again before that keeps it running.
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);
    bool IsRunning() const { return m_running; }
    // Ends a stop still under way, waiting for it (the files are ended if they have not ended).
    void WaitStopped();

    SourcePin OutputPin{this, MediaKind::Video};
    SourcePin AudioOutputPin{this, MediaKind::Audio};

    // The device's tuner and inputs (V4L2 devices only; synthetic devices have neither). They
    // work while the graph is open.
    ts::tuner::TVTuner TVTuner;
    ts::tuner::SourceList VideoSources{ts::tuner::SourceList::Kind::Video};
    ts::tuner::SourceList AudioSources{ts::tuner::SourceList::Kind::Audio};

    // Frames that entered the video tee since the graph was opened.
    quint64 FramesProduced() const { return m_framesProduced.load(); }
    QString LastError() const { return m_lastError; }
    // While the capture closes because its device failed: that failure; empty otherwise.
    QString StopReason() const { return m_stopReason; }
    // The pipeline, for diagnostics (nullptr while closed).
    GstElement *Pipeline() const { return m_pipeline; }
    // The V4L2 node of the video device, empty for synthetic devices.
    QString VideoNodePath() const { return m_videoRef.nodePath; }

    // --- used by the components joined to this capture ---

    // Re-reads the connections below the output pins and adds or removes preview and monitor
    // branches to match. Never stops the capture.
    void SyncBranches();

    // A branch that a component (the logger) attaches with both of its inputs.
    struct Branch {
        GstElement *bin = nullptr;
        GstPad *videoTeePad = nullptr;
        GstPad *audioTeePad = nullptr;
    };
    // Called for each tee pad after it is requested and before it is linked.
    using PadHook = std::function<void(GstPad *teePad, MediaKind kind)>;
    // The format of the sound the capture carries, fixed before any sound flows (a new reference).
    static GstCaps *SoundFormat();
    // Adds bin to the pipeline and links the tees to its ghost pads "video" and "audio" (when the
    // bin has them and the capture carries that stream). checkCaps false links without asking
    // both sides for their caps, for a bin made to take the capture's output: that question
    // walks every other branch's caps on the calling thread.
    bool AttachBranch(GstElement *bin, const PadHook &hook, Branch &out, bool checkCaps = true);
    // Unlinks and releases the tee pads and removes the bin. Never stops the capture.
    void DetachBranch(Branch &b);
    // The same without changing the bin's state: the caller stops it (on a thread of its own).
    void TakeOutBranch(Branch &b);

    // A split point in running time: later than every buffer that has already entered a tee.
    // Buffers with timestamps at or past it have not been pushed to any branch yet. publish runs
    // under the same lock that records each buffer before the tee pushes it, so every buffer is
    // judged against either no split point or this one, never half and half.
    GstClockTime NextSplitPoint(const std::function<void(GstClockTime)> &publish);

    // Files being written register here so that stopping the capture can finish them first.
    // Main thread only.
    struct FileWatcher {
        virtual ~FileWatcher() = default;
        virtual void ForceEos() = 0;        // end the file now
        virtual bool Ending() const = 0;    // its end is set: it ends by itself
        virtual bool WaitFinished(int ms) = 0;
        virtual void CaptureClosing() = 0;  // the capture stops; take the branch out now
        virtual void SoundRemoved() = 0;    // the sound leaves the capture: end the file's sound
    };
    void AddFileWatcher(FileWatcher *w);
    void RemoveFileWatcher(FileWatcher *w);
    // Unlinks and releases a branch's sound tee pad (the branch's picture goes on).
    void ReleaseSoundPad(Branch &b);

    // A sound device is named but its part of the graph is missing (it failed, did not open, or
    // is not connected): the picture runs without sound.
    bool SoundMissing() const;
    QString SoundError() const { return m_soundError; }
    // Builds the sound part again while the graph is open (running or not). True when it runs.
    bool RestoreSound();
    // Sound buffers that have entered the sound's tee so far: a restored device's sound flows
    // once this grows (a file begun before that would carry a sound stream without sound).
    quint64 SoundBuffers() const { return m_soundBuffers.load(); }
    // The restored sound flows: its failure is over (logged once).
    void SoundFlows();
    // The sound part is taken out again as failed (a device that opened but sends nothing); the
    // picture goes on. Logged once per reason.
    void DropSound(const QString &reason);

signals:
    // The picture's device failed: the files were finished and the capture is closed.
    void Error(const QString &message);
    // The sound device failed: the files go on with the picture alone.
    void SoundLost(const QString &message);
    void SoundRestored();
    void Started();
    void Stopped();

private:
    static void ReleaseTeePad(GstPad *&teePad);
    struct BusContext;
    static GstBusSyncReply BusSync(GstBus *bus, GstMessage *msg, gpointer context);
    static GstPadProbeReturn VideoTeeInProbe(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    static GstPadProbeReturn AudioTeeInProbe(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    void HandleSourceError(const QString &message);
    void HandleSoundError(const QString &message);
    bool BuildSound();
    void RemoveSound();
    // A sound device is named (not empty, not "None", not the video device's own sound).
    bool SoundNamed() const;
    void UpdateCaps();
    GstCaps *VideoCaps() const;
    void RemoveAllBranches();
    void Stop(bool drain);
    void ContinueStop();
    void StopDeadline();
    void FinishStop();
    // The graph changes only once a stop running on m_stopper is over.
    void FinishStopping()
    {
        if (m_stopPhase == StopPhase::Stopping)
            FinishStop();
    }
    VideoResize *Resizer() const;

    // All fields below belong to the main thread unless their note says otherwise. The bus
    // handler and the probes never read them: they classify a message by the names of the
    // pipeline's children and hand it over with the pipeline's generation.
    QString m_videoName = QString::fromLatin1(kNoDevice);
    QString m_audioName;
    DeviceRef m_videoRef, m_audioRef;
    GstElement *m_pipeline = nullptr;
    GstElement *m_videoSrc = nullptr;
    GstElement *m_capsFilter = nullptr;
    GstElement *m_videoTee = nullptr;
    GstElement *m_audioTee = nullptr;
    std::vector<GstElement *> m_soundChain; // the sound's elements, source first
    quint64 m_generation = 0; // counts the pipelines built; queued handlers compare it
    int m_frameWidth = 0, m_frameHeight = 0;
    bool m_enabled = false;
    bool m_running = false;
    bool m_destroying = false;
    QString m_lastError;
    QString m_stopReason;
    QString m_soundError;
    QString m_soundErrorLogged; // the sound's failure last logged; one log line per failure

    // Preview and monitor branches currently in the pipeline, by the sink pin they serve.
    std::map<SinkPin *, Branch> m_branches;
    std::unique_ptr<ts::tuner::V4l2Device> m_v4l2;

    // The newest timestamps that entered the tees: streaming threads; guarded by m_tsMutex.
    std::mutex m_tsMutex;
    GstClockTime m_lastVideoTs = GST_CLOCK_TIME_NONE;
    GstClockTime m_lastAudioTs = GST_CLOCK_TIME_NONE;
    std::atomic<quint64> m_framesProduced{0}; // streaming thread writes, any thread reads
    std::atomic<quint64> m_soundBuffers{0};   // streaming thread writes, any thread reads

    std::vector<FileWatcher *> m_watchers;

    // A stop under way: first waiting for the files to end (the graph runs on), then the graph
    // goes to READY on m_stopper, which the main thread joins in FinishStop.
    enum class StopPhase { None, WaitingForFiles, Stopping };
    StopPhase m_stopPhase = StopPhase::None;
    bool m_endForced = false; // the files' end was forced at the first deadline
    QTimer *m_stopTimer = nullptr;
    std::thread m_stopper;
};

} // namespace ts::media
