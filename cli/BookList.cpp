#include "BookList.h"

#include "TessalyEng.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

QString Tr(const char *text)
{
    return QCoreApplication::translate("tessaly-convert", text);
}

// The reason a book cannot take part, or an empty text.
QString CheckFile(const QString &argument, const QFileInfo &info, const TessalyEng &engine)
{
    if (!engine.AcceptsFile(argument))
        return Tr("not a .mobi book");
    if (!info.exists())
        return Tr("no such file");
    if (!info.isFile())
        return Tr("not a file");
    if (!info.isReadable())
        return Tr("cannot be read");
    return QString();
}

} // namespace

QList<BookEntry> CheckBooks(const QStringList &arguments, const TessalyEng &engine,
                            const QString &outputFolder)
{
    QList<BookEntry> books;
    QHash<QString, qsizetype> firstBySource;
    QHash<QString, qsizetype> firstByDestination;
    for (const QString &argument : arguments) {
        BookEntry book{argument, QString(), QString()};
        const QFileInfo info(argument);
        book.skipReason = CheckFile(argument, info, engine);
        if (book.skipReason.isEmpty()) {
            const QString identity = info.canonicalFilePath();
            // Two books of one name would write one PDF, the second over the first.
            const QString destination =
                engine.MakeOutputPath(QDir::cleanPath(info.absoluteFilePath()), outputFolder);
            if (firstBySource.contains(identity)) {
                book.skipReason = Tr("listed twice (as book %1)").arg(firstBySource[identity] + 1);
            } else if (firstByDestination.contains(destination)) {
                book.skipReason = Tr("same PDF name as book %1")
                                      .arg(firstByDestination[destination] + 1);
            } else {
                firstBySource.insert(identity, books.size());
                firstByDestination.insert(destination, books.size());
                book.path = QDir::cleanPath(info.absoluteFilePath());
            }
        }
        books.append(book);
    }
    return books;
}
