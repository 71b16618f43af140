#pragma once
// Figures of the status display that do not depend on the window: the elapsed-time text and the
// disk figures of the recording folder's file system.
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

// The clock the elapsed recording time is counted on: monotonic, so that a change of the time of
// day (daylight saving, a clock set by hand) never moves it. Tests may replace it; an empty
// function restores the system's monotonic clock.
std::chrono::milliseconds SteadyNow();
void SetSteadyNowFunction(std::function<std::chrono::milliseconds()> fn);

// hh:mm:ss of a time span on the 24-hour clock; the day part is dropped, the seconds cut.
QString ElapsedText(std::chrono::milliseconds span);

struct DiskFigures {
    int totalMb = 0;
    int freeMb = 0;      // available to the user
    int usedMb = 0;      // total minus free
    int percentUsed = 0; // used share of the total, 0 to 100, a half to the even neighbour
};

// Bytes to the figures the display shows: each size divided by 1024 twice with the remainder
// dropped. A size of 0 (unreadable) gives 0 MB and 0 %.
DiskFigures ComputeDiskFigures(std::uint64_t totalBytes, std::uint64_t freeBytes);

// Size and free space available to the user of the file system that holds `folder` (or, while
// the folder does not exist, that would hold it), in bytes. False, with both 0, when unreadable.
bool ReadDiskSpace(const QString &folder, std::uint64_t &totalBytes, std::uint64_t &freeBytes);
