#pragma once
// The application object: its title, the message loop, and the standard report of a failure
// that escapes an event handler, a timer tick or the creation of a window.
#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace ts::forms {

// The silent abort: ends the handler that raised it without any report.
class EAbort : public std::exception {
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};
[[noreturn]] void Abort();

// A failure with a text for the operator.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const char *what() const noexcept override { return m_utf8.constData(); }
    const QString &message() const { return m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);

    // Text of the taskbar button and title of the standard error report.
    static QString Title();
    static void SetTitle(const QString &title);

    bool notify(QObject *receiver, QEvent *event) override;
};

// Runs fn; a failure that escapes it goes to the standard report and the caller goes on.
// Returns false when fn did not complete.
bool Guarded(const std::function<void()> &fn);

// The standard report of an unexpected failure: a message box titled with the application
// title showing the failure's own text. The silent abort is never reported.
void HandleException(const std::exception_ptr &e);

} // namespace ts::forms
