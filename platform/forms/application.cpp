#include "application.h"

#include "dialogs.h"
#include "inifile.h"

#include <QCoreApplication>

namespace ts::forms {

namespace {
QString &title()
{
    static QString t;
    return t;
}
} // namespace

void Abort() { throw EAbort(); }

Exception::Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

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
    QString text;
    try {
        std::rethrow_exception(e);
    } catch (const EAbort &) {
        return;
    } catch (const Exception &ex) {
        text = ex.message();
    } catch (const ts::EIniWriteError &ex) {
        text = ex.message();
    } catch (const std::exception &ex) {
        text = QString::fromUtf8(ex.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    MessageBox(nullptr, text, TApplication::Title(), MB_ICONHAND);
}

} // namespace ts::forms
