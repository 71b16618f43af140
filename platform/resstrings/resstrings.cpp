/*
 * Keeps the program's own resource-string table and the one loader every resource-string read goes
 * through. The table is a function-local static hash seeded with four entries, and RegisterBuiltin
 * can add to it or replace entries. The loader is held in an atomic function pointer:
 * LoadResString calls whatever it holds, DefaultLoader reads the table, and SetLoader swaps in
 * another loader and hands back the previous one so the caller can put it back.
 */
#include "resstrings.h"

#include <QHash>
#include <atomic>

namespace ts::res {
namespace {

QHash<int, QString> &table()
{
    // Built on the first call from any of the functions here, so its entries exist before the
    // first read.
    static QHash<int, QString> t{
        {SUnableToWriteTo, QStringLiteral("Unable to write to %s")},
        {SIniNotRegular, QStringLiteral("%s is not a regular file: the settings are not read from it, and it is "
                                        "left as it is")},
        {SIniTooLarge, QStringLiteral("%s is larger than 1 MiB: the settings are not read from it, and it is "
                                      "left as it is")},
        {SIniUnreadable, QStringLiteral("%s cannot be read: the settings are not read from it, and it is left "
                                        "as it is")},
    };
    return t;
}

std::atomic<Loader> g_loader{&DefaultLoader};

} // namespace

// QHash::value gives an empty QString for an identifier that was never registered.
QString BuiltinText(int identifier) { return table().value(identifier); }

void RegisterBuiltin(int identifier, const QString &text) { table().insert(identifier, text); }

QString DefaultLoader(const ResStringRec &rec) { return BuiltinText(rec.identifier); }

QString LoadResString(const ResStringRec &rec) { return g_loader.load()(rec); }

Loader SetLoader(Loader loader)
{
    // A null loader is stored as DefaultLoader, so LoadResString never calls through a null
    // pointer.
    return g_loader.exchange(loader ? loader : &DefaultLoader);
}

Loader CurrentLoader() { return g_loader.load(); }

} // namespace ts::res
