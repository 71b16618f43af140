#pragma once
// Start-up recovery of recordings that a power cut or a killed recorder left behind: a file
// still under its start-only name is made whole (index and header written in place), given its
// finished name from the time of its last frame, and copied to the backup folder. Hidden
// partial copies that a killed backup copy left in the backup folder are removed.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <thread>

// Start-only recording names: "DDMMYYHHMM.avi" or "DDMMYYHHMM_N.avi". Returns the start moment
// of such a name, or an invalid moment for any other name.
QDateTime StartOfInterruptedName(const QString &name);

// The start-only recordings in `folder`, sorted, that are younger than `limite` (older ones are
// left to the retention sweep; an invalid limit keeps them all) and that no process has open.
QStringList InterruptedFiles(const QString &folder, const QDateTime &limite = {});

// Removes the hidden partial copies (".<name>.avi.part") from `backupFolder`. Only to be called
// while no backup copy runs.
int RemovePartialCopies(const QString &backupFolder);

// Makes the start-only file `name` in `folder` whole and gives it its finished name. Returns
// the finished name, or an empty text when the file keeps its name (it could not be made whole,
// or it is in use). A file is never deleted or emptied.
QString RecoverFile(const QString &folder, const QString &name,
                         const std::atomic<bool> *cancel = nullptr);

// Runs the recovery of a list of files on a thread of its own, so a big file does not hold up
// the start-up. `onRecovered` receives each finished file (path, finished name) on that thread.
class Recovery {
public:
    using OnRecovered = std::function<void(const QString &path, const QString &name)>;
    Recovery(QString folder, QStringList names, OnRecovered onRecovered);
    ~Recovery(); // stops before the next file and waits

    void Wait(); // until every file has been handled
    QStringList Recovered() const; // finished names, once Aguardar returned

private:
    std::atomic<bool> m_cancel{false};
    QStringList m_recovered;
    std::thread m_thread;
};
