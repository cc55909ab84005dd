/*
 * Locates the sample books and words the reason when they cannot be used. The environment is read
 * again on each call, and an empty variable counts as unset.
 */
#include "Corpus.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString WhereToFind = QStringLiteral(
    "the sample books are kept outside the repository; set NORLIT_CORPUS to their folder");

} // namespace

QString CorpusFolder()
{
    const QString configured = qEnvironmentVariable("NORLIT_CORPUS");
    return configured.isEmpty() ? QStringLiteral(TESSALY_CORPUS_DIR) : configured;
}

QString CorpusBook(const QString &name)
{
    return CorpusFolder() + u'/' + name;
}

QString MissingCorpus()
{
    // A folder that does not exist lists nothing, so it gives the same message as an empty one.
    if (!QDir(CorpusFolder()).entryList({QStringLiteral("*.mobi")}, QDir::Files).isEmpty())
        return QString();
    return QStringLiteral("no sample books in %1: %2").arg(CorpusFolder(), WhereToFind);
}

QString MissingCorpusBook(const QString &name)
{
    if (QFileInfo(CorpusBook(name)).isFile())
        return QString();
    return QStringLiteral("no %1 in %2: %3").arg(name, CorpusFolder(), WhereToFind);
}
