#pragma once
// The clock the program's logic reads. Tests and tools replace it to stand at any moment.
#include <QDateTime>
#include <functional>

namespace ts {

QDateTime Now();
using NowFunction = std::function<QDateTime()>;
// Replaces the clock; an empty function restores the system clock. Returns the previous one.
NowFunction SetNowFunction(NowFunction fn);

// The short date format both programs use.
inline constexpr const char *ShortDateFormat = "dd/MM/yyyy";

} // namespace ts
