#pragma once
// Retention sweep of the recording folder.
#include <QDateTime>
#include <QString>
#include <QStringList>

struct TResultadoVarredura {
    int iExaminados = 0; // ".avi" files looked at
    int iApagados = 0;   // deleted
    int iMantidos = 0;   // old enough but could not be deleted
};

// The moment at or before which a recording is old enough for a retention of `dias` days,
// counted back from `agora`. A period below one day (a typo in the settings file) is taken as
// the default 30 days: the safe side is to keep evidence. A period reaching back beyond any
// time a file system can carry keeps everything: the result is then invalid.
QDateTime LimiteRetencao(const QDateTime &agora, int dias);

// Deletes from `pasta` (not its sub-folders) every file whose name ends in ".avi", in any letter
// case, and whose last-write time (local time, two-second resolution) is at or before `limite`.
// Folders are never deleted; a file that cannot be deleted stays without a message; the files
// named in `poupar` (files still being written) are never deleted, whatever the clock says.
TResultadoVarredura ApagarAvisAte(const QString &pasta, const QDateTime &limite,
                                  const QStringList &poupar = {});
