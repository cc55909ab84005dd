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
    return QStringLiteral("sample book %1 not found in %2 (set NORLIT_CORPUS to the folder of sample books)")
        .arg(name, CorpusFolder());
}
