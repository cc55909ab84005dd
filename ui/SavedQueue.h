#pragma once

#include "EngineTypes.h"

#include <QList>
#include <QString>

// The window's queue between sessions, in a file beside the settings
// (tessaly-queue.json beside tessaly.conf): each row's book and, for a row
// that ended, what it ended with.
struct SavedRow {
    QString book;
    // state, and for an ended row its destination, reason, pages and note.
    ConvertItem outcome;
};

// For the program of that name (its settings' name): this one by default.
QString SavedQueuePath(const QString &application = QString());

// Replaces the file whole; an empty queue removes it. Returns why the file
// could not be written, or an empty text.
QString WriteSavedQueue(const QList<SavedRow> &rows);

// The rows saved; none when there is no file. A file that cannot be read or
// is damaged gives no rows, and error says why.
QList<SavedRow> ReadSavedQueue(QString &error);
