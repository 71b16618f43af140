#pragma once
// The application object: its title, the message loop, and the standard report of a failure
// that escapes an event handler, a timer tick or the creation of a window.
#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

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
    ~TApplication() override;

    // Text of the taskbar button and title of the standard error report.
    static QString Title();
    static void SetTitle(const QString &title);

    bool notify(QObject *receiver, QEvent *event) override;
};

// Runs fn; a failure that escapes it goes to the standard report and the caller goes on.
// Returns false when fn did not complete.
bool Guarded(const std::function<void()> &fn);

namespace guard_detail {
template <typename F, typename Args, std::size_t N>
constexpr bool kAcceptsFirst = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::is_invocable_v<F &, std::tuple_element_t<I, Args>...>;
}(std::make_index_sequence<N>{});

// How many of the signal's leading arguments the handler takes (as Qt allows a slot to take
// fewer arguments than its signal gives).
template <typename F, typename Args, std::size_t N = std::tuple_size_v<Args>>
constexpr std::size_t LeadingCount()
{
    if constexpr (kAcceptsFirst<F, Args, N>) {
        return N;
    } else {
        static_assert(N != 0, "the handler takes arguments its signal does not give");
        if constexpr (N != 0)
            return LeadingCount<F, Args, N - 1>();
        return 0;
    }
}

template <typename F, typename... A>
void CallLeading(F &f, A &&...a)
{
    using Args = std::tuple<A &&...>;
    Args args(std::forward<A>(a)...);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::invoke(f, std::get<I>(std::move(args))...);
    }(std::make_index_sequence<LeadingCount<F, Args>()>{});
}
} // namespace guard_detail

// The one way to connect a handler that may fail: every call runs guarded, so a failure (the
// silent abort included) ends the handler at the standard report and never unwinds through Qt,
// whose widgets are built without exception support. The handler is a callable taking the
// signal's leading arguments, or a member function of the context object.
template <typename Sender, typename Signal, typename Receiver, typename Handler>
QMetaObject::Connection ConnectGuarded(const Sender *sender, Signal signal, Receiver *context, Handler handler,
                                       Qt::ConnectionType type = Qt::AutoConnection)
{
    if constexpr (std::is_member_function_pointer_v<Handler>) {
        return QObject::connect(
            sender, signal, context,
            [context, handler](auto &&...args) -> void {
                Guarded([&]() { guard_detail::CallLeading(handler, context, std::forward<decltype(args)>(args)...); });
            },
            type);
    } else {
        return QObject::connect(
            sender, signal, context,
            [handler = std::move(handler)](auto &&...args) mutable -> void {
                Guarded([&]() { guard_detail::CallLeading(handler, std::forward<decltype(args)>(args)...); });
            },
            type);
    }
}

// The standard report of an unexpected failure: a log line and a message box titled with the
// application title showing the failure's own text. The silent abort is never reported. A
// failure on another thread (a worker's job) reaches the same report: the application object
// routes ts::ReportFailure here, on the main thread.
void HandleException(const std::exception_ptr &e);

// The failure's own text, as the standard report shows it; none for the silent abort.
std::optional<QString> FailureText(const std::exception_ptr &e);
// Inside a catch block: the text of the failure being handled, for a log line ("aborted" for the
// silent abort).
QString CaughtFailureText();

} // namespace ts::forms
