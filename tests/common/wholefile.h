#pragma once
// Files read and written whole, for tests.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// A file's bytes; empty when it cannot be read.
inline QByteArray ReadWholeFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `data` as the whole file, making its folder first; the calling test fails when it cannot.
inline void WriteWholeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(data), data.size());
}
