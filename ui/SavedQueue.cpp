/*
 * Keeps the queue as a JSON object whose "books" array has one object for each row. Writing turns
 * rows into objects and replaces the file in one step; reading checks the size, the syntax and
 * then each entry, and gives up all rows at the first bad one. StatusWords serves both directions,
 * so a state is saved and recognised by the same word.
 */
#include "SavedQueue.h"

#include "Options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// Far beyond any queue a person builds (10,000 rows take some 2 MB).
constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;

// These names are the file format. Changing one would make files already on disk fail to load or
// lose that value.
const QString BooksKey = QStringLiteral("books");
const QString BookKey = QStringLiteral("book");
const QString StatusKey = QStringLiteral("status");
const QString PdfKey = QStringLiteral("pdf");
const QString ReasonKey = QStringLiteral("reason");
const QString PagesKey = QStringLiteral("pages");
const QString NoteKey = QStringLiteral("note");

struct StatusWord {
    ItemState state;
    const char *word;
};

// Only ended rows keep a status: a row that was waiting is new again.
constexpr StatusWord StatusWords[] = {
    {ItemState::Finished, "finished"},
    {ItemState::Failed, "failed"},
    {ItemState::Stopped, "stopped"},
};

// Null for a state outside the table; RowObject then saves the book alone.
const char *WordOf(int32_t state)
{
    for (const StatusWord &status : StatusWords) {
        if (static_cast<int32_t>(status.state) == state)
            return status.word;
    }
    return nullptr;
}

QJsonObject RowObject(const SavedRow &row)
{
    QJsonObject object{{BookKey, row.book}};
    const char *word = WordOf(row.outcome.state);
    if (!word)
        return object;
    object.insert(StatusKey, QLatin1String(word));
    // Empty texts and a negative page count are left out, and ReadRow restores them as empty and
    // -1. A count of 0 is written.
    if (!row.outcome.destination.isEmpty())
        object.insert(PdfKey, row.outcome.destination);
    if (!row.outcome.reason.isEmpty())
        object.insert(ReasonKey, row.outcome.reason);
    if (row.outcome.pages >= 0)
        object.insert(PagesKey, row.outcome.pages);
    if (!row.outcome.note.isEmpty())
        object.insert(NoteKey, row.outcome.note);
    return object;
}

// A missing key is fine, but one holding another type marks the entry as damaged.
bool IsOptionalString(const QJsonObject &object, const QString &key)
{
    return !object.contains(key) || object.value(key).isString();
}

// False for anything this program would not have written.
bool ReadRow(const QJsonValue &value, SavedRow &row)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    row.book = object.value(BookKey).toString();
    // A missing or non-string book reads as empty, so this covers those too. A relative path would
    // depend on the working directory.
    if (row.book.isEmpty() || !QDir::isAbsolutePath(row.book))
        return false;
    // Clears whatever the caller's row held; without a status the row stays New and any other keys
    // are ignored.
    row.outcome = ConvertItem{};
    row.outcome.source = row.book;
    row.outcome.state = static_cast<int32_t>(ItemState::New);
    if (!object.contains(StatusKey))
        return true;
    // A status that is not a string reads as empty, matches no word and fails below.
    const QString word = object.value(StatusKey).toString();
    bool known = false;
    for (const StatusWord &status : StatusWords) {
        if (word == QLatin1String(status.word)) {
            row.outcome.state = static_cast<int32_t>(status.state);
            known = true;
        }
    }
    if (!known || !IsOptionalString(object, PdfKey) || !IsOptionalString(object, ReasonKey)
        || !IsOptionalString(object, NoteKey))
        return false;
    if (object.contains(PagesKey) && !object.value(PagesKey).isDouble())
        return false;
    row.outcome.destination = object.value(PdfKey).toString();
    row.outcome.reason = object.value(ReasonKey).toString();
    // Gives -1 when the key is missing and also for a fraction such as 2.5.
    row.outcome.pages = object.value(PagesKey).toInt(-1);
    row.outcome.note = object.value(NoteKey).toString();
    return true;
}

} // namespace

// Only the settings file's folder is used; the file name comes from the application's name.
QString SavedQueuePath(const QString &application)
{
    const QFileInfo settings(OpenStore().fileName());
    const QString name = application.isEmpty() ? SettingsApplicationName() : application;
    return settings.absolutePath() + u'/' + name + QStringLiteral("-queue.json");
}

QString WriteSavedQueue(const QList<SavedRow> &rows)
{
    const QString path = SavedQueuePath();
    if (rows.isEmpty()) {
        QFile file(path);
        // A file that is already absent counts as success.
        return !file.exists() || file.remove() ? QString() : file.errorString();
    }
    QJsonArray books;
    for (const SavedRow &row : rows)
        books.append(RowObject(row));
    // QSaveFile does not create folders; mkpath also succeeds when the folder exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(QJsonDocument(QJsonObject{{BooksKey, books}}).toJson(QJsonDocument::Indented));
    // QSaveFile writes to a temporary file and puts it in place here. An earlier write error makes
    // commit() fail and leaves the old file untouched, so write() needs no check of its own.
    return file.commit() ? QString() : file.errorString();
}

QList<SavedRow> ReadSavedQueue(QString &error)
{
    // Lets the caller tell an empty queue from a failed read, as both return no rows.
    error.clear();
    QFile file(SavedQueuePath());
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return {};
    }
    // Checked before readAll(), so an oversized file is never loaded into memory.
    if (file.size() > MaxFileBytes) {
        error = QStringLiteral("it is larger than %1 bytes").arg(MaxFileBytes);
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
        return {};
    }
    // If the root is not an object, object() is empty and the value is no array, so one check
    // covers both.
    const QJsonValue books = document.object().value(BooksKey);
    if (!books.isArray()) {
        error = QStringLiteral("it holds no list of books");
        return {};
    }
    QList<SavedRow> rows;
    for (const QJsonValue &value : books.toArray()) {
        SavedRow row;
        if (!ReadRow(value, row)) {
            // rows holds the entries read so far, so after two good ones the message names entry
            // 3.
            error = QStringLiteral("entry %1 is damaged").arg(rows.size() + 1);
            return {};
        }
        rows.append(row);
    }
    return rows;
}
