#pragma once
// The recording session: the capture, the logger, the files' names, their backup copies and the
// retries after a failure. The main window drives it from its handlers (start, rotation, stop)
// and shows what it reports. While the operator wants to record, the session keeps recording on
// its own: a device that fails is opened again, a folder that could not be written is written
// again as soon as it can be, each time into a new file; nothing already written is lost.
// It follows each file it writes wherever it lies: a recording folder removed, moved away,
// replaced or unmounted under it is noticed within the retry period, and the recording goes on
// in the folder as it now stands.
// No file-system call of the session waits on the main thread for long: the folder is looked at
// on its look thread (m_look), each new file is created on the opener thread (m_opener, waited
// for kCreateWaitMs at most) and each finished file is named on the naming thread (m_naming);
// a folder whose storage does not answer is shown as such and touched no more until it answers.
// The three threads belong to the session and are joined when it goes.
#include "capture.h"
#include "folderlook.h"
#include "logging.h"
#include "recovery.h"
#include "segments.h"
#include "videologger.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <sys/types.h>
#include <vector>

class RecordingSession : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,        // not recording
        Recording,   // the picture is being written
        Interrupted, // the operator wants to record but nothing is written; retrying
    };
    // How often an interrupted recording tries again.
    static constexpr int kDefaultRetryMs = 5000;
    // Looks at the file being written (one a second at most) that a sound device opened again may
    // take to send its first sound; then it is taken out and tried again at the next retry.
    static constexpr int kSoundWaits = 10;
    // Free space a folder that filled up needs before it is written again.
    static constexpr qint64 kMinFreeBytes = 1024 * 1024;

    // picture: the source pin the logger's picture comes from (the resizer's output).
    RecordingSession(ts::media::Capture *capture, ts::media::SourcePin *picture, ts::media::VideoLogger *logger,
                     QObject *parent = nullptr);
    ~RecordingSession() override;

    void SetFolders(const QString &recording, const QString &backup);
    // The device names to open again after the capture lost its device.
    void SetDevices(const QString &video, const QString &audio);
    void SetRetryInterval(int ms);
    int RetryInterval() const { return m_retry.interval(); }

    // Runs the capture (and with it the preview and the sound monitor); a capture that closed
    // after a failure is opened again first. False when there is no video device.
    bool StartCapture();
    // Recording begins: the first file is named after `startsAt` (the next free name). From here
    // until End the session records whatever happens; a file that cannot begin is retried.
    void Begin(const QString &startsAt);
    // Rotation: the file being written ends at `endsAt` and the next one begins at `startsAt`.
    void Rotate(const QString &endsAt, const QString &startsAt);
    // Stop: the file ends at `endsAt`, the capture stops, and finished files take their names.
    void End(const QString &endsAt);
    // Waits until every finished file has its finished name and its backup copy.
    void WaitForFiles();
    // The backup copier (one thread, one file after the other; failed copies are retried).
    BackupCopier *Copies() const { return m_copies.get(); }

    State CurrentState() const { return m_state; }
    bool Wanted() const { return m_wanted; }
    // Why nothing is written (Interrupted), in a few words.
    QString Reason() const { return m_reason; }
    // The reason while the recording folder's storage does not answer (a frozen disk, a hung
    // share): the file being written then ends at the stall, and the next begins when the
    // storage answers again.
    static QString NoAnswerReason() { return QStringLiteral("the recording folder does not answer"); }
    // Whether the recording folder's storage does not answer now.
    bool FolderNotAnswering() const { return !m_stalled.isEmpty() || m_look.NotAnswering(); }
    // What is wrong while the picture is still written, each in a few words: the recording
    // folder cannot take the next file, the folder now lies on another file system than when
    // the recording began, the recording is raw although a compressor is configured. Each is
    // logged once when it begins and once when it ends.
    QStringList Warnings() const;
    // The sound device is named but not recorded (the picture goes on); with its reason.
    bool SoundMissing() const;
    QString SoundReason() const;
    QString CurrentFile() const { return m_current; }
    // A finished file that could not take its finished name, or a backup copy that failed; the
    // text names the file and the reason. Cleared by the next rename that succeeds, or once no
    // backup copy is missing.
    enum class FileProblem { None, Rename, Backup };
    FileProblem LastFileProblem() const { return m_fileProblem; }
    QString FileProblemText() const { return m_fileProblemText; }
    // Names of the files being written or closing; the retention sweep leaves them alone.
    QStringList FilesInUse() const;

    // Whether a file can be created in folder, an absolute path (a relative one would depend on
    // where the program was started); otherwise *why says why, in a few words.
    static bool FolderWritable(const QString &folder, QString *why = nullptr);
    // FolderWritable on the opener thread, waited for kCreateWaitMs at most: a folder that does
    // not answer by then cannot be written either (*why says so).
    bool FolderAnswersWritable(const QString &folder, QString *why = nullptr);
    // Free bytes of the folder's file system for this process (root may use the reserve); -1
    // when unknown.
    static qint64 FreeBytes(const QString &folder);

signals:
    // State, reason or sound changed.
    void StateChanged();
    // A file began outside the window's start and rotation (after a recovery, or a compressor
    // that failed); its start part is `startsAt`.
    void FileBegun(const QString &startsAt);
    // The capture was opened again after its device failed; its tuner may need its settings.
    void CaptureReopened();

private:
    // A file this session began, followed wherever it lies (see session.cpp).
    class Tracked;
    struct Pending {
        QString startsAt, endsAt;
        std::shared_ptr<const Tracked> where; // null when the file could not be followed
        bool faultReported = false;           // a fault put it out of reach and was logged
    };
    enum Notice { FolderNotice, FileSystemNotice, RawNotice, kNotices };
    // needRoom: the folder must have kMinFreeBytes free (after it filled up).
    bool BeginFile(const QString &startsAt, bool raw, bool needRoom = false);
    // The file being written ends now and the next begins now; false (the file goes on) when
    // the next cannot begin.
    bool BeginNextFile();
    // Checks that the file being written is still reachable in the recording folder and that
    // the folder can take the next file; acts on what it finds.
    void Watch();
    struct Look;
    void OnLook(const Look &look);
    // text: as the status line shows it; detail: as the log says it (text and the folder when empty).
    void SetNotice(Notice notice, const QString &text, const QString &detail = {});
    void UpdateRawNotice();
    void Retry();
    // Once the sound that came back flows, the next file begins and carries it.
    void BeginFileWithSound();
    void OnFileFinished(const QString &path, bool complete);
    // Where a finished file lies and the name it took, as the naming thread found them.
    struct Named {
        QString at;       // where the file lies; empty when no path leads to it any more
        QString finished; // its finished name; empty when it could not take it (or is not complete)
        QString hiddenIn; // where a file out of sight (mounted over, unmounted) lies, as the log says it
    };
    void OnNamed(const QString &path, bool complete, const Pending &p, const Named &named);
    void OnWritingStopped(const QString &reason, ts::media::FileFailure failure);
    void OnCaptureError(const QString &message);
    void OnSoundChanged();
    void OnCopyDone(const QString &target, const QString &why, int missing);
    void SetFileProblem(FileProblem kind, const QString &text);
    // generic: the reason only says that the capture stopped; a more precise one (the device's)
    // replaces it. The interruption is logged once, when the reports of one fault are in.
    void Interrupt(const QString &reason, bool generic = false);
    void ReportInterruption();
    void UpdateState();
    void ConnectLogger();
    void DisconnectLogger();
    // Files that failed while being written keep what they hold; once the folder can be written
    // again they are made whole and named in the background, as after a power cut.
    void RepairBroken();

    // Main thread only.
    ts::media::Capture *m_capture;
    ts::media::SourcePin *m_picture;
    ts::media::VideoLogger *m_logger;
    QString m_folder, m_backup;
    QString m_video, m_audio;
    bool m_wanted = false;
    State m_state = State::Idle;
    QString m_reason;
    bool m_reasonGeneric = false;
    bool m_interruptionLogged = false;
    QString m_current;              // path of the file being written
    QString m_notices[kNotices];
    QString m_noticeLogs[kNotices];  // what the log said when each began
    QString m_encoderFailure;       // why the compressor failed in this period; empty when it did not
    bool m_nextDue = false;         // a rotation could not begin the next file: it begins when it can
    // The sound device came back: the next file begins once its sound flows (this many buffers
    // had passed before); a file begun earlier would carry a sound stream without sound.
    bool m_soundDue = false;
    quint64 m_soundBuffersAtRestore = 0;
    int m_soundWaits = 0;            // looks since the restore that found no sound yet
    dev_t m_recordingDevice = 0;    // file system of the recording folder when the recording began
    dev_t m_folderDevice = 0;       // identity of the folder that holds the file being written
    ino_t m_folderInode = 0;
    QTimer m_watch;
    // The folder is looked at on a thread of its own (see Watch); a look that does not answer
    // means that the storage does not answer.
    FolderLook m_look;
    // The file that ended at a stall of the storage, until it is finished (the storage answered).
    QString m_stalled;
    // When nothing began to be written any more (the interruption's start), for the seconds lost.
    std::chrono::steady_clock::time_point m_interruptedSince;
    bool m_interruptedSinceSet = false;
    QHash<QString, Pending> m_files; // files written or closing, by path
    QTimer m_retry;
    FileProblem m_fileProblem = FileProblem::None;
    QString m_fileProblemText;
    QStringList m_broken;            // names of files in m_folder that failed while written
    std::unique_ptr<BackupCopier> m_copies;
    std::unique_ptr<Recovery> m_repairs; // goes before m_copies, which it feeds
    // Finished files take their names here, one after the other; goes first (it reports to
    // this session and feeds m_copies).
    std::unique_ptr<SerialWorker> m_naming = std::make_unique<SerialWorker>("ts-naming");
    // Each new file is looked up and created here (see BeginFile); the main thread waits for it
    // kCreateWaitMs at most.
    static constexpr std::chrono::milliseconds kCreateWaitMs{500};
    std::unique_ptr<SerialWorker> m_opener = std::make_unique<SerialWorker>("ts-fileopen");
    // Creations given up on that have not ended yet (the opener is stuck in the file system).
    std::shared_ptr<std::atomic<int>> m_openerBehind = std::make_shared<std::atomic<int>>(0);
};
