#pragma once
// The video logger: writes what reaches its video and audio input pins into AVI files.
// Each file is a FileBranch off the capture's tees. A file is closed by sending end-of-stream
// through its own branch and waiting for the muxer's index, so every closed file is complete;
// the capture and the other branches run on. A file that fails on its own (a full disk, a
// compressor that refuses the picture) ends alone and is reported with its reason.
#include "capture.h"
#include "filebranch.h"
#include "pins.h"
#include "serialworker.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ts::media {

// A compressor that cannot be bound or does not work on the picture.
class ECompressorError : public std::runtime_error {
public:
    explicit ECompressorError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

struct CompressionItem {
    QString Compressor; // display name of an installed compressor; empty = none
};

class CompressionList {
public:
    void Clear() { m_items.clear(); }
    CompressionItem &Add()
    {
        m_items.push_back({});
        return m_items.back();
    }
    int Count() const { return int(m_items.size()); }
    CompressionItem &operator[](int i) { return m_items[size_t(i)]; }
    const CompressionItem &operator[](int i) const { return m_items[size_t(i)]; }

private:
    std::vector<CompressionItem> m_items;
};

struct VideoCompressionSettings {
    bool Enabled = true;
    CompressionList Compressions;
};

class VideoLogger : public QObject, public PinClient {
    Q_OBJECT
public:
    explicit VideoLogger(QObject *parent = nullptr);
    ~VideoLogger() override;

    SinkPin InputPin{this, MediaKind::Video};
    SinkPin AudioInputPin{this, MediaKind::Audio};

    QString FileName() const { return m_fileName; }
    void SetFileName(const QString &name) { m_fileName = name; }

    // True starts writing FileName (needs InputPin joined to an open capture); false starts
    // finishing the file in the background (see Stop and FileFinished).
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);
    // Starts writing fileName (a new or empty file; an existing recording is never written over),
    // with raw picture when `raw` whatever the compressor. When a file is being written this is
    // SwitchFile. False, with LastError set, when the file cannot be started.
    // `created`: the file created ahead off the main thread (see FileBranch::CreateFile); the
    // logger owns it from here, and removes it when it cannot be started.
    bool StartFile(const QString &fileName, bool raw = false, CreatedFile created = {});
    // Waits until every file this logger began is complete and closed (and unlocked).
    void Stop(int timeoutMs = 8000);
    // Waits until every file this logger finished is closed (its bin stopped, its descriptor
    // closed and unlocked); false when `ms` passed first.
    bool WaitClosed(int ms) { return m_closer->WaitIdle(std::chrono::milliseconds(ms)); }
    // Continues writing into newFileName from the next frame on; the current file is finished in
    // the background. No frame or sound sample is lost or written twice between the two files.
    // False (and the current file goes on) when the new file cannot be started.
    bool SwitchFile(const QString &newFileName, bool raw = false, CreatedFile created = {});

    VideoCompressionSettings VideoCompression;
    // Display names of the installed video encoders whose output avimux accepts, sorted.
    static QStringList InstalledCompressors();
    // Loads the code a file with this compressor needs (the compressor's and the muxer's) on the
    // logger's own worker thread, so that the first recording does not wait for it to load.
    void PreloadCompressor(const QString &displayName);
    // The encoder factory the configured compressor stands for; empty for raw picture.
    QString ConfiguredEncoderFactory() const;
    // The encoder of the file being written; empty for raw picture or no file.
    QString CurrentEncoder() const;
    // The encoder factory of an installed compressor's display name; empty when none is installed.
    static QString CompressorFactory(const QString &displayName);
    // Binds the compressor of entry `index` and pushes a few frames of a test picture of the size
    // given through it into an AVI muxer whose output is discarded, as a recording would. Throws
    // ECompressorError when the compressor is unknown, refuses the picture, fails once frames
    // flow or does not finish within timeoutMs. The caller's event loop runs while it waits.
    void ConfigureCompressor(int index, int width, int height, int timeoutMs = 10000);

    bool IsWriting() const { return m_current != nullptr; }
    quint64 FramesWritten() const { return m_framesWritten->load(); }
    // Frames of the current file handed to it, and those of them the muxer has taken.
    quint64 CurrentFileFrames() const;
    quint64 CurrentFileFramesMuxed() const;
    QString LastError() const { return m_lastError; }
    // Why the last StartFile or SwitchFile failed: NameTaken when something already has that name
    // (the caller takes the next free name), Other for the rest (LastError says what).
    StartFailure LastStartFailure() const { return m_lastStartFailure; }
    // Why the file being written is raw although a compressor is configured (not installed, does
    // not take the picture, failed in this recording); empty when it is compressed, raw by choice,
    // or no file is written.
    QString RawReason() const { return m_current ? m_rawReason : QString(); }
    // The most recent finished files, oldest first (a short history).
    QList<FileReport> FinishedFiles() const { return m_reports; }

    GstElement *CreateBranch(MediaKind) override { return nullptr; }
    void PinsChanged() override;

signals:
    // Main thread: a file this logger wrote is closed; complete when its index is written. Sent
    // once per file it did not remove (a file that failed before anything reached it is removed),
    // also when its name no longer leads to it (its folder was moved or removed).
    void FileFinished(const QString &fileName, bool complete);
    // The file being written ended without being asked (see FileFailure); the logger is off.
    void WritingStopped(const QString &reason, ts::media::FileFailure failure);

private:
    std::shared_ptr<FileBranch> StartBranch(const QString &fileName, bool raw, CreatedFile created);
    // Detaches the file whose compressor failed, once a file took over from it (or none will).
    void ReleaseSalvaged(const std::shared_ptr<FileBranch> &branch);
    void Finish(std::shared_ptr<FileBranch> branch);
    void OnBranchFinished(std::shared_ptr<FileBranch> branch);
    void OnBranchStalled(std::shared_ptr<FileBranch> branch);
    void ReleaseSalvagedWhenDone();
    Capture *TargetCapture() const;

    // Main thread only.
    QString m_fileName;
    bool m_enabled = false;
    bool m_stopping = false; // switched off: a held failed file goes once the last file has ended
    QString m_lastError;
    StartFailure m_lastStartFailure = StartFailure::None;
    QString m_rawReason;              // of the file being written
    QString m_compressorError;        // the last failure of the compressor, until it works again
    std::shared_ptr<FileBranch> m_current;
    // A file whose compressor failed, holding the pictures it did not write for the next file.
    std::shared_ptr<FileBranch> m_salvaged;
    std::vector<std::shared_ptr<FileBranch>> m_finishing;
    std::shared_ptr<std::atomic<quint64>> m_framesWritten = std::make_shared<std::atomic<quint64>>(0);
    QList<FileReport> m_reports;
    std::unique_ptr<SerialWorker> m_preloader; // made at the first preload; joined when the logger goes
    // Closes the finished files (stops their bins, closes their descriptors); joined last, when
    // the logger goes, after every file it was given is closed.
    std::shared_ptr<SerialWorker> m_closer =
        std::make_shared<SerialWorker>("ts-fileclose", false, SerialWorker::AtEnd::RunPending);
};

} // namespace ts::media
