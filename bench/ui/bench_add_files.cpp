// Times one Add of 10,000 files in the main window against one Add of 100,
// in the same run, and prints the ratio (target: the large Add under 2 s).
// With --run N it also converts N queued non-books and reports the longest
// pause of the window's event loop during the run.
// Usage: bench_add_files [--run N]

#include "BenchSupport.h"
#include "MessageBox.h"
#include "SystemDialogs.h"
#include "TessalyDlg.h"
#include "Trace.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

QStringList g_chosen;

QStringList ChooseFiles(QWidget *, const QString &, const QString &, const QString &)
{
    return g_chosen;
}

int AnswerOk(QWidget *, const QString &, QMessageBox::StandardButtons)
{
    return QMessageBox::Ok;
}

void Quiet(const QString &)
{
}

QStringList MakeFiles(const QString &folder, int count)
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/book-%1.mobi").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("not a book");
        paths.append(path);
    }
    return paths;
}

double AddSeconds(const QStringList &paths)
{
    CTessalyDlg dlg;
    dlg.show();
    g_chosen = paths;
    QElapsedTimer timer;
    timer.start();
    dlg.findChild<QPushButton *>(QString::number(CTessalyDlg::IdAdd))->click();
    QCoreApplication::processEvents();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (dlg.Engine().ItemCount() != paths.size())
        std::printf("warning: %d of %lld files added\n", int(dlg.Engine().ItemCount()),
                    static_cast<long long>(paths.size()));
    return seconds;
}

// The longest gap between ticks of a 10 ms timer while a run goes on.
void RunResponsiveness(const QString &folder, int count)
{
    CTessalyDlg dlg;
    dlg.show();
    g_chosen = MakeFiles(folder + QStringLiteral("/run"), count);
    dlg.findChild<QPushButton *>(QString::number(CTessalyDlg::IdAdd))->click();
    const QString out = folder + QStringLiteral("/out");
    QDir().mkpath(out);
    dlg.findChild<QLineEdit *>(QString::number(CTessalyDlg::IdOutputFolder))->setText(out);

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        last = now;
    });
    clock.start();
    ticker.start(10);
    dlg.findChild<QPushButton *>(QString::number(CTessalyDlg::IdConvert))->click();
    while (dlg.Engine().IsWorkerActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ticker.stop();
    std::printf("run over %d files: %.1f s, longest event-loop pause %lld ms\n", count,
                clock.elapsed() / 1000.0, static_cast<long long>(longest));
}

} // namespace

int main(int argc, char **argv)
{
    // Settings and the workspace go to a scratch home, never the user's.
    QTemporaryDir home;
    UsePrivateEnvironment(home.path());
    QApplication app(argc, argv);
    SetChooseSourceFilesHook(&ChooseFiles);
    SetMessageHook(&AnswerOk);
    SetTraceSink(&Quiet);

    const QStringList small = MakeFiles(home.path() + "/small", 100);
    const QStringList large = MakeFiles(home.path() + "/large", 10000);
    AddSeconds(small);
    const double smallSeconds = AddSeconds(small);
    const double largeSeconds = AddSeconds(large);
    std::printf("Add of 100 files:    %8.4f s\n", smallSeconds);
    std::printf("Add of 10,000 files: %8.4f s (%s the 2 s target)\n", largeSeconds,
                largeSeconds < 2.0 ? "within" : "OVER");
    std::printf("ratio 10,000 / 100:  %8.1f (100 would be linear)\n", largeSeconds / smallSeconds);

    const QStringList args = app.arguments();
    const qsizetype run = args.indexOf(QStringLiteral("--run"));
    if (run > 0 && run + 1 < args.size())
        RunResponsiveness(home.path(), args[run + 1].toInt());
    return 0;
}
