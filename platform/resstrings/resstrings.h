#pragma once
// The program's own string table and the one process-wide loader through which every
// resource string is read. The language runtime swaps the loader while a language is open.
#include <QString>

namespace ts::res {

// Identifiers of the program's own resource strings (below 65536, like a string table).
enum : int {
    SUnableToWriteTo = 65200,   // "Unable to write to %s"
    SIniNotRegular = 65210,     // a settings file that is not a regular file
    SIniTooLarge = 65211,       // a settings file above the size ceiling
    SIniUnreadable = 65212,     // a settings file that cannot be read
};

// A resource string as the code names it: an identifier into the program's string table.
struct ResStringRec {
    int identifier = 0;
};

using Loader = QString (*)(const ResStringRec &rec);

// The program's own text for an identifier; empty when the table lacks it.
QString BuiltinText(int identifier);

// Adds or replaces an entry of the program's own table (each program registers its strings at start).
void RegisterBuiltin(int identifier, const QString &text);

// The loader every resource-string read goes through; by default it reads the built-in table.
QString LoadResString(const ResStringRec &rec);
inline QString LoadResString(int identifier) { return LoadResString(ResStringRec{identifier}); }

// The loader that reads the built-in table (what is restored when a replacement is removed).
QString DefaultLoader(const ResStringRec &rec);

// Replaces the process-wide loader and returns the one in place before.
Loader SetLoader(Loader loader);
Loader CurrentLoader();

} // namespace ts::res
