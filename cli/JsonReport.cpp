/*
 * Turns each book's record into one line of compact JSON and sends it to a file descriptor. Open
 * picks the descriptor, and until it has succeeded Write does nothing. The line is built before
 * the mutex is taken, which then covers the whole writing loop.
 */
#include "JsonReport.h"

#include "SystemError.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

QJsonValue TextOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

JsonReport::~JsonReport()
{
    // Standard output is borrowed: ownsFd stays false for it, and it is left open.
    if (ownsFd)
        ::close(fd);
}

bool JsonReport::Open(const QString &path, QString &error)
{
    if (path == QStringLiteral("-")) {
        fd = STDOUT_FILENO;
        return true;
    }
    fd = ::open(QFile::encodeName(path).constData(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        error = SystemErrorText(errno);
        return false;
    }
    ownsFd = true;
    return true;
}

void JsonReport::Write(const BookRecord &record)
{
    if (fd < 0)
        return;
    QJsonObject object;
    object.insert(QStringLiteral("book"), record.book);
    object.insert(QStringLiteral("pdf"), TextOrNull(record.pdf));
    object.insert(QStringLiteral("status"), record.status);
    object.insert(QStringLiteral("reason"), TextOrNull(record.reason));
    // Rounded to milliseconds: 1.23456 becomes 1235 / 1000 = 1.235.
    object.insert(QStringLiteral("seconds"), std::round(record.seconds * 1000) / 1000);
    object.insert(QStringLiteral("pages"),
                  record.pages >= 0 ? QJsonValue(record.pages) : QJsonValue(QJsonValue::Null));
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';

    // One write per line, so a reader never sees half of one.
    std::lock_guard guard(mutex);
    const char *data = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        // The system may take part of the line, so the loop goes on from there. An interrupted
        // call is repeated; another error ends the loop.
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}
