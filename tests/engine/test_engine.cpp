/*
 * Drives whole engine runs with conversions whose outcome and timing the test decides through file
 * names and semaphores. ScriptedEng plays the converter on the worker thread, while Recorder plays
 * the owner and logs each notification, so a test can compare a run with the exact sequence it
 * expects. The usual path is to add sources, set callback and output folder, start, wait for the
 * recorder's finished semaphore, then call WaitForWorker before reading results. A recorder needs
 * its engine pointer before the run starts, because its callback reads items back from the engine.
 */
#include "Paths.h"
#include "PrivateHome.h"
#include "TessalyEng.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// One notification as the callback received it. A kind of -1 is not an engine event: Recorder adds
// such an entry when the state stored in the item differs from the state reported, so the mismatch
// breaks the comparison of the whole sequence.
struct Note {
    int32_t kind;
    int32_t index;
    int32_t value;
    bool operator==(const Note &o) const { return kind == o.kind && index == o.index && value == o.value; }
};

// QtTest finds this overload by argument lookup and prints it when a comparison of notes fails. It
// frees the text with delete[], which is why the result comes from qstrdup. Note{2, -1, 5} gives
// "(2, -1, 5)".
char *toString(const Note &n)
{
    return qstrdup(QByteArray("(%1, %2, %3)").replace("%1", QByteArray::number(n.kind))
                       .replace("%2", QByteArray::number(n.index)).replace("%3", QByteArray::number(n.value)));
}

using Notes = QList<Note>;

// ConvertFile acts by the source's file name: "fail*" fails, "hold*" waits
// until the test releases it (or the run is stopped), anything else writes
// the destination and succeeds.
class ScriptedEng : public TessalyEng
{
public:
    // The worker has to end here, while this class's part of the object still exists. Once this
    // destructor is done, the semaphores and onGiveUp that ConvertFile uses are destroyed, and the
    // override itself can no longer be reached.
    ~ScriptedEng() override { ShutDown(); }
    QString SourceExtensions() const override { return QStringLiteral("mobi"); }
    QString TargetExtension() const override { return QStringLiteral("pdf"); }
    void OnToolOutput(const char *) override {}

    // Runs on the worker thread. The name is recorded first, so Converted() lists attempts,
    // including those that fail or are stopped.
    bool ConvertFile(const QString &source, const QString &destination) override
    {
        {
            // The lock has a block of its own so that it is released before a "hold" wait;
            // otherwise Converted() would block for as long as the conversion is held.
            std::lock_guard guard(mutex);
            converted << FileNamePart(source);
        }
        const QString name = FileNamePart(source);
        // "*why*" gives a reason, whatever the outcome.
        if (name.contains("why"))
            SetFailureReason("reason of " + name);
        // The prefix sets the outcome, while "why" may stand anywhere in the name. So
        // "hold-why.mobi" stores a reason and then waits, and "ok-why.mobi" stores a reason and
        // still succeeds.
        if (name.startsWith("fail"))
            return false;
        if (name.startsWith("hold")) {
            // Tells the test that the worker is now inside the conversion, so that a following
            // RequestStop is certain to arrive in the middle of an item.
            entered.release();
            // Waits in steps of 10 ms so that a stop is noticed without a release. With
            // giveUpOnStop off, a stop alone does not end the loop and the test has to release it.
            while (!release.tryAcquire(1, 10)) {
                if (GetState() != EngineState::Running && giveUpOnStop) {
                    if (onGiveUp)
                        onGiveUp();
                    return false;
                }
            }
            return holdResult;
        }
        QFile out(destination);
        // WriteOnly empties an existing file, so an old output is replaced as a whole. A failed
        // open or write makes the item fail.
        return out.open(QIODevice::WriteOnly) && out.write("converted") > 0;
    }

    QStringList Converted()
    {
        // The copy that is returned is made before the guard is released, so the test can call
        // this while the worker is running.
        std::lock_guard guard(mutex);
        return converted;
    }

    // With launchFails set, the base is not called at all, and Start has to handle a run that has
    // no worker.
    bool LaunchWorker() override { return launchFails ? false : TessalyEng::LaunchWorker(); }

    QSemaphore entered;
    QSemaphore release;
    // The result of a held conversion that was released. One that gives up after a stop returns
    // false whatever this says.
    bool holdResult = false;
    // Read by the worker without a lock, so it has to be set before Start, as do holdResult and
    // onGiveUp.
    bool giveUpOnStop = false;
    // Runs on the worker when a held conversion gives up after a stop.
    std::function<void()> onGiveUp;
    bool launchFails = false;

private:
    std::mutex mutex;
    QStringList converted;
};

// Shared by the owner's thread and the worker, both of which deliver notifications. The tests
// declare it after the engine, so it is destroyed first; a run must therefore be over before the
// test function returns, or the worker would call into a dead object.
struct Recorder {
    TessalyEng *engine = nullptr;
    std::mutex mutex;
    Notes notes;
    // Runs parallel to notes, one thread for each notification. Only an added -1 note makes the
    // two lists differ in length.
    QList<std::thread::id> threads;
    // "index state reason" as the owner reads the item at each item notification.
    QStringList itemsSeen;
    // 1 lets the engine replace an existing output, so a repeated run with a default recorder
    // converts again.
    int32_t overwriteAnswer = 1;
    QStringList overwriteDestinations;
    QSemaphore finished;

    // The mutex is held for the whole call and is not recursive, so nothing in here may call an
    // engine method that notifies on the same thread.
    static int32_t Callback(void *data, int32_t kind, int32_t index, int32_t value)
    {
        auto *self = static_cast<Recorder *>(data);
        std::lock_guard guard(self->mutex);
        self->notes << Note{kind, index, value};
        self->threads << std::this_thread::get_id();
        if (kind == int32_t(EngineEvent::ItemStateChanged)) {
            // The state is stored before it is reported.
            const ConvertItem item = self->engine->GetItem(index);
            if (item.state != value)
                self->notes << Note{-1, index, value};
            // With an empty reason the pattern would leave a space at the end; trimming it turns
            // "0 1 " into "0 1".
            self->itemsSeen << QString("%1 %2 %3").arg(index).arg(value).arg(item.reason).trimmed();
        }
        if (kind == int32_t(EngineEvent::OverwriteQuery)) {
            self->overwriteDestinations << self->engine->GetItem(index).destination;
            return self->overwriteAnswer;
        }
        // Only the two final states release the semaphore, so one run gives one release. It
        // happens inside the callback, when the worker may still be on its way out; hence the
        // WaitForWorker calls after it.
        if (kind == int32_t(EngineEvent::EngineStateChanged)
            && (value == int32_t(EngineState::Finished) || value == int32_t(EngineState::Stopped)))
            self->finished.release();
        return 0;
    }

    // Returns a copy and leaves the notes in place, so a later call returns the earlier entries
    // again along with the new ones.
    Notes Take()
    {
        std::lock_guard guard(mutex);
        return notes;
    }
};

// Short names keep the expected sequences readable. Engine notes carry index -1: {S, -1, 5} is the
// end of a finished run, {I, 0, 5} the end of a finished item 0.
constexpr int32_t S = 2; // EngineStateChanged
constexpr int32_t I = 3; // ItemStateChanged
constexpr int32_t Q = 1; // OverwriteQuery

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void twoItemsConvert();
    void emptyList();
    void stopBeforeFirstItem();
    void stopDuringItem_data();
    void stopDuringItem();
    void overwriteAnswer_data();
    void overwriteAnswer();
    void existingDestinationWithoutCallback();
    void failingMiddleItem();
    void failureReasonGoesWithFailedItem();
    void failureReasonNotKeptByStoppedItem();
    void secondRunConvertsAgain();
    void notificationThreads();
    void requestStopOutsideRunDoesNothing();
    void launchFailureEndsAsStoppedRun();
    void destructionStopsAndWaitsForWorker();
    void itemAccessors();

private:
    void RunToEnd(ScriptedEng &eng, Recorder &rec);
    QString AddSource(ScriptedEng &eng, const QString &name);

    std::unique_ptr<QTemporaryDir> dir;
    QString outDir;
};

// QtTest runs this before the other functions and runs none of them if it fails, so no engine is
// used without the private home.
void TestEngine::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

// Called before each test function and again for each data row, so the rows of overwriteAnswer all
// start with an empty output folder.
void TestEngine::init()
{
    dir = std::make_unique<QTemporaryDir>();
    outDir = dir->path() + "/out";
    QDir().mkpath(outDir);
}

void TestEngine::cleanup()
{
    dir.reset();
}

// Creates an empty file, which is enough because ScriptedEng looks only at the name. Items get
// their indexes in the order of these calls, and the expected sequences depend on that.
QString TestEngine::AddSource(ScriptedEng &eng, const QString &name)
{
    const QString path = dir->path() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    eng.AddFile(path);
    return path;
}

void TestEngine::RunToEnd(ScriptedEng &eng, Recorder &rec)
{
    rec.engine = &eng;
    eng.SetCallback(&Recorder::Callback, &rec);
    eng.SetOutputFolder(outDir);
    QVERIFY(eng.Start());
    // Takes the single release that the run gives, so the same recorder can serve a further run
    // without seeing a stale signal.
    QVERIFY(rec.finished.tryAcquire(1, 10000));
    // The final state is reported by the worker itself, which is therefore still alive when the
    // semaphore is released. IsWorkerActive can be checked reliably only after this wait.
    eng.WaitForWorker();
    QVERIFY(!eng.IsWorkerActive());
}

void TestEngine::twoItemsConvert()
{
    ScriptedEng eng;
    Recorder rec;
    AddSource(eng, "a.mobi");
    AddSource(eng, "b.mobi");
    RunToEnd(eng, rec);
    // All items are first reported as waiting (1), and only then does the first one start (2) and
    // finish (5). The engine's own 2 and 5 enclose the item notes.
    QCOMPARE(rec.Take(), (Notes{{S, -1, 2}, {I, 0, 1}, {I, 1, 1}, {I, 0, 2}, {I, 0, 5},
                                {I, 1, 2}, {I, 1, 5}, {S, -1, 5}}));
    QCOMPARE(eng.GetState(), EngineState::Finished);
    QCOMPARE(eng.GetItem(0).destination, outDir + "/a.pdf");
    QCOMPARE(eng.GetItem(1).state, int32_t(ItemState::Finished));
    QVERIFY(QFile::exists(outDir + "/b.pdf"));
}

// A run without items is still a valid run: Start returns true and the engine goes from 2 to 5
// with no item note between.
void TestEngine::emptyList()
{
    ScriptedEng eng;
    Recorder rec;
    RunToEnd(eng, rec);
    QCOMPARE(rec.Take(), (Notes{{S, -1, 2}, {S, -1, 5}}));
}

void TestEngine::stopBeforeFirstItem()
{
    ScriptedEng eng;
    Recorder rec;
    AddSource(eng, "a.mobi");
    AddSource(eng, "b.mobi");
    rec.engine = &eng;
    // Stop from inside the last "waiting" notification: the worker has not
    // reached the first item yet.
    struct Stopper {
        static int32_t Callback(void *data, int32_t kind, int32_t index, int32_t value)
        {
            auto *rec = static_cast<Recorder *>(data);
            // Recorder::Callback has to return, and so release its mutex, before RequestStop is
            // called. RequestStop reports state 3 on this same thread through this same callback
            // and would otherwise deadlock.
            const int32_t answer = Recorder::Callback(data, kind, index, value);
            if (kind == I && index == 1 && value == int32_t(ItemState::Waiting))
                rec->engine->RequestStop();
            return answer;
        }
    };
    eng.SetCallback(&Stopper::Callback, &rec);
    eng.SetOutputFolder(outDir);
    eng.Start();
    QVERIFY(rec.finished.tryAcquire(1, 10000));
    eng.WaitForWorker();
    // Both items go from waiting (1) straight to stopped (4) with no 2 between, and the run ends
    // as 4, not 5.
    QCOMPARE(rec.Take(), (Notes{{S, -1, 2}, {I, 0, 1}, {I, 1, 1}, {S, -1, 3}, {I, 0, 4}, {I, 1, 4}, {S, -1, 4}}));
    QVERIFY(eng.Converted().isEmpty());
    QCOMPARE(eng.GetState(), EngineState::Stopped);
}

// After a stop, a conversion that returns false counts as stopped, not as failed, while one that
// returns true keeps its success.
void TestEngine::stopDuringItem_data()
{
    QTest::addColumn<bool>("convertResult");
    QTest::addColumn<int32_t>("heldItemEnd");
    QTest::newRow("item then fails") << false << int32_t(ItemState::Stopped);
    QTest::newRow("item still succeeds") << true << int32_t(ItemState::Finished);
}

void TestEngine::stopDuringItem()
{
    QFETCH(bool, convertResult);
    QFETCH(int32_t, heldItemEnd);
    ScriptedEng eng;
    Recorder rec;
    eng.holdResult = convertResult;
    AddSource(eng, "a.mobi");
    AddSource(eng, "hold.mobi");
    AddSource(eng, "c.mobi");
    rec.engine = &eng;
    eng.SetCallback(&Recorder::Callback, &rec);
    eng.SetOutputFolder(outDir);
    eng.Start();
    // The order of the next three steps fixes the outcome: the worker is inside hold.mobi, then
    // the stop is requested, then the conversion may return. Releasing first could let the item
    // end before the stop.
    QVERIFY(eng.entered.tryAcquire(1, 10000));
    eng.RequestStop();
    eng.release.release();
    QVERIFY(rec.finished.tryAcquire(1, 10000));
    eng.WaitForWorker();
    // The held item ends only after the engine's 3, and c.mobi goes from 1 to 4 without being
    // started.
    QCOMPARE(rec.Take(), (Notes{{S, -1, 2}, {I, 0, 1}, {I, 1, 1}, {I, 2, 1}, {I, 0, 2}, {I, 0, 5}, {I, 1, 2},
                                {S, -1, 3}, {I, 1, heldItemEnd}, {I, 2, 4}, {S, -1, 4}}));
    QCOMPARE(eng.Converted(), (QStringList{"a.mobi", "hold.mobi"}));
    QCOMPARE(eng.GetState(), EngineState::Stopped);
}

// Only an answer of exactly 1 replaces the file. The rows 2 and -1 would catch a check for any
// non-zero value.
void TestEngine::overwriteAnswer_data()
{
    QTest::addColumn<int32_t>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("1 replaces") << 1 << true;
    QTest::newRow("0 keeps") << 0 << false;
    QTest::newRow("2 keeps") << 2 << false;
    QTest::newRow("-1 keeps") << -1 << false;
}

void TestEngine::overwriteAnswer()
{
    QFETCH(int32_t, answer);
    QFETCH(bool, replaced);
    ScriptedEng eng;
    Recorder rec;
    rec.overwriteAnswer = answer;
    AddSource(eng, "a.mobi");
    AddSource(eng, "b.mobi");
    QFile old(outDir + "/a.pdf");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    // Closing writes "old" to disk before the worker may replace the file, and lets the same
    // object be opened again for reading below.
    old.close();
    RunToEnd(eng, rec);

    const int32_t end = replaced ? 5 : 4;
    // The question comes after the item has started and before its end. A kept file ends item 0 as
    // stopped (4), yet b.mobi is converted and the run still ends as finished (5).
    QCOMPARE(rec.Take(), (Notes{{S, -1, 2}, {I, 0, 1}, {I, 1, 1}, {I, 0, 2}, {Q, 0, 0}, {I, 0, end},
                                {I, 1, 2}, {I, 1, 5}, {S, -1, 5}}));
    QCOMPARE(rec.overwriteDestinations, QStringList{outDir + "/a.pdf"});
    // A kept file is no failure, but the item says why it was not converted.
    QCOMPARE(eng.GetItem(0).reason, replaced ? QString() : QStringLiteral("the existing PDF was kept"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), replaced ? QByteArray("converted") : QByteArray("old"));
    QCOMPARE(eng.Converted().contains("a.mobi"), replaced);
}

// With nobody to ask, the existing file is kept: the item ends as stopped and ConvertFile is not
// called, while the run itself counts as finished.
void TestEngine::existingDestinationWithoutCallback()
{
    ScriptedEng eng;
    AddSource(eng, "a.mobi");
    QFile old(outDir + "/a.pdf");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    eng.SetOutputFolder(outDir);
    eng.Start();
    // No callback means no semaphore to wait on, so the test polls the engine instead.
    QTRY_VERIFY(!eng.IsWorkerActive());
    eng.WaitForWorker();
    QCOMPARE(eng.GetItem(0).state, int32_t(ItemState::Stopped));
    QVERIFY(eng.Converted().isEmpty());
    QCOMPARE(eng.GetState(), EngineState::Finished);
}

// A failed item neither ends the run nor changes its final state; the item after it is still
// converted.
void TestEngine::failingMiddleItem()
{
    ScriptedEng eng;
    Recorder rec;
    AddSource(eng, "a.mobi");
    AddSource(eng, "fail.mobi");
    AddSource(eng, "c.mobi");
    RunToEnd(eng, rec);
    QCOMPARE(eng.GetItem(0).state, int32_t(ItemState::Finished));
    QCOMPARE(eng.GetItem(1).state, int32_t(ItemState::Failed));
    QCOMPARE(eng.GetItem(2).state, int32_t(ItemState::Finished));
    QCOMPARE(eng.GetState(), EngineState::Finished);
    QCOMPARE(eng.Converted(), (QStringList{"a.mobi", "fail.mobi", "c.mobi"}));
}

// The reason is stored with the final state before the owner hears of it,
// kept only by a failed item, and never passed on to the next item.
void TestEngine::failureReasonGoesWithFailedItem()
{
    ScriptedEng eng;
    Recorder rec;
    // The order of the names matters. A silent failure follows one with a reason, and a failure
    // follows a success that also set one, so a reason carried over to the next item would show up
    // in itemsSeen.
    AddSource(eng, "fail-why.mobi");
    AddSource(eng, "fail-silently.mobi");
    AddSource(eng, "ok-why.mobi");
    AddSource(eng, "fail-why-too.mobi");
    RunToEnd(eng, rec);
    QCOMPARE(rec.itemsSeen, (QStringList{"0 1", "1 1", "2 1", "3 1",
                                         "0 2", "0 6 reason of fail-why.mobi",
                                         "1 2", "1 6",
                                         "2 2", "2 5",
                                         "3 2", "3 6 reason of fail-why-too.mobi"}));
    QCOMPARE(eng.GetItem(0).reason, QStringLiteral("reason of fail-why.mobi"));
    QCOMPARE(eng.GetItem(1).reason, QString());
    QCOMPARE(eng.GetItem(2).reason, QString());

    // A new run starts every item without its old reason.
    QFile::remove(outDir + "/ok-why.pdf");
    // A recorder of its own is needed because itemsSeen only grows. Its first four entries are the
    // second run's waiting notes, and "0 1" without a text shows that item 0 had lost its old
    // reason by then.
    Recorder second;
    RunToEnd(eng, second);
    QCOMPARE(second.itemsSeen.mid(0, 4), (QStringList{"0 1", "1 1", "2 1", "3 1"}));
    QCOMPARE(eng.GetItem(0).reason, QStringLiteral("reason of fail-why.mobi"));
}

// The name makes ConvertFile store a reason before it waits. The stop then makes it return false,
// and the item has to end as 4 with that reason dropped.
void TestEngine::failureReasonNotKeptByStoppedItem()
{
    ScriptedEng eng;
    Recorder rec;
    eng.giveUpOnStop = true;
    AddSource(eng, "hold-why.mobi");
    rec.engine = &eng;
    eng.SetCallback(&Recorder::Callback, &rec);
    eng.SetOutputFolder(outDir);
    eng.Start();
    QVERIFY(eng.entered.tryAcquire(1, 10000));
    eng.RequestStop();
    QVERIFY(rec.finished.tryAcquire(1, 10000));
    eng.WaitForWorker();
    QCOMPARE(rec.itemsSeen, (QStringList{"0 1", "0 2", "0 4"}));
    QCOMPARE(eng.GetItem(0).reason, QString());
}

void TestEngine::secondRunConvertsAgain()
{
    ScriptedEng eng;
    Recorder rec;
    AddSource(eng, "a.mobi");
    AddSource(eng, "b.mobi");
    RunToEnd(eng, rec);
    Recorder second;
    RunToEnd(eng, second);
    // The outputs of the first run still exist, so each item now raises a question, which the
    // recorder answers with 1.
    QCOMPARE(second.Take(), (Notes{{S, -1, 2}, {I, 0, 1}, {I, 1, 1}, {I, 0, 2}, {Q, 0, 0}, {I, 0, 5},
                                   {I, 1, 2}, {Q, 1, 0}, {I, 1, 5}, {S, -1, 5}}));
    // Two items in two runs; the list in the engine is not cleared between runs.
    QCOMPARE(eng.Converted().size(), 4);
}

void TestEngine::notificationThreads()
{
    ScriptedEng eng;
    Recorder rec;
    AddSource(eng, "hold.mobi");
    rec.engine = &eng;
    eng.SetCallback(&Recorder::Callback, &rec);
    eng.SetOutputFolder(outDir);
    eng.giveUpOnStop = true;
    eng.Start();
    QVERIFY(eng.entered.tryAcquire(1, 10000));
    eng.RequestStop();
    QVERIFY(rec.finished.tryAcquire(1, 10000));
    eng.WaitForWorker();

    const Notes notes = rec.Take();
    const auto main = std::this_thread::get_id();
    QCOMPARE(notes.size(), rec.threads.size());
    for (qsizetype i = 0; i < notes.size(); ++i) {
        // States 2 and 3 are reported by the thread that calls Start and RequestStop, here the
        // test's own. The rest, including the waiting notes, come from the worker.
        const bool fromOwner = notes[i].kind == S && (notes[i].value == 2 || notes[i].value == 3);
        // Comparing the two truth values checks both directions: an owner's note on the worker
        // fails just as a worker's note on the owner's thread does.
        QVERIFY2((rec.threads[i] == main) == fromOwner, toString(notes[i]));
    }
}

// Before a run the state has to stay Idle, and after one it has to stay Finished with no further
// notification.
void TestEngine::requestStopOutsideRunDoesNothing()
{
    ScriptedEng eng;
    Recorder rec;
    rec.engine = &eng;
    eng.SetCallback(&Recorder::Callback, &rec);
    eng.RequestStop();
    QCOMPARE(eng.GetState(), EngineState::Idle);
    RunToEnd(eng, rec);
    const qsizetype before = rec.Take().size();
    eng.RequestStop();
    QCOMPARE(eng.GetState(), EngineState::Finished);
    QCOMPARE(rec.Take().size(), before);
}

void TestEngine::launchFailureEndsAsStoppedRun()
{
    ScriptedEng eng;
    Recorder rec;
    eng.launchFails = true;
    AddSource(eng, "a.mobi");
    rec.engine = &eng;
    eng.SetCallback(&Recorder::Callback, &rec);
    eng.SetOutputFolder(outDir);
    QVERIFY(eng.Start());
    // Nothing waits here: when Start returns, the sequence is already complete. Start still
    // returns true, and the item and the run both end as stopped (4).
    QCOMPARE(rec.Take(), (Notes{{S, -1, 2}, {I, 0, 1}, {I, 0, 4}, {S, -1, 4}}));
    QCOMPARE(eng.GetState(), EngineState::Stopped);
    QVERIFY(!eng.IsWorkerActive());
}

// Destroying an engine in the middle of a run stops the run and returns only
// after the worker has ended: the conversion in progress sees the stop and
// finishes (slowly), and the next book is never started.
void TestEngine::destructionStopsAndWaitsForWorker()
{
    // Declared before the engine so that it outlives the worker that writes to it, and atomic
    // because two threads use it.
    std::atomic<bool> conversionEnded{false};
    auto eng = std::make_unique<ScriptedEng>();
    eng->giveUpOnStop = true;
    eng->onGiveUp = [&conversionEnded] {
        // The delay gives a destructor that does not wait for the worker time to return first, and
        // the check after the reset would then read false.
        QThread::msleep(300);
        conversionEnded.store(true);
    };
    AddSource(*eng, "hold.mobi");
    AddSource(*eng, "next.mobi");
    eng->SetOutputFolder(outDir);
    eng->Start();
    QVERIFY(eng->entered.tryAcquire(1, 10000));
    eng.reset();
    QVERIFY(conversionEnded.load());
    QVERIFY(!QFile::exists(outDir + "/next.pdf"));
}

// Uses paths with no file behind them, since adding an item does not need one. The same path added
// twice makes two items.
void TestEngine::itemAccessors()
{
    ScriptedEng eng;
    const QString path = dir->path() + "/a.mobi";
    QCOMPARE(eng.AddFile(path), 0);
    QCOMPARE(eng.AddFile(path), 1);
    QCOMPARE(eng.AddFile(dir->path() + "/c.mobi"), 2);
    QCOMPARE(eng.ItemCount(), 3);
    const ConvertItem item = eng.GetItem(1);
    QCOMPARE(item.source, path);
    QVERIFY(item.destination.isEmpty());
    QCOMPARE(item.state, int32_t(ItemState::New));
    // Just outside the valid range 0 to 2 on either side; both have to give a blank item with
    // state 0.
    for (int32_t bad : {-1, 3}) {
        const ConvertItem none = eng.GetItem(bad);
        QVERIFY(none.source.isEmpty() && none.destination.isEmpty() && none.state == 0);
    }
    // Removal closes the gap, so c.mobi moves from index 2 to 1. The index 5 further down is out
    // of range and has to leave the count at 2.
    eng.RemoveItem(0);
    QCOMPARE(eng.GetItem(1).source, dir->path() + "/c.mobi");
    eng.RemoveItem(5);
    QCOMPARE(eng.ItemCount(), 2);
    eng.ClearItems();
    QCOMPARE(eng.ItemCount(), 0);
}

QTEST_GUILESS_MAIN(TestEngine)
#include "test_engine.moc"
