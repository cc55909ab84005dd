/*
 * Turns the arguments of a run into its list of books and marks those that cannot take part.
 * CollectBooks works in two passes: AddArgument and FolderWalk append entries in argument order,
 * then a loop over the finished list sets each PDF path and finds clashes. A non-empty skipReason
 * takes an entry out of the run but leaves it in the list, so that it can still be reported.
 * ShareOf cuts one share out of that list afterwards, once clashes have been settled over all
 * arguments.
 */
#include "BookList.h"

#include "KindleFiles.h"
#include "TessalyEng.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>

namespace {

QString Tr(const char *text)
{
    return QCoreApplication::translate("tessaly-convert", text);
}

// The reason a file cannot take part, or an empty text. A Topaz or KFX book
// is refused here, before it could claim a PDF name that a book of the same
// name beside it can fill.
QString CheckFile(const QString &name, const QFileInfo &info, const TessalyEng &engine)
{
    // The name is tested first: a missing file whose name the engine refuses is reported as not a
    // Kindle book, not as missing.
    if (!engine.AcceptsFile(name))
        return Tr("not a Kindle book");
    if (!info.exists())
        return Tr("no such file");
    if (!info.isFile())
        return Tr("not a file");
    if (!info.isReadable())
        return Tr("cannot be read");
    return UnsupportedBookReason(info.absoluteFilePath());
}

QString Joined(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// A plain order of the characters, so that every machine sorts alike
// whatever its language settings.
bool NameOrder(const QFileInfo &a, const QFileInfo &b)
{
    return QString::compare(a.fileName(), b.fileName(), Qt::CaseSensitive) < 0;
}

class FolderWalk
{
public:
    FolderWalk(const TessalyEng &engine, QList<BookEntry> &books) : engine(engine), books(books) {}

    // The three paths descend in step: for the argument "lib", the book lib/a/b.mobi has "lib/a"
    // as shown, the absolute folder, and "a" as below, which becomes its subfolder.
    void Walk(const QString &shown, const QString &folder, const QString &below)
    {
        const QFileInfo info(folder);
        // Listing a folder needs the read right, reaching its entries the execute right. The entry
        // added here also keeps AddArgument from calling the folder empty of books.
        if (!info.isReadable() || !info.isExecutable()) {
            books.append({shown, folder, below, QString(), Tr("cannot be read")});
            return;
        }
        // QDir::System keeps broken links in the listing, so that one with a book's name is
        // reported as missing.
        QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        std::sort(entries.begin(), entries.end(), NameOrder);
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            if (entry.isDir()) {
                // A link to a folder could lead back up the tree.
                if (!entry.isSymLink())
                    Walk(Joined(shown, name), entry.absoluteFilePath(), Joined(below, name));
            } else if (engine.AcceptsFile(name)) {
                // Other files are passed over without an entry, whereas a file named as an
                // argument always gets one.
                books.append({Joined(shown, name), QDir::cleanPath(entry.absoluteFilePath()),
                              below, QString(), CheckFile(name, entry, engine)});
            }
        }
    }

private:
    const TessalyEng &engine;
    QList<BookEntry> &books;
};

void AddArgument(const QString &argument, const TessalyEng &engine, QList<BookEntry> &books)
{
    const QFileInfo info(argument);
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    if (info.isDir()) {
        const qsizetype before = books.size();
        QString shown = argument;
        // "lib//" becomes "lib", but "/" alone must stay, or the shown paths would lose their
        // root.
        while (shown.size() > 1 && shown.endsWith(u'/'))
            shown.chop(1);
        FolderWalk(engine, books).Walk(shown, path, QString());
        if (books.size() == before)
            books.append({argument, path, QString(), QString(), Tr("no Kindle books in the folder")});
        return;
    }
    books.append({argument, path, QString(), QString(), CheckFile(argument, info, engine)});
}

} // namespace

QList<BookEntry> CollectBooks(const QStringList &arguments, const TessalyEng &engine,
                              const QString &outputFolder)
{
    QList<BookEntry> books;
    for (const QString &argument : arguments)
        AddArgument(argument, engine, books);

    // Both maps hold the index of the first book that takes part; a skipped book is not entered
    // and so blocks no later one.
    QHash<QString, qsizetype> firstBySource;
    QHash<QString, qsizetype> firstByDestination;
    for (qsizetype i = 0; i < books.size(); ++i) {
        BookEntry &book = books[i];
        if (!book.skipReason.isEmpty())
            continue;
        // The canonical path resolves links, so a link and its target count as one book.
        const QString identity = QFileInfo(book.path).canonicalFilePath();
        book.destination =
            engine.MakeOutputPath(book.path, Joined(outputFolder, book.subfolder));
        // Two books of one name would write one PDF, the second over the first.
        if (firstBySource.contains(identity)) {
            book.skipReason = Tr("listed twice (as %1)").arg(books[firstBySource[identity]].shown);
        } else if (firstByDestination.contains(book.destination)) {
            book.skipReason =
                Tr("same PDF name as %1").arg(books[firstByDestination[book.destination]].shown);
        } else {
            firstBySource.insert(identity, i);
            firstByDestination.insert(book.destination, i);
        }
    }
    return books;
}

QList<BookEntry> ShareOf(QList<BookEntry> books, int index, int count)
{
    if (count <= 1)
        return books;
    std::stable_sort(books.begin(), books.end(), [](const BookEntry &a, const BookEntry &b) {
        return QString::compare(a.shown, b.shown, Qt::CaseSensitive) < 0;
    });
    // The end of one share is the start of the next, so none overlap or leave a gap: 10 books in 3
    // shares give 0-3, 3-6 and 6-10, ends excluded. With more shares than books some are empty.
    // The 64-bit total keeps the product from overflowing.
    const qint64 total = books.size();
    const qsizetype first = qsizetype(total * (index - 1) / count);
    const qsizetype end = qsizetype(total * index / count);
    return books.mid(first, end - first);
}
