/*
 * Routes failures into one report: a log line in the "ts.forms" category plus a message box,
 * unless the program is ending. Failures escaping event delivery (notify), guarded calls and other
 * threads' jobs all funnel through FailureText, which turns the silent abort into no report.
 */
#include "application.h"

#include "dialogs.h"
#include "inifile.h"
#include "namedthread.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcForms)

namespace ts::forms {

namespace {
// Empty until SetTitle is called; Title falls back to the application name meanwhile.
QString &title()
{
    static QString t;
    return t;
}

void ShowFailure(const QString &text)
{
    // Once the program is ending, the log line is the whole report.
    if (!Ending())
        MessageBox(nullptr, text, TApplication::Title(), MB_ICONHAND);
}

// A failure on another thread: logged there, shown on the main thread as a failing handler's.
void ReportThreadFailure(std::exception_ptr failure, const char *thread)
{
    const std::optional<QString> text = FailureText(failure);
    if (!text)
        return;
    // Logged on the failing thread, then queued to the application object so the box is shown on
    // the main thread; with no application only the log line remains.
    qCWarning(lcForms).noquote() << "a job on the thread" << thread << "failed:" << *text;
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [text = *text]() { ShowFailure(text); }, Qt::QueuedConnection);
}
} // namespace

void Abort() { throw EAbort(); }

// m_utf8 is declared after m_message, so it is built from the already-set message and keeps
// what()'s pointer valid as long as the exception lives.
Exception::Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // Installed for the lifetime of the application object; the destructor removes it again.
    ts::SetFailureReport(&ReportThreadFailure);
}

TApplication::~TApplication() { ts::SetFailureReport(nullptr); }

QString TApplication::Title()
{
    if (title().isEmpty())
        return QCoreApplication::applicationName();
    return title();
}

void TApplication::SetTitle(const QString &t)
{
    // Not Qt's application display name: Qt would append it to every window's title.
    title() = t;
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        // Returning false after a caught failure tells Qt the event was not handled.
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
    }
    return false;
}

bool Guarded(const std::function<void()> &fn)
{
    try {
        fn();
        return true;
    } catch (...) {
        HandleException(std::current_exception());
    }
    return false;
}

void HandleException(const std::exception_ptr &e)
{
    // The silent abort yields no text, so nothing is logged or shown.
    const std::optional<QString> text = FailureText(e);
    if (!text)
        return;
    qCWarning(lcForms).noquote() << "failure:" << *text;
    ShowFailure(*text);
}

QString CaughtFailureText()
{
    // Must run inside a catch block, where current_exception names the failure being handled.
    return FailureText(std::current_exception()).value_or(QStringLiteral("aborted"));
}

std::optional<QString> FailureText(const std::exception_ptr &e)
{
    QString text;
    try {
        std::rethrow_exception(e);
    } catch (const EAbort &) {
        return std::nullopt;
    } catch (const Exception &ex) {
        text = ex.message();
    } catch (const ts::EIniWriteError &ex) {
        text = ex.message();
    } catch (const std::exception &ex) {
        text = QString::fromUtf8(ex.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    return text;
}

} // namespace ts::forms
