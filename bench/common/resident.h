#pragma once
// Resident memory in kilobytes (VmRSS) of this process, or of the process pid; -1 when it cannot
// be read.
#include <QByteArray>
#include <QFile>

#include <sys/types.h>

inline long ResidentKb(pid_t pid = 0)
{
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}
