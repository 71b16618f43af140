#pragma once
// Delivers the end of the desktop session and the termination signals (SIGTERM, SIGHUP,
// SIGINT) on the main thread.
#include <QObject>

class QSessionManager;
class QSocketNotifier;

namespace ts::forms {

class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(QObject *parent = nullptr);
    ~SessionEnd() override;

signals:
    // The session asks whether it may end (log-off request); the program may object.
    void QueryEnd();
    // The program is really being ended (signal, or the session is going away).
    void Terminate();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace ts::forms
