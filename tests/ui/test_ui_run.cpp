// Convert and Stop driving real runs over test books, the status column,
// the overwrite question and the trace.
#include "PrivateHome.h"
#include "TestFiles.h"
#include "UiFixture.h"

#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace UiTest;

namespace {

constexpr int RunTimeoutMs = 120000;

const QString StopQuestion = QStringLiteral("Are you sure that you want to stop?");
const QString StoppedMessage = QStringLiteral("The converting stopped.");

QString ReplaceQuestion(const QString &destination)
{
    return QStringLiteral("'%1' already exists.\nDo you want to replace it?").arg(destination);
}

// Needs more than 100 bytes as well as the PDF signature. The placeholder PDFs of these tests are
// 42 bytes of 'x' and fail on both counts, so a true result means that the file was really
// replaced.
bool IsPdf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() > 100 && file.read(5) == "%PDF-";
}

// Gives a list of one piece so that expected traces can be put together with +. ItemLine(1,
// "Running...") holds "Item 1 state : Running...\n"; callers that need the bare text take first().
QStringList ItemLine(int index, const char *text)
{
    return {QStringLiteral("Item %1 state : %2\n").arg(index).arg(QLatin1String(text))};
}

} // namespace

class TestUiRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void convertRefused_data();
    void convertRefused();
    void runOverThreeBooks();
    void failedBookEndsFailed();
    void overwriteQuestion_data();
    void overwriteQuestion();
    void overwriteForAll_data();
    void overwriteForAll();
    void secondRunAsksForEveryRow();
    void stopInTheMiddle();
    void stopAnsweredNo();
    void commandsLockedDuringRun();
    void listFollowsTheRun();

private:
    void StartRun(CTessalyDlg &dlg, const QStringList &books);
    bool WaitForRunEnd(CTessalyDlg &dlg);

    QTemporaryDir m_dir;
    // The output folder of the current test or data row, set anew by init(), so PDFs from one test
    // never raise an overwrite question in another.
    QString m_out;
};

void TestUiRun::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(m_dir.isValid());
    Install();
    // Checked once here, so a missing test book is reported by its path and not as a puzzling
    // failure of some later run.
    for (const QString &book : SmallBooks())
        QVERIFY2(QFile::exists(book), qPrintable(book));
}

void TestUiRun::init()
{
    Reset();
    // The row "Yes to All" of overwriteForAll gets the folder "overwriteForAll-Yes-to-All". A test
    // without data has no tag, which leaves just the hyphen at the end of its name.
    m_out = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "-"
                           + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    QVERIFY(QDir().mkpath(m_out));
}

// The actions are lambdas that hold references to local variables of the test. They are removed
// here because this also runs when a failed check returns early, and a later call would reach
// variables that are gone.
void TestUiRun::cleanup()
{
    SetTraceAction(nullptr);
    SetMessageAction(nullptr);
}

// Returns after the click on Convert without waiting for the run. Queued answers and actions have
// to be in place before the call, as the run may ask or trace at any time from then on.
void TestUiRun::StartRun(CTessalyDlg &dlg, const QStringList &books)
{
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(m_out);
    SetChosenFiles(books);
    Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
}

// Waits with the event loop running, which the tests depend on: the zero timers that click Stop
// fire only while events are processed. False means the worker was still active after
// RunTimeoutMs.
bool TestUiRun::WaitForRunEnd(CTessalyDlg &dlg)
{
    QElapsedTimer timer;
    timer.start();
    while (dlg.Engine().IsWorkerActive() && timer.elapsed() < RunTimeoutMs)
        QTest::qWait(20);
    return !dlg.Engine().IsWorkerActive();
}

void TestUiRun::convertRefused_data()
{
    QTest::addColumn<bool>("withRows");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    const QString noFolder = QStringLiteral("The output folder doesn't exist.");
    QTest::newRow("empty list") << false << QDir::tempPath() << "Please add source files.";
    QTest::newRow("empty folder") << true << "" << noFolder;
    QTest::newRow("missing folder") << true << "/no/such/folder" << noFolder;
    // "@file" stands for a path that is filled in by the test. The data function runs before
    // init() has made the output folder of the row, so the file cannot be created here.
    QTest::newRow("a file") << true << "@file" << noFolder;
}

void TestUiRun::convertRefused()
{
    QFETCH(bool, withRows);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    if (folder == QLatin1String("@file"))
        folder = WriteFile(m_out + "/plain-file", 10);
    CTessalyDlg dlg;
    dlg.show();
    if (withRows) {
        SetChosenFiles({SmallBooks().first()});
        Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
    }
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(folder);
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
    // A refusal is a single message with only an OK button. The checks after it make sure that the
    // engine never left Idle, the window stayed unlocked and nothing was traced as a run.
    QCOMPARE(MessageTexts(), QStringList{message});
    QCOMPARE(Messages().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(dlg.Engine().GetState(), EngineState::Idle);
    QVERIFY(!dlg.Engine().IsWorkerActive());
    QVERIFY(IsIdle(&dlg));
    QVERIFY(RunTrace().isEmpty());
}

void TestUiRun::runOverThreeBooks()
{
    CTessalyDlg dlg;
    dlg.show();
    StartRun(dlg, SmallBooks());
    // Checked right after the click, before the wait: the window must lock its commands as part of
    // starting, not when the first book is reported.
    QVERIFY(IsRunningArrangement(&dlg));
    QVERIFY(WaitForRunEnd(dlg));

    QCOMPARE(ColumnTexts(&dlg, 4), QStringList({"Finished", "Finished", "Finished"}));
    QVERIFY(IsIdle(&dlg));
    QVERIFY(Messages().isEmpty());
    QCOMPARE(dlg.Engine().GetState(), EngineState::Finished);
    for (const char *name : {"pictures.pdf", "plain.pdf", "short.pdf"})
        QVERIFY2(IsPdf(m_out + "/" + QLatin1String(name)), name);

    // The trace is compared piece by piece, so text that is written in three parts appears here as
    // three entries. With three books that makes 3 + 3 + 6 + 3 = 15 entries: all rows wait first,
    // then each one runs and finishes before the next begins.
    QStringList expected = {"Convert ", "started...", "\n"};
    for (int i = 0; i < 3; ++i)
        expected += ItemLine(i, "Waiting...");
    for (int i = 0; i < 3; ++i)
        expected += ItemLine(i, "Running...") + ItemLine(i, "Finished");
    expected += QStringList{"Convert ", "finished...", "\n"};
    QCOMPARE(RunTrace(), expected);
}

void TestUiRun::failedBookEndsFailed()
{
    CTessalyDlg dlg;
    dlg.show();
    // The book that fails comes second, after one that converts, so the test also shows that the
    // failure leaves the earlier result alone.
    StartRun(dlg, {SmallBooks().first(), LockedBook()});
    QVERIFY(WaitForRunEnd(dlg));
    QCOMPARE(ColumnTexts(&dlg, 4), QStringList({"Finished", "Failed: DRM-protected"}));
    QVERIFY(IsIdle(&dlg));
    QVERIFY(Messages().isEmpty());
    // A failed book leaves no PDF behind, not even a partial one.
    QVERIFY(!QFile::exists(m_out + "/locked.pdf"));
    QVERIFY(RunTrace().contains(ItemLine(1, "Failed: DRM-protected").first()));
}

void TestUiRun::overwriteQuestion_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void TestUiRun::overwriteQuestion()
{
    QFETCH(bool, replace);
    const QString existing = WriteFile(m_out + "/pictures.pdf", 42);
    QVERIFY(!existing.isEmpty());
    QueueAnswer(replace ? QMessageBox::Yes : QMessageBox::No);
    bool workerWaiting = false;
    // The action is set before the window exists and reaches it through this pointer, which is
    // filled in before the run starts and so before any question can come.
    CTessalyDlg *window = nullptr;
    SetMessageAction([&](const QString &) {
        // Sampled while the question is up: the run must be held open by it, with the worker
        // active and the engine still Running.
        workerWaiting = window->Engine().IsWorkerActive()
            && window->Engine().GetState() == EngineState::Running;
        return 0;
    });
    CTessalyDlg dlg;
    window = &dlg;
    dlg.show();
    StartRun(dlg, {SmallBooks()[0], SmallBooks()[1]});
    QVERIFY(WaitForRunEnd(dlg));

    // Only pictures.pdf was there beforehand, so the second book converts without a question.
    QCOMPARE(MessageTexts(), QStringList{ReplaceQuestion(existing)});
    // Another book follows: the answer may hold for it too.
    QCOMPARE(Messages().first().buttons,
             QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll);
    QVERIFY(workerWaiting);
    QCOMPARE(ColumnTexts(&dlg, 4), QStringList({replace ? "Finished" : "Stopped", "Finished"}));
    // A row stopped by the answer says why on hover, and in the trace.
    const QString kept = QStringLiteral("the existing PDF was kept");
    // The reason is shown only on a row that was stopped by the answer; a replaced PDF leaves the
    // tooltip empty.
    QCOMPARE(FileList(&dlg)->item(0, 4)->toolTip(), replace ? QString() : kept);
    QCOMPARE(RunTrace().contains(QStringLiteral("Item 0 state : Stopped: %1\n").arg(kept)), !replace);
    if (replace)
        QVERIFY(IsPdf(existing));
    else
        QCOMPARE(ReadAll(existing), QByteArray(42, 'x'));
    QVERIFY(IsPdf(m_out + "/plain.pdf"));
    QVERIFY(IsIdle(&dlg));
}

void TestUiRun::overwriteForAll_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("replaced");
    // The button is stored as an int, a type that Qt Test data columns take as it is, and is
    // turned back into a button in the test.
    QTest::newRow("Yes to All") << int(QMessageBox::YesToAll) << true;
    QTest::newRow("No to All") << int(QMessageBox::NoToAll) << false;
}

// One answer for every existing PDF of the run; the next run asks again.
// The question about the last row offers no answer for the others.
void TestUiRun::overwriteForAll()
{
    QFETCH(int, answer);
    QFETCH(bool, replaced);
    const QStringList books = SmallBooks();
    QStringList existing;
    for (const char *name : {"pictures.pdf", "plain.pdf", "short.pdf"})
        existing << WriteFile(m_out + "/" + QLatin1String(name), 42);
    CTessalyDlg dlg;
    dlg.show();
    // One answer is queued although three PDFs exist. The run may use it for all three, so just
    // one question is expected below.
    QueueAnswer(QMessageBox::StandardButton(answer));
    StartRun(dlg, books);
    QVERIFY(WaitForRunEnd(dlg));

    QCOMPARE(MessageTexts(), QStringList{ReplaceQuestion(existing[0])});
    QCOMPARE(Messages().first().buttons,
             QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll);
    const QString status = replaced ? QStringLiteral("Finished") : QStringLiteral("Stopped");
    QCOMPARE(ColumnTexts(&dlg, 4), QStringList({status, status, status}));
    for (const QString &pdf : existing) {
        if (replaced)
            QVERIFY2(IsPdf(pdf), qPrintable(pdf));
        else
            QCOMPARE(ReadAll(pdf), QByteArray(42, 'x'));
    }

    // The second run covers the same three rows, and their PDFs exist whether the first answer was
    // yes or no. It therefore needs three answers of its own.
    QueueAnswer(QMessageBox::No);
    QueueAnswer(QMessageBox::No);
    QueueAnswer(QMessageBox::No);
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
    QVERIFY(WaitForRunEnd(dlg));
    // The messages of both runs are counted together: one from the first and three from the
    // second.
    QCOMPARE(MessageTexts().size(), 4);
    QCOMPARE(Messages().last().text, ReplaceQuestion(existing[2]));
    QCOMPARE(Messages().last().buttons, QMessageBox::Yes | QMessageBox::No);
}

void TestUiRun::secondRunAsksForEveryRow()
{
    CTessalyDlg dlg;
    dlg.show();
    // The output folder is empty at first, so this run asks nothing. The PDFs it makes are what
    // the second run has to ask about.
    StartRun(dlg, {SmallBooks()[0], SmallBooks()[1]});
    QVERIFY(WaitForRunEnd(dlg));
    QCOMPARE(ColumnTexts(&dlg, 4), QStringList({"Finished", "Finished"}));

    // Rows keep their old text until their turn.
    QStringList statusAtQuestion;
    // Takes a picture of the whole status column at each question. It returns 0 and no answer is
    // queued; both rows then end as "Stopped".
    SetMessageAction([&](const QString &) {
        statusAtQuestion.append(ColumnTexts(&dlg, 4).join(u','));
        return 0;
    });
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
    QVERIFY(WaitForRunEnd(dlg));
    QCOMPARE(MessageTexts(), QStringList({ReplaceQuestion(m_out + "/pictures.pdf"),
                                          ReplaceQuestion(m_out + "/plain.pdf")}));
    // At the first question row 1 still shows "Finished" from the run before. By the second, row 0
    // is settled and row 1 has taken its turn.
    QCOMPARE(statusAtQuestion, QStringList({"Running...,Finished", "Stopped,Running..."}));
    QCOMPARE(ColumnTexts(&dlg, 4), QStringList({"Stopped", "Stopped"}));
    QVERIFY(IsIdle(&dlg));
}

void TestUiRun::stopInTheMiddle()
{
    CTessalyDlg dlg;
    dlg.show();
    // Answers the question that follows the click on Stop.
    QueueAnswer(QMessageBox::Yes);
    bool stopClicked = false;
    SetTraceAction([&](const QString &piece) {
        // Stop is pressed once the second of three books is running, so one book lies on each side
        // of the stop: one already done and one not yet begun.
        if (piece == ItemLine(1, "Running...").first() && !stopClicked) {
            stopClicked = true;
            // The zero timer puts the click off until control is back in the event loop. Clicking
            // here directly would open the stop question from inside the trace call. With the
            // dialog as context, the click is dropped if the window is gone by then.
            QTimer::singleShot(0, &dlg, [&] { Control<QPushButton>(&dlg, CTessalyDlg::IdStop)->click(); });
        }
    });
    bool idleAtMessage = false;
    SetMessageAction([&](const QString &text) {
        // Two messages come up in this test, the question and the notice. Only the notice is of
        // interest, so the text decides when the sample is taken.
        if (text == StoppedMessage)
            idleAtMessage = IsIdle(&dlg);
        return 0;
    });
    StartRun(dlg, SmallBooks());
    QVERIFY(WaitForRunEnd(dlg));

    QVERIFY(stopClicked);
    QCOMPARE(MessageTexts(), QStringList({StopQuestion, StoppedMessage}));
    QCOMPARE(Messages().first().buttons, QMessageBox::Yes | QMessageBox::No);
    // The last row's end already brought the idle arrangement back.
    QVERIFY(idleAtMessage);
    QVERIFY(IsIdle(&dlg));
    QCOMPARE(dlg.Engine().GetState(), EngineState::Stopped);
    QCOMPARE(Cell(&dlg, 0, 4), QStringLiteral("Finished"));
    // Both results are right for the running book: it may be done before the stop takes effect.
    QVERIFY2(QStringList({"Stopped", "Finished"}).contains(Cell(&dlg, 1, 4)), qPrintable(Cell(&dlg, 1, 4)));
    QCOMPARE(Cell(&dlg, 2, 4), QStringLiteral("Stopped"));
    QVERIFY(!QFile::exists(m_out + "/short.pdf"));

    // Joined into one string, so that a line written in several pieces can be found and positions
    // compared. indexOf gives -1 for text that is not there, so a trace without the pausing line
    // fails the first comparison.
    const QString trace = RunTrace().join(QString());
    const qsizetype pausing = trace.indexOf(QLatin1String("Convert pausing...\n"));
    const qsizetype stopped = trace.indexOf(QLatin1String("Convert stopped...\n"));
    QVERIFY(pausing > trace.indexOf(QLatin1String("Item 1 state : Running...\n")));
    QVERIFY(stopped > pausing);
    QVERIFY(stopped > trace.indexOf(QLatin1String("Item 2 state : Stopped\n")));
    // The search is case-sensitive and includes the dots, so the "Finished" of row 0 does not
    // match; only the closing line of a completed run would.
    QVERIFY(!trace.contains(QLatin1String("finished...")));
}

// No answer is queued for the stop question, and the run must go on as if Stop had not been
// pressed: both books finish, no notice follows and the engine ends in Finished.
void TestUiRun::stopAnsweredNo()
{
    CTessalyDlg dlg;
    dlg.show();
    bool asked = false;
    SetTraceAction([&](const QString &piece) {
        if (piece == ItemLine(0, "Running...").first() && !asked) {
            asked = true;
            QTimer::singleShot(0, &dlg, [&] { Control<QPushButton>(&dlg, CTessalyDlg::IdStop)->click(); });
        }
    });
    StartRun(dlg, {SmallBooks()[0], SmallBooks()[1]});
    QVERIFY(WaitForRunEnd(dlg));
    QVERIFY(asked);
    QCOMPARE(MessageTexts(), QStringList{StopQuestion});
    QCOMPARE(ColumnTexts(&dlg, 4), QStringList({"Finished", "Finished"}));
    QCOMPARE(dlg.Engine().GetState(), EngineState::Finished);
    QVERIFY(!RunTrace().contains(QStringLiteral("pausing...")));
}

// While a run waits in the overwrite question, the commands stay locked,
// files dropped on the list are refused and Delete removes nothing.
void TestUiRun::commandsLockedDuringRun()
{
    // The existing PDF is there to bring up a question, which holds the run still while the action
    // tries the locked commands.
    const QString existing = WriteFile(m_out + "/pictures.pdf", 42);
    const QString extra = WriteFile(m_out + "/extra.mobi", 10);
    CTessalyDlg dlg;
    dlg.show();
    bool locked = false;
    // Starts as true, and locked as false, so the test also fails if the question never comes and
    // the action never runs.
    bool dropAccepted = true;
    SetMessageAction([&](const QString &) {
        locked = IsRunningArrangement(&dlg);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(extra)});
        // The event is sent straight to the viewport and handled before sendEvent returns, so its
        // accepted flag can be read on the next line. A drag refused on entry never gets as far as
        // a drop.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(FileList(&dlg)->viewport(), &enter);
        dropAccepted = enter.isAccepted();
        // Selecting the row and giving the list the focus make sure that the Delete key has
        // something to remove; otherwise the row count would prove nothing.
        FileList(&dlg)->selectAll();
        FileList(&dlg)->setFocus();
        QTest::keyClick(FileList(&dlg), Qt::Key_Delete);
        return int(QMessageBox::No);
    });
    StartRun(dlg, {SmallBooks()[0]});
    QVERIFY(WaitForRunEnd(dlg));
    QVERIFY(locked);
    QVERIFY(!dropAccepted);
    QCOMPARE(FileList(&dlg)->rowCount(), 1);
    QVERIFY(IsIdle(&dlg));
}

namespace {

// The running row and the first and last visible rows at one moment, all counted from 0, with last
// included in the view.
struct View {
    int running;
    int first;
    int last;
};

View VisibleRows(QTableWidget *list, int running)
{
    const int height = list->viewport()->height();
    // rowAt gives -1 when the lowest pixel lies below the last row, as in a short list. The last
    // row of the table then counts as the end of the view.
    int last = list->rowAt(height - 1);
    if (last < 0)
        last = list->rowCount() - 1;
    return {running, list->rowAt(0), last};
}

// Puts the views in a form for the failure message: running row 57 with rows 40 to 60 visible
// becomes "57 in 40-60".
QString Describe(const QList<View> &views)
{
    QStringList parts;
    for (const View &view : views)
        parts << QStringLiteral("%1 in %2-%3").arg(view.running).arg(view.first).arg(view.last);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// A run over 200 books at the window's default size: the list shows each
// running row. Once the user has scrolled to the top during the run, it
// leaves the view there, until they scroll back to the running row.
void TestUiRun::listFollowsTheRun()
{
    constexpr int BookCount = 200;
    // These two rows split the run: rows 0 to 49 and 120 to 199 must be followed, 130 in all,
    // while the 70 rows from 50 to 119 must leave the view at the top.
    constexpr int ScrollAwayAt = 50;
    constexpr int ScrollBackAt = 120;
    QTemporaryDir library;
    QVERIFY(library.isValid());
    QStringList books;
    // Mostly books that fail at once, with a few that convert among them.
    for (int i = 0; i < BookCount; ++i) {
        const QString book = library.filePath(QStringLiteral("book-%1.mobi").arg(i, 3, 10, QLatin1Char('0')));
        // The remainder is 7 for the rows 7, 47, 87, 127 and 167, so five books convert and the
        // other 195 fail.
        QVERIFY(QFile::copy(i % 40 == 7 ? SmallBooks()[2] : LockedBook(), book));
        books << book;
    }
    CTessalyDlg dlg;
    dlg.show();
    // The view has its real height only once the window is on the screen, and the visible rows are
    // worked out from that height.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTableWidget *list = FileList(&dlg);
    QScrollBar *bar = list->verticalScrollBar();
    QList<View> followed;
    QList<View> leftAlone;
    SetTraceAction([&](const QString &piece) {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^Item (\\d+) state : Running")).match(piece);
        if (!match.hasMatch())
            return;
        const int running = match.captured(1).toInt();
        if (running == ScrollAwayAt) {
            // setSliderPosition reports a slider action, as dragging the handle does, which a
            // plain setValue would not. That lets the list tell a user's scrolling from its own.
            bar->setSliderPosition(bar->minimum());
        } else if (running == ScrollBackAt) {
            // Dragging the handle back until the running row shows.
            while (list->rowAt(list->viewport()->height() - 1) < running && bar->sliderPosition() < bar->maximum())
                bar->setSliderPosition(bar->sliderPosition() + 1);
        }
        // Measured after any scrolling above, so row 50 already counts as left alone and row 120
        // as followed. It happens while the line is being traced, so the list must have scrolled
        // by then.
        const View view = VisibleRows(list, running);
        (running >= ScrollAwayAt && running < ScrollBackAt ? leftAlone : followed) << view;
    });
    StartRun(dlg, books);
    QVERIFY(WaitForRunEnd(dlg));

    // Each row must be seen running once; a lost trace line would otherwise shorten the lists and
    // let the checks below pass with less to look at.
    QCOMPARE(followed.size() + leftAlone.size(), BookCount);
    QList<View> lost;
    for (const View &view : followed) {
        if (view.running < view.first || view.running > view.last)
            lost << view;
    }
    QVERIFY2(lost.isEmpty(), qPrintable(Describe(lost)));
    // With the view left at the top, the first visible row stays 0. Any other number means that
    // the list scrolled on its own against the user's choice.
    QList<View> moved;
    for (const View &view : leftAlone) {
        if (view.first != 0)
            moved << view;
    }
    QVERIFY2(moved.isEmpty(), qPrintable(Describe(moved)));
    // The list is longer than the view: following it meant scrolling.
    QVERIFY(followed.last().first > 100);
    QCOMPARE(ColumnTexts(&dlg, 4).count(QStringLiteral("Finished")), 5);
    QCOMPARE(ColumnTexts(&dlg, 4).count(QStringLiteral("Failed: DRM-protected")), BookCount - 5);
}

QTEST_MAIN(TestUiRun)
#include "test_ui_run.moc"
