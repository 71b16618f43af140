/*
 * Holds a replaceable clock: Now returns the installed function's time, or the system clock's when
 * no function is set.
 */
#include "sysutils.h"

namespace ts {
namespace {
NowFunction &nowFn()
{
    static NowFunction f;
    return f;
}
} // namespace

QDateTime Now()
{
    if (nowFn())
        return nowFn()();
    return QDateTime::currentDateTime();
}

NowFunction SetNowFunction(NowFunction fn)
{
    NowFunction old = std::move(nowFn());
    nowFn() = std::move(fn);
    return old;
}

} // namespace ts
