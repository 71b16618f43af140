#include "videologger.h"

#include "gstinit.h"
#include "medialog.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace ts::media {

namespace {

constexpr int kKeptReports = 16;

struct Compressor {
    QString displayName;
    QString factory;
};

bool AcceptedByAvimux(GstElementFactory *f, GstCaps *muxVideo)
{
    for (const GList *l = gst_element_factory_get_static_pad_templates(f); l; l = l->next) {
        auto *t = static_cast<GstStaticPadTemplate *>(l->data);
        if (t->direction != GST_PAD_SRC)
            continue;
        GstCaps *caps = gst_static_pad_template_get_caps(t);
        bool ok = !gst_caps_is_any(caps) && gst_caps_can_intersect(caps, muxVideo);
        gst_caps_unref(caps);
        if (ok)
            return true;
    }
    return false;
}

const std::vector<Compressor> &Compressors()
{
    static std::once_flag once;
    static std::vector<Compressor> list;
    std::call_once(once, [] {
        if (!EnsureGstInitialized())
            return;
        GstElementFactory *mux = gst_element_factory_find("avimux");
        if (!mux)
            return;
        GstCaps *muxVideo = nullptr;
        for (const GList *l = gst_element_factory_get_static_pad_templates(mux); l; l = l->next) {
            auto *t = static_cast<GstStaticPadTemplate *>(l->data);
            if (t->direction == GST_PAD_SINK && g_str_has_prefix(t->name_template, "video"))
                muxVideo = gst_static_pad_template_get_caps(t);
        }
        gst_object_unref(mux);
        if (!muxVideo)
            return;
        GList *encoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER,
                                                                GST_RANK_NONE);
        // One entry per display name: the best-ranked factory wins.
        encoders = g_list_sort(encoders, gst_plugin_feature_rank_compare_func);
        std::map<QString, Compressor> byName;
        for (GList *l = encoders; l; l = l->next) {
            auto *f = GST_ELEMENT_FACTORY(l->data);
            const char *klass = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
            if (!klass || !strstr(klass, "Encoder/Video") || !AcceptedByAvimux(f, muxVideo))
                continue;
            QString name = QString::fromUtf8(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME));
            if (!byName.count(name))
                byName[name] = {name, QString::fromUtf8(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)))};
        }
        gst_plugin_feature_list_free(encoders);
        gst_caps_unref(muxVideo);
        for (auto &[k, c] : byName)
            list.push_back(c);
        std::sort(list.begin(), list.end(), [](const Compressor &a, const Compressor &b) {
            return a.displayName.compare(b.displayName, Qt::CaseInsensitive) < 0;
        });
    });
    return list;
}

QString FactoryFor(const QString &displayName)
{
    if (displayName.isEmpty())
        return {};
    for (const auto &c : Compressors())
        if (c.displayName == displayName)
            return c.factory;
    for (const auto &c : Compressors())
        if (c.displayName.compare(displayName, Qt::CaseInsensitive) == 0)
            return c.factory;
    return {};
}

} // namespace

VideoLogger::VideoLogger(QObject *parent) : QObject(parent)
{
    EnsureGstInitialized();
}

VideoLogger::~VideoLogger()
{
    m_enabled = false;
    if (m_current)
        Finish(std::exchange(m_current, nullptr));
    Stop(3000);
    InputPin.Disconnect();
    AudioInputPin.Disconnect();
}

QStringList VideoLogger::InstalledCompressors()
{
    QStringList names;
    for (const auto &c : Compressors())
        names << c.displayName;
    return names;
}

void VideoLogger::PreloadCompressor(const QString &displayName)
{
    if (!m_preloader)
        m_preloader = std::make_unique<SerialWorker>("ts-preload");
    m_preloader->Post([displayName] {
        if (!EnsureGstInitialized())
            return;
        // One element of each, made, started, asked for its caps and dropped: this loads its
        // plugin, sets up its type (which for a compressor lists all of its options) and runs its
        // start once (a compressor's context), so that the first file's start on the main thread
        // finds that code loaded.
        for (const QByteArray &name : {QByteArray("avimux"), FactoryFor(displayName).toUtf8()}) {
            if (name.isEmpty())
                continue;
            GstElement *e = gst_element_factory_make(name.constData(), nullptr);
            if (!e)
                continue;
            gst_object_ref_sink(e);
            gst_element_set_state(e, GST_STATE_PAUSED);
            for (const char *pad : {"sink", "src"}) {
                if (GstPad *p = gst_element_get_static_pad(e, pad)) {
                    if (GstCaps *caps = gst_pad_query_caps(p, nullptr))
                        gst_caps_unref(caps);
                    gst_object_unref(p);
                }
            }
            gst_element_set_state(e, GST_STATE_NULL);
            gst_object_unref(e);
        }
    });
}

quint64 VideoLogger::CurrentFileFramesMuxed() const
{
    return m_current ? m_current->FramesMuxed() : 0;
}

quint64 VideoLogger::CurrentFileFrames() const
{
    return m_current ? m_current->Frames() : 0;
}

QString VideoLogger::CurrentEncoder() const
{
    return m_current ? m_current->Encoder() : QString();
}

QString VideoLogger::ConfiguredEncoderFactory() const
{
    if (!VideoCompression.Enabled || VideoCompression.Compressions.Count() == 0)
        return {};
    return FactoryFor(VideoCompression.Compressions[0].Compressor);
}

QString VideoLogger::CompressorFactory(const QString &displayName)
{
    return FactoryFor(displayName);
}

Capture *VideoLogger::TargetCapture() const
{
    return InputPin.ResolveCapture();
}

void VideoLogger::PinsChanged()
{
    // Losing the picture input ends the file being written.
    if (m_current && (!InputPin.IsConnected() || TargetCapture() != m_current->TargetCapture()))
        SetEnabled(false);
}

std::shared_ptr<FileBranch> VideoLogger::StartBranch(const QString &fileName, bool raw, CreatedFile created)
{
    Capture *cap = TargetCapture();
    const bool withSound = AudioInputPin.ResolveCapture() == cap;
    const QString factory = raw ? QString() : ConfiguredEncoderFactory();
    QString error;
    auto branch = FileBranch::Create(cap, fileName, factory, withSound, &error, &m_lastStartFailure, created);
    if (branch) {
        branch->total = m_framesWritten;
        branch->SetFinishedHandler(this, [this](std::shared_ptr<FileBranch> b) { OnBranchFinished(b); });
        branch->SetCloser(m_closer);
        branch->onStalled = [this](std::shared_ptr<FileBranch> b) { OnBranchStalled(b); };
        if (m_salvaged) {
            // The pictures the failed compressor did not write go into this file first.
            branch->TakeOver(m_salvaged);
            branch->onTakenOver = [this](std::shared_ptr<FileBranch> pred) { ReleaseSalvaged(pred); };
        }
        if (!branch->Attach(&error)) {
            m_lastStartFailure = StartFailure::Other;
            branch.reset();
        } else if (m_salvaged) {
            m_salvaged.reset(); // the new file releases it once it took everything over
        }
    }
    if (!branch) {
        m_lastError = error;
        if (m_lastStartFailure == StartFailure::NameTaken)
            qCDebug(lcMedia).noquote() << "cannot start" << fileName << ":" << error;
        else
            qCWarning(lcMedia).noquote() << "cannot start" << fileName << ":" << error;
        return branch;
    }
    m_lastStartFailure = StartFailure::None;
    // Why this file is raw, when a compressor is configured.
    const QString configured = VideoCompression.Enabled && VideoCompression.Compressions.Count() > 0
                                   ? VideoCompression.Compressions[0].Compressor
                                   : QString();
    m_rawReason.clear();
    if (!configured.isEmpty() && branch->Encoder().isEmpty()) {
        if (raw)
            m_rawReason = m_compressorError.isEmpty()
                              ? QStringLiteral("the compressor %1 is not used").arg(configured)
                              : QStringLiteral("the compressor %1 failed: %2").arg(configured, m_compressorError);
        else if (factory.isEmpty())
            m_rawReason = QStringLiteral("the compressor %1 is not installed").arg(configured);
        else
            m_rawReason = QStringLiteral("the compressor %1 does not take this picture").arg(configured);
    } else if (!branch->Encoder().isEmpty()) {
        m_compressorError.clear();
    }
    return branch;
}

void VideoLogger::ReleaseSalvaged(const std::shared_ptr<FileBranch> &branch)
{
    if (m_salvaged == branch)
        m_salvaged.reset();
    branch->Detach();
}

// Switched off: a failed file still held for the file that took over goes once that file has ended.
void VideoLogger::ReleaseSalvagedWhenDone()
{
    if (m_stopping && m_salvaged && !m_current && m_finishing.empty())
        ReleaseSalvaged(m_salvaged);
}

bool VideoLogger::StartFile(const QString &fileName, bool raw, CreatedFile created)
{
    m_stopping = false;
    if (m_current)
        return SwitchFile(fileName, raw, created);
    m_fileName = fileName;
    std::shared_ptr<FileBranch> salvaged = m_salvaged;
    auto branch = StartBranch(fileName, raw, created);
    if (!branch) {
        m_enabled = false;
        return false;
    }
    if (Capture *cap = branch->TargetCapture())
        cap->NextSplitPoint([&](GstClockTime t) {
            if (salvaged && !m_salvaged)
                salvaged->EndAt(t); // what it holds from here on is the new file's own
            branch->Begin(t);
        });
    m_current = branch;
    m_enabled = true;
    return true;
}

void VideoLogger::SetEnabled(bool on)
{
    if (on == m_enabled && (on == (m_current != nullptr)))
        return;
    if (!on) {
        m_enabled = false;
        m_stopping = true;
        if (m_current)
            Finish(std::exchange(m_current, nullptr));
        ReleaseSalvagedWhenDone();
        return;
    }
    StartFile(m_fileName);
}

bool VideoLogger::SwitchFile(const QString &newFileName, bool raw, CreatedFile created)
{
    if (!m_current)
        return StartFile(newFileName, raw, created);
    auto next = StartBranch(newFileName, raw, created);
    if (!next)
        return false;
    auto old = m_current;
    Capture *cap = next->TargetCapture();
    cap->NextSplitPoint([&](GstClockTime t) {
        old->EndAt(t);
        next->Begin(t);
    });
    m_finishing.push_back(old);
    if (!cap->IsRunning())
        old->ForceEos();
    m_current = next;
    m_fileName = newFileName;
    return true;
}

void VideoLogger::Finish(std::shared_ptr<FileBranch> branch)
{
    m_finishing.push_back(branch);
    Capture *cap = branch->TargetCapture();
    if (cap && cap->IsRunning()) {
        cap->NextSplitPoint([&branch](GstClockTime t) { branch->EndAt(t); });
        return;
    }
    // Nothing flows (a stopped capture has already finished its files): take the branch out now.
    OnBranchFinished(branch);
}

void VideoLogger::Stop(int timeoutMs)
{
    auto pending = m_finishing;
    for (auto &branch : pending) {
        if (!branch->WaitFinished(qMin(timeoutMs, 3000))) {
            branch->ForceEos();
            branch->WaitFinished(timeoutMs);
        }
        OnBranchFinished(branch);
    }
    if (m_salvaged)
        ReleaseSalvaged(m_salvaged);
    if (!m_closer->WaitIdle(std::chrono::milliseconds(timeoutMs)))
        qCWarning(lcMedia) << "files still closing after" << timeoutMs << "ms";
}

void VideoLogger::OnBranchStalled(std::shared_ptr<FileBranch> branch)
{
    if (m_current != branch)
        return;
    // The file ends at the stall and is finished once the storage answers (FileFinished); from
    // here the logger is off, as after any failure.
    m_finishing.push_back(std::exchange(m_current, nullptr));
    m_enabled = false;
    const QString reason = branch->Report().error;
    m_lastError = reason;
    emit WritingStopped(reason, FileFailure::Stalled);
}

void VideoLogger::OnBranchFinished(std::shared_ptr<FileBranch> branch)
{
    const bool wasCurrent = m_current == branch;
    const bool known = wasCurrent || std::find(m_finishing.begin(), m_finishing.end(), branch) != m_finishing.end();
    if (!known)
        return; // already reported
    // A file whose compressor failed stays joined, holding what it did not write, until the file
    // that takes over has it (the session starts that file when it learns of the failure below).
    const bool salvaging = wasCurrent && branch->Salvaging() && !branch->Detached();
    if (salvaging)
        m_salvaged = branch;
    else
        branch->Detach();
    m_finishing.erase(std::remove(m_finishing.begin(), m_finishing.end(), branch), m_finishing.end());
    if (wasCurrent) {
        m_current.reset();
        m_enabled = false;
    }

    FileReport r = branch->Report();
    if (r.complete && QFileInfo::exists(r.fileName) && QFileInfo(r.fileName).size() == 0)
        r.complete = false;
    if (wasCurrent && r.failure == FileFailure::None) {
        // Nobody asked this file to end: the capture under it stopped.
        r.failure = FileFailure::Capture;
        Capture *cap = branch->TargetCapture();
        r.error = cap && !cap->StopReason().isEmpty() ? cap->StopReason() : QStringLiteral("the capture stopped");
    }
    m_reports.push_back(r);
    while (m_reports.size() > kKeptReports)
        m_reports.pop_front();

    const QString outcome = r.complete ? QStringLiteral("complete") : QStringLiteral("failed: %1").arg(r.error);
    if (r.complete)
        qCInfo(lcMedia).noquote() << "file finished:" << r.fileName << "-" << r.videoFrames << "frames,"
                                  << r.audioSamples << "sound samples," << outcome;
    else // the owner reports the fault (once, with what follows from it)
        qCInfo(lcMedia).noquote() << "file finished:" << r.fileName << "-" << r.videoFrames << "frames,"
                                  << r.audioSamples << "sound samples," << outcome;
    if (!r.error.isEmpty())
        m_lastError = r.error;
    if (r.failure == FileFailure::Encoder)
        m_compressorError = r.error;

    // Also when no path leads to the file any more (its folder was moved or removed): the owner
    // follows it to where it lies.
    if (!branch->RemovedFile())
        emit FileFinished(r.fileName, r.complete);
    if (wasCurrent)
        emit WritingStopped(r.error, r.failure);
    // Nobody started a file to take over: what the failed file held goes with it.
    if (salvaging && m_salvaged == branch)
        ReleaseSalvaged(branch);
    ReleaseSalvagedWhenDone();
}

} // namespace ts::media
