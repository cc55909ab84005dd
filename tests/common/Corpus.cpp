#include "Corpus.h"

#include <QFileInfo>

QString CorpusFolder()
{
    const QString configured = qEnvironmentVariable("NORLIT_CORPUS");
    return configured.isEmpty() ? QStringLiteral(TESSALY_CORPUS_DIR) : configured;
}

QString CorpusBook(const QString &name)
{
    return CorpusFolder() + u'/' + name;
}

QString MissingCorpusBook(const QString &name)
{
    if (QFileInfo(CorpusBook(name)).isFile())
        return QString();
    return QStringLiteral("no %1 in %2: the sample books are kept outside the repository; "
                          "set NORLIT_CORPUS to their folder")
        .arg(name, CorpusFolder());
}
