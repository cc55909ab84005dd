#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

// What the benchmarks share: medians, their --rounds option, a private home,
// the sample books, and the two tools run by hand as the pipeline runs them.

// The middle value, or the mean of the two middle ones; 0 for no values.
double Median(QList<double> values);
// The N of --rounds N among the arguments (at least 1), else fallback.
int RoundsOption(const QStringList &arguments, int fallback = 3);

// HOME and the XDG data and config folders inside home, so nothing a
// benchmark runs reaches the user's settings or workspace.
QProcessEnvironment PrivateEnvironment(const QString &home);
// The same for this process and whatever it starts; call it before the
// application object exists.
void UsePrivateEnvironment(const QString &home);

// The sample books at the top of the corpus folder (NORLIT_CORPUS, else
// ../shared/corpus beside the source tree), by name; large/ is left out.
QStringList CorpusBooks();
// The same without the DRM-protected books, which no route converts.
QStringList ConvertibleCorpusBooks();
// Whether the corpus folder holds sample books; says why not on stderr.
bool CorpusPresent();

// A tool in core/ beside the benchmark.
QString CoreTool(const QString &name);
// Runs the program to its end with all its output discarded; its exit
// code, or -1 when it crashed or could not start.
int RunProgram(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
// core/mobi2html on the book into htmlFolder, then core/wkhtmltopdf on its
// page at A4 into pdf, when the page was written. The caller removes the
// folder.
void RunToolsByHand(const QString &book, const QString &htmlFolder, const QString &pdf,
                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
// RunToolsByHand on each book in turn, into work/html (removed after each
// book) and work/NAME.pdf; the seconds it all took.
double ToolsByHandSeconds(const QStringList &books, const QString &work, const QProcessEnvironment &environment);

// A command's words as exec wants them: null-terminated, kept alive as long
// as the object.
class ArgumentVector
{
public:
    explicit ArgumentVector(const QStringList &words);
    char **data() { return pointers.data(); }

private:
    std::vector<QByteArray> bytes;
    std::vector<char *> pointers;
};
