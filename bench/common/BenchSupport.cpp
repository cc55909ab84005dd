#include "BenchSupport.h"

#include "Corpus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>

double Median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int RoundsOption(const QStringList &arguments, int fallback)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--rounds"));
    const int rounds = at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
    return std::max(rounds, 1);
}

QProcessEnvironment PrivateEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    return env;
}

void UsePrivateEnvironment(const QString &home)
{
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
}

QStringList CorpusBooks()
{
    const QDir corpus(CorpusFolder());
    QStringList books;
    for (const QString &name : corpus.entryList({QStringLiteral("*.mobi")}, QDir::Files, QDir::Name))
        books << corpus.filePath(name);
    return books;
}

QStringList ConvertibleCorpusBooks()
{
    QStringList books = CorpusBooks();
    books.removeIf([](const QString &book) { return QFileInfo(book).fileName().contains(QStringLiteral("drm")); });
    return books;
}

bool CorpusPresent()
{
    const QString missing = MissingCorpus();
    if (!missing.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(missing));
    return missing.isEmpty();
}

QString CoreTool(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/core/") + name;
}

int RunProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

void RunToolsByHand(const QString &book, const QString &htmlFolder, const QString &pdf,
                    const QProcessEnvironment &environment)
{
    RunProgram(CoreTool(QStringLiteral("mobi2html")), {book, htmlFolder}, environment);
    const QString page = htmlFolder + u'/' + QFileInfo(book).completeBaseName() + QStringLiteral(".html");
    if (!QFileInfo::exists(page))
        return;
    RunProgram(CoreTool(QStringLiteral("wkhtmltopdf")),
               {QStringLiteral("--page-width"), QStringLiteral("210"), QStringLiteral("--page-height"),
                QStringLiteral("297"), page, pdf},
               environment);
}

double ToolsByHandSeconds(const QStringList &books, const QString &work, const QProcessEnvironment &environment)
{
    const QString html = work + QStringLiteral("/html");
    QElapsedTimer timer;
    timer.start();
    for (const QString &book : books) {
        const QString base = QFileInfo(book).completeBaseName();
        RunToolsByHand(book, html, work + u'/' + base + QStringLiteral(".pdf"), environment);
        QDir(html).removeRecursively();
    }
    return timer.nsecsElapsed() / 1e9;
}

ArgumentVector::ArgumentVector(const QStringList &words)
{
    for (const QString &word : words)
        bytes.push_back(word.toLocal8Bit());
    for (QByteArray &word : bytes)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
}
