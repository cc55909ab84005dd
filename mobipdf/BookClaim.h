#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

// A claim on converting the book whose PDF is `destination`, so that one
// book is converted by one run at a time, whichever program runs it: an
// exclusive lock on a file "claim-<hash>.lock" in the workspace, named by a
// hash of the PDF's path (the output folder may be read-only for others,
// and the path may be longer than a file name). The lock file is removed
// when the claim is given up; a run killed while holding one leaves a file
// that nobody holds, which the next claim takes.
class BookClaim
{
public:
    enum class State {
        Held,
        Busy,   // another run holds it
        Failed, // the workspace cannot hold the lock (Error() says why)
    };

    BookClaim(const QString &workspace, const QString &destination);
    // Gives the claim up, if held.
    ~BookClaim();

    BookClaim(const BookClaim &) = delete;
    BookClaim &operator=(const BookClaim &) = delete;

    // Tries once without waiting; Held again when already held.
    State Take();
    bool Held() const { return fd >= 0; }
    QString Error() const { return error; }
    QString LockPath() const { return lockPath; }

    // The lock file of destination's claim: the same for every spelling of
    // one PDF whose folder exists (links and "." resolved).
    static QString LockPathFor(const QString &workspace, const QString &destination);

private:
    QString lockPath;
    QString error;
    int fd = -1;
};

// Removes the claim files that nobody holds: runs that were killed left
// them. Returns their paths.
QStringList RemoveAbandonedClaims(const QString &workspace);

// What a file was at one moment, to tell whether it changed since.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    bool operator==(const FileStamp &) const = default;
};

FileStamp StampOf(const QString &path);
