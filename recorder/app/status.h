#pragma once
// Figures of the status display that do not depend on the window: the elapsed-time text and the
// disk figures of the recording folder's file system.
#include <QString>

#include <chrono>
#include <cstdint>

// hh:mm:ss of a time span on the 24-hour clock; the day part is dropped, the seconds cut.
QString TextoTempo(std::chrono::milliseconds span);

struct TEspacoDisco {
    int iEspacoTotal = 0;   // MB
    int iEspacoLivre = 0;   // MB available to the user
    int iEspacoOcupado = 0; // MB, total minus free
    int iPercentual = 0;    // used share of the total, 0 to 100, a half to the even neighbour
};

// Bytes to the figures the display shows: each size divided by 1024 twice with the remainder
// dropped. A size of 0 (unreadable) gives 0 MB and 0 %.
TEspacoDisco CalcularEspacoDisco(std::uint64_t totalBytes, std::uint64_t freeBytes);

// Size and free space available to the user of the file system that holds `folder` (or, while
// the folder does not exist, that would hold it), in bytes. False, with both 0, when unreadable.
bool LerEspacoDisco(const QString &folder, std::uint64_t &totalBytes, std::uint64_t &freeBytes);
