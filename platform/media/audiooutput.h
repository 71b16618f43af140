#pragma once
// The sound monitor: plays what reaches its input pin on an audio output device.
#include "pins.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

namespace ts::media {

class AudioOutput : public QObject, public PinClient {
    Q_OBJECT
public:
    explicit AudioOutput(QObject *parent = nullptr);
    ~AudioOutput() override;

    // "Default" is the system's default output; a name the system does not list plays nowhere
    // (the sound is consumed silently, at its pace).
    QString DeviceName() const { return m_device; }
    void SetDeviceName(const QString &name) { m_device = name; }

    SinkPin InputPin{this, MediaKind::Audio};

    quint64 BuffersPlayed() const { return m_played->load(); }

    GstElement *CreateBranch(MediaKind kind) override;

private:
    QString m_device = QStringLiteral("Default");
    std::shared_ptr<std::atomic<quint64>> m_played = std::make_shared<std::atomic<quint64>>(0);
};

} // namespace ts::media
