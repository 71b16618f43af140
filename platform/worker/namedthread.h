#pragma once
// The threads the project starts: each is named, so that `top -H`, a debugger or a stack dump
// tells them apart, and each has an owner that stops it and joins it before the owner goes (no
// thread is detached). A failure that escapes a thread's work is reported once, like a failing
// event handler, and never ends the program.
#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace ts {

// Names the calling thread; the kernel keeps the first 15 characters.
void NameThisThread(const char *name);
// The calling thread's name as the kernel keeps it.
std::string ThisThreadName();

// Where a failure that escapes a thread's work goes. Until the program installs its own (the
// application object does: the standard failure report on the main thread), it is logged.
// Called on the failing thread, with the thread's name.
using FailureReport = void (*)(std::exception_ptr failure, const char *thread);
void SetFailureReport(FailureReport report);
void ReportFailure(std::exception_ptr failure, const char *thread);

// Runs fn; a failure that escapes it goes to ReportFailure. Returns false when fn did not complete.
template <typename F>
bool RunReported(const char *thread, F &&fn)
{
    try {
        std::forward<F>(fn)();
        return true;
    } catch (...) {
        ReportFailure(std::current_exception(), thread);
    }
    return false;
}

// A thread that names itself and then runs fn, its failures reported. The caller owns the
// returned thread and joins it.
template <typename F>
std::thread StartNamedThread(std::string name, F fn)
{
    return std::thread([name = std::move(name), fn = std::move(fn)]() mutable {
        NameThisThread(name.c_str());
        RunReported(name.c_str(), fn);
    });
}

} // namespace ts
