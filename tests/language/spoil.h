#pragma once
// Damaged copies of a language library: each 4-byte word of one region spoiled in turn.
#include "wholefile.h"

#include <QtEndian>
#include <initializer_list>

// For each word at a multiple of four in [from, to) of `library` and each of `values` stored
// there (little-endian), writes the spoiled copy to `path` and calls `check`; stops at the
// first failure.
template <typename Check>
void ForEachSpoiledWord(const QByteArray &library, qsizetype from, qsizetype to,
                        std::initializer_list<quint32> values, const QString &path, Check check)
{
    for (qsizetype at = from; at + 4 <= to; at += 4) {
        for (quint32 value : values) {
            QByteArray bad = library;
            qToLittleEndian(value, bad.data() + at);
            WriteWholeFile(path, bad);
            if (!QTest::currentTestFailed())
                check();
            if (QTest::currentTestFailed())
                return; // the first failure is the one to read
        }
    }
}
