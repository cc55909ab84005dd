// tessaly-convert: converts Kindle books into PDFs from the command line.
#include "BatchRun.h"
#include "CommandLine.h"
#include "ConsoleReport.h"
#include "StopSignals.h"
#include "ToolGuard.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <csignal>
#include <cstdio>

namespace {

void Print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
    StartToolGuard();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSALY_PRODUCT_VERSION));
    // The tools' console output is a developer's diagnostic; QT_LOGGING_RULES
    // can still turn it on.
    QLoggingCategory::setFilterRules(QStringLiteral("tessaly.trace.debug=false"));

    const CommandLine commandLine = ParseCommandLine(QCoreApplication::arguments());
    switch (commandLine.outcome) {
    case CommandLineOutcome::ShowHelp:
        Print(stdout, commandLine.text);
        return 0;
    case CommandLineOutcome::ShowVersion:
        Print(stdout, QStringLiteral(TESSALY_PRODUCT_NAME " %1\n")
                          .arg(QCoreApplication::applicationVersion()));
        return 0;
    case CommandLineOutcome::UsageError:
        Print(stderr, PrintableText(commandLine.text) + u'\n'
                          + QCoreApplication::translate("tessaly-convert",
                                                        "Try \"%1 --help\" for more information.")
                                .arg(QStringLiteral("tessaly-convert"))
                          + u'\n');
        return UsageErrorStatus;
    case CommandLineOutcome::Refused:
        Print(stderr, PrintableText(commandLine.text) + u'\n');
        return UsageErrorStatus;
    case CommandLineOutcome::Run:
        break;
    }

    // A closed reader of our messages must not end us halfway through a book.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    int stopSignal = 0;
    {
        BatchRun run(commandLine.request);
        status = run.Exec();
        stopSignal = run.StopSignal();
    }
    // Cleaned up: a shell now learns that the run was interrupted (a loop
    // around us stops at Ctrl-C) instead of seeing an ordinary failure.
    if (stopSignal != 0)
        EndBySignal(stopSignal);
    return status;
}
