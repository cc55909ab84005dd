#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The temporary files that copies into an output folder leave behind when
// their run is killed (see TemporaryPrefix): hidden, and never in the way,
// but taking room for good. Each folder is listed once, when its first book
// is touched; one object per worker.
class LeftoverCopies
{
public:
    // A temporary file this much older than now, and not locked by the copy
    // writing it, belongs to a run that is no longer at work.
    static constexpr qint64 MinAgeSeconds = 5 * 60;

    // Removes the leftovers of copies into destination's place; returns
    // their paths.
    QStringList RemoveFor(const QString &destination);

private:
    // By folder: the names that looked like our temporary files when it was
    // listed; those removed are taken out.
    QHash<QString, QStringList> candidates;
};
