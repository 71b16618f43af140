#pragma once
// The real recorder in this process: its window started from a settings file as the program
// starts it (preview, sound monitor, status timer, notification-area animation), recording the
// synthetic devices into a folder of its own.
#include "dialogs.h"
#include "frmgravavideo.h"
#include "mainprobe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

struct RecorderSettings {
    bool preview = true; // iVideoAtivo
    bool monitor = true; // iSomAtivo: the sound played on the default device
    int sizeIndex = 9;   // iTamanhoCaptura: 720 x 576
    QString compressor;  // sCodec; empty: raw
};

class RealRecorder {
public:
    explicit RealRecorder(const RecorderSettings &s)
    {
        QFile ini(m_program.filePath(QStringLiteral("TevraSentravVideo.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(QStringLiteral("[System]\niVideoAtivo=%1\niSomAtivo=%2\n"
                                     "[Configuracao]\nsAutoGravar=N\nsLocalSalvar=%3\nsCodec=%4\n"
                                     "[Fonte]\nsVideoDevice=Test Pattern\nsAudioDevice=Test Tone\niTamanhoCaptura=%5\n")
                          .arg(s.preview ? 1 : 0)
                          .arg(s.monitor ? 1 : 0)
                          .arg(m_folder.path(), s.compressor)
                          .arg(s.sizeIndex)
                          .toUtf8());
        ini.close();
        // No update service here: the start-up query fails at once instead of waiting.
        qputenv("TS_UPDATE_HOST", "http://127.0.0.1:9");
        ts::forms::SetMessageBoxHook([](const QString &t, const QString &, unsigned) {
            std::fprintf(stderr, "message: %s\n", qPrintable(t));
            return int(ts::forms::IDOK);
        });
        m_window = std::make_unique<TfrmGravaVideo>(m_program.path());
        m_window->Create();
        m_window->show();
    }

    TfrmGravaVideo &Window() { return *m_window; }
    // After a stop: waits in the event loop, as the window goes on, until the file has ended and
    // the capture has stopped in the background (10 s at most).
    void WaitUntilStopped()
    {
        QElapsedTimer clock;
        clock.start();
        while (m_window->PlayerVideo->IsRunning() && clock.elapsed() < 10000)
            WaitInEventLoop(10);
    }
    QString Folder() const { return m_folder.path(); }

private:
    QTemporaryDir m_program, m_folder;
    std::unique_ptr<TfrmGravaVideo> m_window;
};
