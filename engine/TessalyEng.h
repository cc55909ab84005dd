#pragma once

#include "EngineTypes.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

// The abstract conversion engine: the job list, the run state, the output
// folder and the owner's callback. A concrete engine supplies the
// format-specific steps; a worker thread walks the list (Start/RequestStop).
class TessalyEng
{
public:
    TessalyEng();
    // Shuts the worker down (see ShutDown).
    virtual ~TessalyEng();

    TessalyEng(const TessalyEng &) = delete;
    TessalyEng &operator=(const TessalyEng &) = delete;

    // Accepted source extensions without dots, separated by ';'.
    virtual QString SourceExtensions() const = 0;
    // Extension of produced files, without dot. Must not take the lock.
    virtual QString TargetExtension() const = 0;
    // Runs on the worker thread without the lock.
    virtual bool ConvertFile(const QString &source, const QString &destination) = 0;
    // Each chunk (at most 4096 bytes, NUL-terminated) of a tool's output.
    virtual void OnToolOutput(const char *chunk) = 0;

    int32_t AddFile(const QString &path);
    bool AcceptsFile(const QString &path) const;
    static QStringList SplitList(const QString &text);
    ConvertItem GetItem(int32_t index) const;
    int32_t ItemCount() const;
    void RemoveItem(int32_t index);
    void ClearItems();
    // Puts back what an item ended with in an earlier session (its state,
    // destination, reason, pages and note); the source stays. Not during a
    // run.
    void RestoreItem(int32_t index, const ConvertItem &saved);
    // The reason an item keeps when the owner declined to replace its
    // existing destination: "the existing PDF was kept".
    QString KeptDestinationReason() const;
    void SetCallback(EngineCallback callback, void *userData);
    void SetOutputFolder(const QString &folder);
    EngineState GetState() const;

    bool Start();
    void RequestStop();
    // True from Start until the worker has taken its last step.
    bool IsWorkerActive() const;
    // Joins the worker of the current or last run, if any.
    void WaitForWorker();
    // Silences the callback, asks a running worker to stop and waits for it.
    // A concrete engine calls it in its own destructor, since the worker calls
    // its operations. The caller must not be blocking the worker meanwhile
    // (the window waits for IsWorkerActive() to turn false before closing).
    void ShutDown();

    QString MakeOutputPath(const QString &source, const QString &folder) const;

    // Runs one shell command line through a script in the tool folder (the
    // workspace unless SetToolFolder says otherwise); true while the run is
    // still going on (the caller judges the tool by the files it made), false
    // after a stop or when the tool could not start.
    bool RunTool(const QString &command);

protected:
    // Creates the worker thread; false when it cannot be created.
    virtual bool LaunchWorker();
    int32_t Notify(EngineEvent kind, int32_t index, int32_t value);
    // Called by ConvertFile on the worker thread: why the current item
    // failed, in a few words. It is kept with the item when it ends Failed.
    void SetFailureReason(const QString &reason);
    // Called by ConvertFile when it returns false: the item was not converted
    // for this reason, which is no failure (its destination appeared
    // meanwhile); it ends Stopped and keeps the reason.
    void SetItemSkipped(const QString &reason);
    // Called by ConvertFile: the pages of what it made, kept with the item
    // when it ends Finished.
    void SetPageCount(int32_t pages);
    // Called by ConvertFile: what the user should know about what it made,
    // kept with the item when it ends Finished.
    void SetItemNote(const QString &note);
    // Worker thread: whether the owner agreed to replace the current item's
    // existing destination. Without that, a file that appears at the
    // destination during the conversion must be left as it is.
    bool MayReplaceDestination() const;
    // Worker thread: where RunTool writes its scripts; empty for the workspace.
    void SetToolFolder(const QString &folder);
    // Why the last RunTool could not start its tool, as the system words it;
    // empty when it started.
    QString ToolStartError() const;
    // Whether the last RunTool failed because its script could not be
    // written into the tool folder (ToolStartError() says why).
    bool ToolScriptUnwritten() const { return toolScriptUnwritten; }
    // Worker thread: the wall clock of each tool run, in milliseconds of
    // this process not being stopped. A tool still running then is killed,
    // whatever its state (a stopped tool too), and the run goes on.
    void SetToolTimeLimit(qint64 ms) { toolTimeLimitMs = ms; }
    // Whether the last RunTool's tool was ended by that wall clock.
    bool ToolTimedOut() const { return toolTimedOut; }
    // Worker thread: a descriptor the tools inherit (as their descriptor 3),
    // or -1. What it locks stays locked while any of them still runs, even
    // after this process has died.
    void SetToolHeldFile(int fd) { toolHeldFd = fd; }

private:
    void RunWorker();
    void SetItemState(int32_t index, ItemState state, const QString &reason = QString(),
                      int32_t pages = -1, const QString &note = QString());
    bool DestinationExists(const QString &destination) const;
    void EndStoppedRun();
    bool WaitForTool();
    bool ReadToolOutput();
    void EndChild(bool stopRequested);

    mutable std::mutex lock;
    std::thread workerThread;
    std::atomic<bool> workerActive{false};
    int childStdoutRead = -1;
    pid_t childProcess = -1;
    std::atomic<int32_t> state{static_cast<int32_t>(EngineState::Idle)};
    std::atomic<int32_t> currentIndex{-1};
    QString outputFolder;
    std::atomic<EngineCallback> callback{nullptr};
    std::atomic<void *> userData{nullptr};
    std::vector<ConvertItem> items;
    // Worker thread only: the current item's outcome and the tool runs.
    QString failureReason;
    QString skipReason;
    int32_t pageCount = -1;
    QString itemNote;
    bool replaceAllowed = false;
    QString toolFolder;
    QString toolStartError;
    bool toolScriptUnwritten = false;
    bool toolTimedOut = false;
    int toolHeldFd = -1;
    // Beyond the tools' own wall clock (300 s), so that theirs speaks first.
    qint64 toolTimeLimitMs = 330 * 1000;
    char readBuffer[4096 + 1] = {};
};

// Writes the script that runs one command and then deletes itself, in folder
// (the workspace when empty), under a name no other script holds; returns
// its path, or an empty text when it cannot be written (error then says why).
QString WriteToolScript(const QString &command, const QString &folder = QString(),
                        QString *error = nullptr);

// Wraps text in single quotes for /bin/sh, each ' written as '\''.
QString ShellQuote(const QString &text);
