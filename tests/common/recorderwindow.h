#pragma once
// The recorder's window as the recording tests drive it: the synthetic picture and sound
// devices, a small picture (small files), no sound card, the given folders; and the recording
// session's log lines while a test looks at them.
#include "frmgravavideo.h"

#include <QString>
#include <QStringList>
#include <memory>

inline std::unique_ptr<TfrmGravaVideo> MakeRecordingWindow(const QString &programDir, const QString &rec,
                                                           const QString &backup, int retryMs)
{
    auto w = std::make_unique<TfrmGravaVideo>(programDir);
    w->SaidaSom->SetDeviceName(QString()); // no sound card here
    w->Create();
    w->sLocalSalvar = rec;
    w->sLocalBackup = backup;
    w->sVideoDevice = QStringLiteral("Test Pattern");
    w->sAudioDevice = QStringLiteral("Test Tone");
    w->PlayerVideo->SetVideoDeviceName(w->sVideoDevice);
    w->PlayerVideo->SetAudioDeviceName(w->sAudioDevice);
    w->PlayerVideo->Open();
    w->VideoResize->InputPin.Connect(w->PlayerVideo->OutputPin);
    w->VideoResize->SetSize(88, 60); // small files: a small disk lasts a few seconds
    w->VideoResize->SetEnabled(true);
    w->Session->SetRetryInterval(retryMs);
    return w;
}

// Warnings and information lines of the recording session's log category, and the media layer's
// warnings, while it lives.
class SessionLog {
public:
    SessionLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
            if (s_current && qstrcmp(ctx.category, "ts.recording") == 0) {
                if (type == QtWarningMsg)
                    s_current->warnings << msg;
                else if (type == QtInfoMsg)
                    s_current->infos << msg;
            } else if (s_current && type == QtWarningMsg && qstrcmp(ctx.category, "ts.media") == 0) {
                s_current->mediaWarnings << msg;
            }
            if (s_current && s_current->m_previous)
                s_current->m_previous(type, ctx, msg);
        });
    }
    ~SessionLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    SessionLog(const SessionLog &) = delete;
    SessionLog &operator=(const SessionLog &) = delete;
    QStringList warnings, infos, mediaWarnings; // mediaWarnings: of the media layer's category

private:
    static inline SessionLog *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};
