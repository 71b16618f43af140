#pragma once
// Finding the recording to play, away from the window's thread: the folder's listing and a look
// at each candidate file (its type, whether it may be read, and the time of its first picture from
// its header) run on a worker thread of their own; answers come back queued to the thread that
// asked, numbered so that an answer to a request since replaced can be told and dropped.
#include "lookup.h"
#include "serialworker.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace ts::player {

// What a look at one file named like a recording found.
struct FileCheck {
    enum Kind {
        Playable,     // a regular file that may be read and begins like an AVI
        Missing,      // gone since the listing
        NotRecording, // a folder, FIFO, device or anything else that is not a regular file
        Unreadable,   // the user may not read it
        Damaged,      // readable, but not an AVI (0 bytes, cut off, overwritten)
    };
    Kind kind = Missing;
    std::optional<QDateTime> start;   // the time of its first picture, when its header carries it
    QString detail;                   // the system's reason, for the log
};

// Looks at the file without ever opening anything but a regular file (the type is checked first,
// and the open does not block). Reads at most the header.
FileCheck CheckRecording(const QString &path);

// Whether the time of the first picture that a recording's header gives can be its start: inside
// the minutes its name gives, from its start minute (less the few seconds a file change lets
// the first picture come before the name is taken) to the end of its end minute. A header that
// says otherwise (a clock that stepped, a file copied in, a hostile file) is not believed: the
// recording is timed by its name, as one without the chunk.
constexpr int kStartBeforeName = 5; // seconds
bool HeaderStartAgreesWithName(const QDateTime &start, const NamedRecording &r);

// A recording chosen to play and where in it to begin.
struct Candidate {
    QString path;
    QString name;
    QDateTime start;            // its first picture: from its header where it agrees with its name, else the minute of its name
    bool startFromHeader = false;
    qint64 offsetMs = 0;        // where to begin: the moment asked for, less start (0 at least)
};

// A candidate that was passed over, and why.
struct PassedOver {
    QString name;
    FileCheck::Kind kind;
    QString detail;
};

struct FindResult {
    enum Outcome {
        Found,              // candidates holds at least one
        NoFolder,           // the folder does not exist (or is not a folder)
        FolderUnreadable,   // the folder exists but may not be listed
        NotFound,           // no recording holds the moment (or none follows)
    };
    quint64 request = 0;
    Outcome outcome = NotFound;
    // For a moment: the recording that holds it, then the others that run over it, in time order,
    // to fall back on when one will not open. For a next lookup: the one that follows.
    QList<Candidate> candidates;
    QList<PassedOver> passedOver;   // in the order they were met
    bool midnightRule = false;      // the moment's recording was taken by the midnight-neighbour rule
};

// The same lookups, done on the calling thread.
FindResult FindMomentNow(const QString &folder, const QDateTime &moment);
FindResult FindNextNow(const QString &folder, const QString &currentName);

class RecordingFinder : public QObject {
    Q_OBJECT
public:
    explicit RecordingFinder(QObject *parent = nullptr);
    ~RecordingFinder() override;

    // Each returns the request's number at once; Answered() follows on this object's thread.
    quint64 FindMoment(const QString &folder, const QDateTime &moment);
    quint64 FindNext(const QString &folder, const QString &currentName);

signals:
    void Answered(const ts::player::FindResult &result);

private:
    quint64 m_lastRequest = 0;     // main thread only
    SerialWorker m_worker{"ts-finder"}; // last: its jobs end before the rest goes
};

} // namespace ts::player

Q_DECLARE_METATYPE(ts::player::FindResult)
