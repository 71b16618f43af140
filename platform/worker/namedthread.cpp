/*
 * Names threads through pthreads, reads the name back, and sends a failure that escapes a thread's
 * work either to the installed FailureReport or, with none installed, to a warning in the
 * ts.threads log. The report is one atomic function pointer shared by all threads, so it can be
 * replaced while other threads report.
 */
#include "namedthread.h"

#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <pthread.h>

Q_LOGGING_CATEGORY(lcThreads, "ts.threads", QtInfoMsg)

namespace ts {
namespace {
std::atomic<FailureReport> g_report{nullptr};

void LogFailure(std::exception_ptr failure, const char *thread)
{
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    qCWarning(lcThreads).noquote() << "a job on the thread" << thread << "failed:" << text;
}
} // namespace

void NameThisThread(const char *name)
{
    // The kernel takes at most 16 bytes with the terminator, so the name is cut to 15 characters
    // rather than letting a longer one make pthread_setname_np fail.
    char shortName[16] = {};
    for (int i = 0; i < 15 && name[i]; ++i)
        shortName[i] = name[i];
    pthread_setname_np(pthread_self(), shortName);
}

std::string ThisThreadName()
{
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}

void SetFailureReport(FailureReport report) { g_report = report; }

void ReportFailure(std::exception_ptr failure, const char *thread)
{
    // The report itself must not fail the thread it is made on.
    try {
        if (FailureReport report = g_report)
            report(failure, thread);
        else
            LogFailure(failure, thread);
    } catch (...) {
        qCCritical(lcThreads) << "the report of a failure on the thread" << thread << "failed";
    }
}

} // namespace ts
