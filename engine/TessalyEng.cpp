/*
 * Runs a list of files through ConvertFile, one after the other, on a worker thread, and tells the
 * owner of each change through a callback. Start launches RunWorker, which gives each item its
 * output path, asks before replacing an existing file, converts it and records the result. The
 * lock guards the items and the output folder, while the run's state, the callback and its data
 * are atomics. Stopping is cooperative: RequestStop or ShutDown moves the state away from Running,
 * and the worker notices between items.
 */
#include "TessalyEng.h"

#include "Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int32_t Running = static_cast<int32_t>(EngineState::Running);

} // namespace

TessalyEng::TessalyEng() = default;

TessalyEng::~TessalyEng()
{
    ShutDown();
}

void TessalyEng::ShutDown()
{
    // Cleared first, so the rest of the run no longer reaches an owner that may be going away. The
    // exchange changes the state of a running engine and leaves an idle or ended one alone. A
    // second call finds no thread to join, so a derived class can call this in its own destructor,
    // before the parts that the worker uses are gone.
    callback.store(nullptr);
    int32_t expected = Running;
    state.compare_exchange_strong(expected, static_cast<int32_t>(EngineState::Stopping));
    WaitForWorker();
}

int32_t TessalyEng::AddFile(const QString &path)
{
    if (!AcceptsFile(path))
        return -1;
    std::lock_guard guard(lock);
    ConvertItem item;
    item.source = path;
    item.state = static_cast<int32_t>(ItemState::New);
    items.push_back(item);
    return static_cast<int32_t>(items.size()) - 1;
}

bool TessalyEng::AcceptsFile(const QString &path) const
{
    // An empty list accepts every file. Otherwise "book.MOBI" is looked up as "mobi", so the list
    // has to be in lower case.
    const QString extensions = SourceExtensions();
    if (extensions.isEmpty())
        return true;
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    QString ext = path.mid(dot + 1);
    if (ext.isEmpty())
        return false;
    // Only ASCII letters fold, as the extension lists are ASCII.
    for (QChar &c : ext) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return SplitList(extensions).contains(ext);
}

QStringList TessalyEng::SplitList(const QString &text)
{
    // "a;b;" gives two pieces and an empty text gives none, as one empty piece at the end is
    // dropped.
    QStringList pieces = text.split(u';');
    if (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    return pieces;
}

ConvertItem TessalyEng::GetItem(int32_t index) const
{
    // Returns a copy, so the caller can read it without the lock. An index out of range gives a
    // default item, whose state 0 equals New.
    std::lock_guard guard(lock);
    if (index < 0 || index >= static_cast<int32_t>(items.size()))
        return ConvertItem{};
    return items[size_t(index)];
}

int32_t TessalyEng::ItemCount() const
{
    std::lock_guard guard(lock);
    return static_cast<int32_t>(items.size());
}

void TessalyEng::RemoveItem(int32_t index)
{
    // The items after the removed one move down by one, so indexes noted earlier no longer fit
    // them.
    std::lock_guard guard(lock);
    if (index >= 0 && index < static_cast<int32_t>(items.size()))
        items.erase(items.begin() + index);
}

void TessalyEng::RestoreItem(int32_t index, const ConvertItem &saved)
{
    std::lock_guard guard(lock);
    if (index < 0 || index >= static_cast<int32_t>(items.size()))
        return;
    // The source stays as it is, and no notification is sent.
    ConvertItem &item = items[size_t(index)];
    item.state = saved.state;
    item.destination = saved.destination;
    item.reason = saved.reason;
    item.pages = saved.pages;
    item.note = saved.note;
}

QString TessalyEng::KeptDestinationReason() const
{
    return QCoreApplication::translate("TessalyEng", "the existing %1 was kept")
        .arg(TargetExtension().toUpper());
}

void TessalyEng::ClearItems()
{
    std::lock_guard guard(lock);
    items.clear();
}

void TessalyEng::SetCallback(EngineCallback newCallback, void *newUserData)
{
    // The data goes in before the function, so a worker that picks up the new function finds its
    // data in place.
    userData.store(newUserData);
    callback.store(newCallback);
}

void TessalyEng::SetOutputFolder(const QString &folder)
{
    std::lock_guard guard(lock);
    outputFolder = folder;
}

EngineState TessalyEng::GetState() const
{
    return static_cast<EngineState>(state.load());
}

int32_t TessalyEng::Notify(EngineEvent kind, int32_t index, int32_t value)
{
    // Loaded once, so the pointer that is checked is the one that is called. Without a callback
    // the answer is 0, which RunWorker takes as a refusal to overwrite.
    const EngineCallback function = callback.load();
    if (!function)
        return 0;
    return function(userData.load(), static_cast<int32_t>(kind), index, value);
}

bool TessalyEng::Start()
{
    // The previous thread must be joined first: assigning to a std::thread that is still joinable
    // ends the program. The state is Running before the launch, so a stop requested right
    // afterwards is not lost. The result is true even when no thread could be made; the owner then
    // learns of it through the notifications of a stopped run.
    WaitForWorker();
    state.store(Running);
    Notify(EngineEvent::EngineStateChanged, -1, Running);
    workerActive.store(true);
    if (!LaunchWorker()) {
        // Nothing would ever end this run: end it here as a stopped run ends.
        for (int32_t i = 0; i < ItemCount(); ++i)
            SetItemState(i, ItemState::Waiting);
        EndStoppedRun();
        workerActive.store(false);
    }
    return true;
}

bool TessalyEng::LaunchWorker()
{
    try {
        workerThread = std::thread([this] { RunWorker(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void TessalyEng::RequestStop()
{
    int32_t expected = Running;
    const int32_t stopping = static_cast<int32_t>(EngineState::Stopping);
    // Succeeds just from Running, so repeated requests notify once and an ended run is left alone.
    if (state.compare_exchange_strong(expected, stopping))
        Notify(EngineEvent::EngineStateChanged, -1, stopping);
}

bool TessalyEng::IsWorkerActive() const
{
    return workerActive.load();
}

void TessalyEng::WaitForWorker()
{
    // The worker can get here itself through a callback, and a thread cannot join itself.
    if (workerThread.joinable() && workerThread.get_id() != std::this_thread::get_id())
        workerThread.join();
}

void TessalyEng::SetFailureReason(const QString &reason)
{
    // Set without the lock, like the skip reason, page count and note below: RunWorker clears them
    // before ConvertFile and reads them after it, so they belong to the worker thread.
    failureReason = reason;
}

void TessalyEng::SetItemSkipped(const QString &reason)
{
    // An empty reason does not count as a skip, since RunWorker tests the text.
    skipReason = reason;
}

void TessalyEng::SetPageCount(int32_t pages)
{
    pageCount = pages;
}

void TessalyEng::SetItemNote(const QString &note)
{
    itemNote = note;
}

bool TessalyEng::MayReplaceDestination() const
{
    return replaceAllowed;
}

void TessalyEng::SetToolFolder(const QString &folder)
{
    toolFolder = folder;
}

QString TessalyEng::ToolStartError() const
{
    return toolStartError;
}

// The reason, pages and note go with the state, so whoever is notified
// reads them.
void TessalyEng::SetItemState(int32_t index, ItemState newState, const QString &reason,
                              int32_t pages, const QString &note)
{
    {
        std::lock_guard guard(lock);
        if (index < 0 || index >= static_cast<int32_t>(items.size()))
            return;
        items[size_t(index)].state = static_cast<int32_t>(newState);
        items[size_t(index)].reason = reason;
        items[size_t(index)].pages = pages;
        items[size_t(index)].note = note;
    }
    // Sent after the lock is released, so the callback can call GetItem, which takes it.
    Notify(EngineEvent::ItemStateChanged, index, static_cast<int32_t>(newState));
}

void TessalyEng::RunWorker()
{
    for (int32_t i = 0; i < ItemCount(); ++i)
        SetItemState(i, ItemState::Waiting);

    for (int32_t i = 0; i < ItemCount(); ++i) {
        if (state.load() != Running)
            break;
        QString source;
        QString destination;
        {
            // The paths are copied under the lock, so the conversion itself runs without holding
            // it.
            std::lock_guard guard(lock);
            if (i >= static_cast<int32_t>(items.size()))
                break;
            source = items[size_t(i)].source;
            destination = MakeOutputPath(source, outputFolder);
            items[size_t(i)].destination = destination;
        }
        currentIndex.store(i);
        failureReason.clear();
        skipReason.clear();
        pageCount = -1;
        itemNote.clear();
        replaceAllowed = false;
        SetItemState(i, ItemState::Running);

        if (DestinationExists(destination)) {
            // An answer other than 1 keeps the file and stops this item alone; the run goes on
            // with the next.
            if (Notify(EngineEvent::OverwriteQuery, i, 0) != 1) {
                SetItemState(i, ItemState::Stopped, KeptDestinationReason());
                continue;
            }
            replaceAllowed = true;
        }
        // The order matters: a success counts even if a stop came meanwhile, and a skip keeps its
        // reason. A failure while the state is no longer Running is put down to the stop, so the
        // item ends as Stopped and not Failed.
        const bool converted = ConvertFile(source, destination);
        if (converted)
            SetItemState(i, ItemState::Finished, QString(), pageCount, itemNote);
        else if (!skipReason.isEmpty())
            SetItemState(i, ItemState::Stopped, skipReason);
        else if (state.load() == Running)
            SetItemState(i, ItemState::Failed, failureReason);
        else
            SetItemState(i, ItemState::Stopped);
    }

    // A stop that arrives during the last item makes the exchange fail, and the run ends as
    // Stopped.
    int32_t expected = Running;
    const int32_t finished = static_cast<int32_t>(EngineState::Finished);
    if (state.compare_exchange_strong(expected, finished))
        Notify(EngineEvent::EngineStateChanged, -1, finished);
    else
        EndStoppedRun();

    currentIndex.store(-1);
    // Cleared last, so IsWorkerActive still says true during the final notification.
    workerActive.store(false);
}

// A destination exists when it can be opened as a file (a folder cannot be
// replaced). The open must not wait: a FIFO put there would block it until
// someone wrote into it.
bool TessalyEng::DestinationExists(const QString &destination) const
{
    const QByteArray path = QFile::encodeName(destination);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // A folder can be opened for reading too, so the type has to be checked.
    const bool file = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return file;
}

void TessalyEng::EndStoppedRun()
{
    // Items that finished or failed keep their state. The engine's state changes after the items,
    // so whoever sees Stopped finds none of them still waiting.
    for (int32_t i = 0; i < ItemCount(); ++i) {
        if (GetItem(i).state == static_cast<int32_t>(ItemState::Waiting))
            SetItemState(i, ItemState::Stopped);
    }
    const int32_t stopped = static_cast<int32_t>(EngineState::Stopped);
    state.store(stopped);
    Notify(EngineEvent::EngineStateChanged, -1, stopped);
}

QString TessalyEng::MakeOutputPath(const QString &source, const QString &folder) const
{
    const QString name = FileNamePart(source);
    QString base = folder;
    // "/out/" and "/out" give the same path, while a lone "/" is kept.
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    QString path = base + u'/' + name;

    const QString ext = TargetExtension();
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot counts when it comes after the last '/', so the folder "/my.books" does not cut a name
    // that has no extension. With the target "pdf", "a.b.mobi" becomes "a.b.pdf", and "a.PDF"
    // keeps its spelling.
    if (dot > path.lastIndexOf(u'/')) {
        if (path.mid(dot + 1).compare(ext, Qt::CaseInsensitive) == 0)
            return path;
        path.truncate(dot);
    }
    if (!ext.isEmpty())
        path += u'.' + ext;
    return path;
}
