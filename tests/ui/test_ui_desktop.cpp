// What a desktop user expects of the main window beyond its commands: why a
// book failed, opening what a run made, the progress in the title, and every
// text of every window whole and as typed.
#include "BookWriter.h"
#include "MessageBox.h"
#include "Paths.h"
#include "PrivateHome.h"
#include "SystemDialogs.h"
#include "TestFiles.h"
#include "UiFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace UiTest;

namespace {

// Two minutes, used as the limit for a whole run to end and for a conversion script to appear. It
// covers the run, not one book.
constexpr int RunTimeoutMs = 120000;

// Waits in 20 ms slices of QTest::qWait, which go on delivering events, so the window keeps
// working and boxes can be shown and answered. The result reads the engine again instead of the
// clock, so a run that ends in the last slice still counts as ended. With no worker active it
// returns true at once, so Convert has to be clicked first.
bool WaitForRunEnd(CTessalyDlg &dlg)
{
    QElapsedTimer timer;
    timer.start();
    while (dlg.Engine().IsWorkerActive() && timer.elapsed() < RunTimeoutMs)
        QTest::qWait(20);
    return !dlg.Engine().IsWorkerActive();
}

// Drives the window through its own controls and returns without waiting for the run, so callers
// follow it with WaitForRunEnd. The chosen files are set before Add is clicked, because that click
// asks the file dialog for them. Rows follow the order of books, which the tests rely on when they
// name a row by number. A trace action meant to see the first item must be set before this call.
void StartRun(CTessalyDlg &dlg, const QStringList &books, const QString &out)
{
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(out);
    SetChosenFiles(books);
    Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
}

// As a mouse does it: the first click selects, the second opens.
void DoubleClickRow(QTableWidget *list, int row)
{
    // visualRect gives viewport coordinates, so the clicks below go to the viewport and not to the
    // table, whose origin differs by the headers.
    const QPoint at = list->visualRect(list->model()->index(row, 1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// A missing cell gives a text of its own, so a test that expects an empty tooltip can't pass on a
// row that isn't there.
QString StatusTip(const QWidget *dlg, int row)
{
    const QTableWidgetItem *cell = FileList(dlg)->item(row, CTessalyDlg::ColStatus);
    return cell ? cell->toolTip() : QStringLiteral("<no cell>");
}

// The texts of labels, check boxes, combo box items and push buttons that do
// not fit their widgets with the font in use. A label that wraps its words must be tall enough instead.
QStringList CutOffTexts(const QWidget *window)
{
    QStringList cut;
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        // isVisibleTo asks whether the label would show once its window does, so this works before
        // the window is on screen and passes over labels that are hidden on purpose.
        if (label->text().isEmpty() || !label->isVisibleTo(window))
            continue;
        // contentsRect leaves out the frame, but the label's margin has to be taken off by hand.
        const QRect room = label->contentsRect().marginsRemoved(
            QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
        // For a wrapped label the width is given and the height follows from it, so the test is
        // whether the wrapped text needs more height than the label has.
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height())
                cut << label->text();
            continue;
        }
        // horizontalAdvance measures a text as one line, so the lines are measured apart and the
        // widest one counts. Two lines of 80 and 120 pixels need 120, not 200.
        const QStringList lines = label->text().split(u'\n');
        int widest = 0;
        for (const QString &line : lines)
            widest = qMax(widest, label->fontMetrics().horizontalAdvance(line));
        if (widest > room.width() || label->fontMetrics().height() * lines.size() > room.height())
            cut << label->text();
    }
    // The size hint of a check box includes its indicator and spacing, so its width can be
    // compared as a whole.
    for (const QCheckBox *box : window->findChildren<QCheckBox *>()) {
        if (box->isVisibleTo(window) && box->width() < box->sizeHint().width())
            cut << box->text();
    }
    // A closed combo box shows its current item: each must fit.
    for (QComboBox *combo : window->findChildren<QComboBox *>()) {
        if (!combo->isVisibleTo(window))
            continue;
        // Each item is made current in turn to be measured as the closed box would show it, and
        // the old choice is put back afterwards. The index changes are real ones and emit the
        // combo box's signals.
        const int current = combo->currentIndex();
        for (int i = 0; i < combo->count(); ++i) {
            combo->setCurrentIndex(i);
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.currentText = combo->currentText();
            // Asks the style for the part that holds the text, which leaves out the arrow and the
            // frame. Comparing with the full width would let a text run under the arrow.
            const QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                              QStyle::SC_ComboBoxEditField, combo);
            if (combo->fontMetrics().horizontalAdvance(combo->currentText()) > room.width())
                cut << combo->currentText();
        }
        combo->setCurrentIndex(current);
    }
    // There is no visibility check here, so a hidden button such as Stop in the idle window is
    // measured as well.
    for (const QPushButton *button : window->findChildren<QPushButton *>()) {
        if (button->text().isEmpty())
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // An ampersand marks the shortcut letter and takes no room of its own, so "&About..." is
        // measured as "About...".
        int needed = button->fontMetrics().horizontalAdvance(QString(button->text()).remove(u'&'));
        // An icon shares the contents rectangle with the text: a 16 pixel icon adds 20 to the
        // width needed, with 4 for the gap.
        if (!button->icon().isNull())
            needed += button->iconSize().width() + 4;
        if (needed > room.width())
            cut << button->text();
    }
    return cut;
}

// Looks at each real message box as it comes up: keeps its text, whether it
// is plain text and what of it is cut off, then answers it. Some boxes get
// actions done while they are up before their answer, as a user could.
class BoxWatcher : public QObject
{
public:
    // The actions run one at a time, in order, while the box stays up; the answer is clicked once
    // none are left. A box without a script of its own is answered OK.
    struct Script {
        QList<std::function<void()>> actionsFirst;
        QMessageBox::StandardButton answer = QMessageBox::Ok;
    };

    // A modal box runs an event loop of its own, in which this timer still fires. That lets the
    // watcher answer a box while the call that opened it is blocked.
    BoxWatcher()
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, &BoxWatcher::Look);
        timer.start();
    }

    // Keyed by the exact text of the box. Scripts are to be filled in before their box can come
    // up.
    QHash<QString, Script> scripts;
    QStringList texts;
    QStringList notPlain;
    QStringList cut;

private:
    void Look()
    {
        // This is the modal window on top, so a box opened over another is dealt with first.
        // Dialogs of other kinds fail the cast and are left alone.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || busy.contains(box))
            return;
        // The timer finds the same box again and again while its actions run, so its text and
        // cut-off parts are recorded on the first look alone.
        if (!seen.contains(box)) {
            seen.insert(box);
            // A later box may be created at the same address. If the old pointer stayed in the
            // sets, the new box would be taken for one already handled and would stay unanswered.
            connect(box, &QObject::destroyed, this, [this, box] {
                seen.remove(box);
                busy.remove(box);
            });
            texts << box->text();
            // Qt gives the text label of a message box this object name. With the automatic format
            // a file name holding "<br>" could be shown as markup, so the label must be set to
            // plain text and hold the very text of the box.
            const QLabel *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            if (!label || label->textFormat() != Qt::PlainText || label->text() != box->text())
                notPlain << box->text();
            cut += CutOffTexts(box);
        }
        // Each step runs from a timer of its own, so this one goes on looking
        // at the boxes that the step opens.
        busy.insert(box);
        Script &script = scripts[box->text()];
        if (!script.actionsFirst.isEmpty()) {
            // Taken off the list before it runs, so it can't run twice. The box stays busy until
            // the action returns, even if the action opens further boxes; after that a later tick
            // takes the next action or gives the answer.
            const std::function<void()> action = script.actionsFirst.takeFirst();
            QTimer::singleShot(0, box, [this, box, action] {
                action();
                busy.remove(box);
            });
            return;
        }
        // The box is left in busy here, so later ticks don't click it again while it closes.
        QAbstractButton *answer = box->button(script.answer);
        QTimer::singleShot(0, answer, [answer] { answer->click(); });
    }

    QTimer timer;
    // seen holds the boxes already recorded, busy those with a step pending or an answer on its
    // way. Both lose a box when it is destroyed.
    QSet<QMessageBox *> seen;
    QSet<QMessageBox *> busy;
};

} // namespace

// The books are written once in initTestCase and shared by the tests, which don't change them.
// What the fixture records is cleared before each test and data row, while files in m_dir stay
// until the suite ends, so output folders are kept apart by name.
class TestUiDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failedRowsSayWhy();
    void skippedRowSaysWhy();
    void titleShowsProgress();
    void runEndAnnounced();
    void finishedRowOpensPdf_data();
    void finishedRowOpensPdf();
    void contextMenuOnFinishedRows();
    void removedPdfIsReported();
    void nothingToOpenWithIsReported_data();
    void nothingToOpenWithIsReported();
    void noTextCutOff();

private:
    QString Folder(const QString &name);

    QTemporaryDir m_dir;
    QString m_good;
    QString m_drm;
    QString m_empty;
};

void TestUiDesktop::initTestCase()
{
    // The private home comes first, ahead of the hooks and of the first window.
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(m_dir.isValid());
    Install();
    m_good = m_dir.filePath(QStringLiteral("books/good one.mobi"));
    m_drm = m_dir.filePath(QStringLiteral("books/locked.mobi"));
    m_empty = m_dir.filePath(QStringLiteral("books/empty.mobi"));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("books"))));
    QVERIFY(WriteBookFile(m_good, SampleBook()));
    // The same book as the good one except for its encryption field, so the difference in outcome
    // comes from that field.
    BookRecipe drm = SampleBook();
    drm.encryption = 1;
    QVERIFY(WriteBookFile(m_drm, drm));
    QVERIFY(WriteAll(m_empty, QByteArray()));
}

void TestUiDesktop::init()
{
    Reset();
}

// Runs after a failed test too. The actions capture locals of the test by reference, so they must
// be gone before the next test traces or shows anything. Install puts back the hooks that
// nothingToOpenWithIsReported and noTextCutOff set to null.
void TestUiDesktop::cleanup()
{
    Install();
    SetTraceAction(nullptr);
    SetMessageAction(nullptr);
}

// Puts the running test's name in front, as in "failedRowsSayWhy-out", so tests don't find each
// other's PDFs. The rows of a data-driven test share that name and get the same folder unless they
// pass a different one. A folder that exists is returned with its contents.
QString TestUiDesktop::Folder(const QString &name)
{
    const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + u'-' + name);
    QDir().mkpath(folder);
    return folder;
}

// A failed row says why in its cell, whole in its tooltip, and in the trace.
void TestUiDesktop::failedRowsSayWhy()
{
    CTessalyDlg dlg;
    dlg.show();
    StartRun(dlg, {m_good, m_drm, m_empty}, Folder(QStringLiteral("out")));
    QVERIFY(WaitForRunEnd(dlg));

    QCOMPARE(Cell(&dlg, 0, 4), QStringLiteral("Finished"));
    QCOMPARE(StatusTip(&dlg, 0), QString());
    QCOMPARE(Cell(&dlg, 1, 4), QStringLiteral("Failed: DRM-protected"));
    QCOMPARE(StatusTip(&dlg, 1), QStringLiteral("DRM-protected"));
    // The wording for an empty book isn't fixed here. The test asks that there is a reason and
    // that cell, tooltip, trace and engine agree on it.
    const QString emptyReason = StatusTip(&dlg, 2);
    QVERIFY(!emptyReason.isEmpty());
    QCOMPARE(Cell(&dlg, 2, 4), "Failed: " + emptyReason);
    QCOMPARE(emptyReason, dlg.Engine().GetItem(2).reason);
    QVERIFY(RunTrace().contains(QStringLiteral("Item 1 state : Failed: DRM-protected\n")));
    QVERIFY(RunTrace().contains("Item 2 state : Failed: " + emptyReason + "\n"));
    QVERIFY(Messages().isEmpty());

    // The next run writes "Running..." over the reason and drops the tooltip.
    QStringList tipsWhileRunning;
    // Looks at the row at the very moment its new state is traced, so the cell must already be up
    // to date by then. An empty tooltip gives "Running...|" with nothing after the bar.
    SetTraceAction([&](const QString &piece) {
        if (piece == QLatin1String("Item 1 state : Running...\n"))
            tipsWhileRunning << Cell(&dlg, 1, 4) + u'|' + StatusTip(&dlg, 1);
    });
    // The first run left a PDF for the good book, so this run asks whether to replace it. The
    // answer is queued before Convert is clicked.
    QueueAnswer(QMessageBox::No);
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
    QVERIFY(WaitForRunEnd(dlg));
    QCOMPARE(tipsWhileRunning, QStringList{QStringLiteral("Running...|")});
}

// A PDF that another run writes while the book converts is kept; the row
// ends "Stopped" and says why on hover.
void TestUiDesktop::skippedRowSaysWhy()
{
    const QString book = m_dir.filePath(QStringLiteral("books/long.mobi"));
    // A long book gives the test time to put its own PDF in place before the conversion is done.
    QVERIFY(WriteBookFile(book, LongBook(2000)));
    const QString out = Folder(QStringLiteral("out"));
    CTessalyDlg dlg;
    dlg.show();
    StartRun(dlg, {book}, out);
    const QDir job(WorkspaceFolder() + QStringLiteral("/job1"));
    // The script in the job folder shows that work on the book is under way. A PDF put there
    // before the start would bring up the replace question instead, and the last check expects no
    // message.
    QTRY_VERIFY_WITH_TIMEOUT(!job.entryList({QStringLiteral("tessaly*.sh")}).isEmpty(), RunTimeoutMs);
    QVERIFY(WriteAll(out + QStringLiteral("/long.pdf"), "another run's PDF"));
    QVERIFY(WaitForRunEnd(dlg));

    QCOMPARE(Cell(&dlg, 0, 4), QStringLiteral("Stopped"));
    QCOMPARE(StatusTip(&dlg, 0), QStringLiteral("the PDF appeared while the book was converting"));
    QCOMPARE(ReadAll(out + QStringLiteral("/long.pdf")), QByteArray("another run's PDF"));
    QVERIFY(Messages().isEmpty());
}

// Three files that are no books still pass through "Running..." one by one, which is enough to see
// the title count. The title counts from 1 and the trace from 0, so "Item 0" goes with "1 of 3".
// After the run the plain title must be back.
void TestUiDesktop::titleShowsProgress()
{
    QStringList books;
    for (int i = 1; i <= 3; ++i) {
        books << m_dir.filePath(QStringLiteral("books/not a book %1.mobi").arg(i));
        QVERIFY(WriteAll(books.last(), "not a book"));
    }
    CTessalyDlg dlg;
    dlg.show();
    QStringList titles;
    SetTraceAction([&](const QString &piece) {
        if (piece.startsWith(QLatin1String("Item ")) && piece.endsWith(QLatin1String("Running...\n")))
            titles << dlg.windowTitle();
    });
    StartRun(dlg, books, Folder(QStringLiteral("out")));
    QVERIFY(WaitForRunEnd(dlg));
    QCOMPARE(titles, QStringList({QString::fromUtf8("Norlit – 1 of 3"), QString::fromUtf8("Norlit – 2 of 3"),
                                  QString::fromUtf8("Norlit – 3 of 3")}));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Norlit"));
    QVERIFY(IsIdle(&dlg));

    // A stopped run gives the title back as well.
    titles.clear();
    QueueAnswer(QMessageBox::Yes);
    SetTraceAction([&](const QString &piece) {
        if (piece == QLatin1String("Item 0 state : Running...\n")) {
            titles << dlg.windowTitle();
            // Posted to the window's event loop rather than clicked inside the trace call, so the
            // code that is tracing can return before the stop question comes up.
            QTimer::singleShot(0, &dlg, [&] { Control<QPushButton>(&dlg, CTessalyDlg::IdStop)->click(); });
        }
    });
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
    QVERIFY(WaitForRunEnd(dlg));
    QCOMPARE(titles, QStringList{QString::fromUtf8("Norlit – 1 of 3")});
    QVERIFY(MessageTexts().contains(QStringLiteral("The converting stopped.")));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Norlit"));
}

// A run that ends while the user works in another window is announced on
// the desktop; one that ends under the user's eyes is not.
void TestUiDesktop::runEndAnnounced()
{
    const QString out = Folder(QStringLiteral("out"));
    CTessalyDlg dlg;
    dlg.show();
    QWidget elsewhere;
    elsewhere.show();
    // The announcement depends on which window is active when the run ends, so the click waits
    // until the desktop has really activated the wanted one. A window that doesn't become active
    // in time fails the test instead of giving a chance result.
    const auto runWith = [&](QWidget *active) {
        active->activateWindow();
        if (!QTest::qWaitForWindowActive(active))
            return false;
        Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
        return WaitForRunEnd(dlg);
    };
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(out);
    SetChosenFiles({m_good, m_drm});
    Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();

    QVERIFY(runWith(&elsewhere));
    QCOMPARE(Notifications(), QList<QStringList>{QStringList({"Norlit: 1 converted, 1 failed", ""})});
    // The PDF exists now; the question answered No skips its book.
    QVERIFY(runWith(&elsewhere));
    // Both rows run again: the good book is skipped by the default answer No, and the locked one
    // fails again. That makes 0 converted and 1 failed in the summary, and the skipped one goes in
    // the body.
    QCOMPARE(Notifications().last(), QStringList({"Norlit: 0 converted, 1 failed", "1 skipped"}));
    QVERIFY(runWith(&dlg));
    // Still two after three runs: the last one ended with the main window active.
    QCOMPARE(Notifications().size(), 2);
}

void TestUiDesktop::finishedRowOpensPdf_data()
{
    QTest::addColumn<QString>("how");
    // Return and the Enter of the number pad are different key codes in Qt, so each gets a row.
    QTest::newRow("double-click") << "double-click";
    QTest::newRow("Return") << "Return";
    QTest::newRow("Enter") << "Enter";
}

// Double-click or Enter on a finished row opens its PDF; on a failed or a new
// row nothing is opened.
void TestUiDesktop::finishedRowOpensPdf()
{
    QFETCH(QString, how);
    // Each way gets a folder of its own. In a shared one the second row would find the first row's
    // PDF and be asked about replacing it.
    const QString out = Folder(how);
    CTessalyDlg dlg;
    dlg.show();
    StartRun(dlg, {m_good, m_drm}, out);
    QVERIFY(WaitForRunEnd(dlg));
    // Added after the run, so this third row has no state yet.
    SetChosenFiles({m_empty});
    Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
    QCOMPARE(ColumnTexts(&dlg, 4), QStringList({"Finished", "Failed: DRM-protected", ""}));

    QTableWidget *list = FileList(&dlg);
    const auto activate = [&](int row) {
        if (how == QLatin1String("double-click")) {
            DoubleClickRow(list, row);
        } else {
            list->selectRow(row);
            list->setFocus();
            QTest::keyClick(list, how == QLatin1String("Enter") ? Qt::Key_Enter : Qt::Key_Return);
        }
    };
    // The failed and the new row go first, so the empty list afterwards proves that neither opened
    // anything.
    activate(1);
    activate(2);
    QCOMPARE(OpenedDocuments(), QStringList());
    activate(0);
    QCOMPARE(OpenedDocuments(), QStringList{out + QStringLiteral("/good one.pdf")});
    QVERIFY(QFile::exists(OpenedDocuments().first()));
    QVERIFY(Messages().isEmpty());
    // Enter in a dialog can also press its default button, so the window must still be open after
    // the key.
    QVERIFY(dlg.isVisible());
}

void TestUiDesktop::contextMenuOnFinishedRows()
{
    const QString out = Folder(QStringLiteral("out"));
    CTessalyDlg dlg;
    dlg.show();
    // The locked book goes first, so row 0 is the failed one and row 1 the finished one.
    StartRun(dlg, {m_drm, m_good}, out);
    QVERIFY(WaitForRunEnd(dlg));
    const QString pdf = out + QStringLiteral("/good one.pdf");
    QTableWidget *list = FileList(&dlg);

    // Opens the list's menu over a row, records its texts and chooses one.
    const auto menuOverRow = [&](int row, const QString &choice) {
        QStringList texts;
        // Set up before the event is sent, because the menu runs its own loop and holds up
        // sendEvent until it closes. The menu is hidden before the chosen action is triggered. An
        // empty choice just closes it.
        WhenModal("QMenu", [&](QWidget *popup) {
            auto *menu = static_cast<QMenu *>(popup);
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                texts << action->text();
                if (action->text() == choice)
                    chosen = action;
            }
            menu->hide();
            if (chosen)
                chosen->trigger();
        });
        const QPoint at = list->visualRect(list->model()->index(row, 1)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        return texts;
    };

    // The empty text is the separator between the commands for finished rows and the one that is
    // offered everywhere.
    const QStringList full = {"Open PDF", "Show in Folder", "", "&About..."};
    list->selectRow(0);
    QCOMPARE(menuOverRow(0, QString()), QStringList{QStringLiteral("&About...")});
    list->selectRow(1);
    QCOMPARE(menuOverRow(1, QStringLiteral("Open PDF")), full);
    QCOMPARE(OpenedDocuments(), QStringList{pdf});
    QCOMPARE(menuOverRow(1, QStringLiteral("Show in Folder")), full);
    QCOMPARE(ShownInFolder(), QList<QStringList>{QStringList{pdf}});
    // With a failed row selected as well, only the finished one counts.
    list->selectAll();
    QCOMPARE(menuOverRow(1, QStringLiteral("Show in Folder")), full);
    QCOMPARE(ShownInFolder().last(), QStringList{pdf});
    // Neither use of Show in Folder opened the PDF itself; the one document is from the Open PDF
    // choice above.
    QCOMPARE(OpenedDocuments().size(), 1);
    QVERIFY(Messages().isEmpty());
}

void TestUiDesktop::removedPdfIsReported()
{
    const QString out = Folder(QStringLiteral("out"));
    CTessalyDlg dlg;
    dlg.show();
    StartRun(dlg, {m_good}, out);
    QVERIFY(WaitForRunEnd(dlg));
    const QString pdf = out + QStringLiteral("/good one.pdf");
    // Removed behind the window's back: the row still says "Finished", so the absence has to be
    // noticed when it is opened.
    QVERIFY(QFile::remove(pdf));
    DoubleClickRow(FileList(&dlg), 0);
    QCOMPARE(MessageTexts(), QStringList{"'" + pdf + "' no longer exists."});
    QVERIFY(OpenedDocuments().isEmpty());
}

void TestUiDesktop::nothingToOpenWithIsReported_data()
{
    QTest::addColumn<QString>("opener");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("message");
    QTest::newRow("no xdg-open") << QString() << true << "No program could be started to open '%1'.";
    QTest::newRow("xdg-open finds no program") << "exit 3" << true << "No program could open '%1': ";
    QTest::newRow("xdg-open fails") << "exit 4" << true << "No program could open '%1': ";
    QTest::newRow("xdg-open opens it") << "exit 0" << true << "";
    QTest::newRow("gone") << "exit 0" << false << "'%1' doesn't exist.";
}

// A PDF or the output folder that nothing on the desktop can open is
// reported, not passed over in silence: when there is no xdg-open, and when
// it ends at once with a failure because it found no program for it.
void TestUiDesktop::nothingToOpenWithIsReported()
{
    QFETCH(QString, opener);
    QFETCH(bool, exists);
    QFETCH(QString, message);
    const QString out = Folder(QStringLiteral("out"));
    const QString pdf = out + QStringLiteral("/a book.pdf");
    if (exists)
        QVERIFY(WriteAll(pdf, "a PDF"));
    else
        QVERIFY(QDir(out).removeRecursively());
    // The rows share this folder, so the log and script of the row before are removed. The script
    // was left without write permission, which is why it is deleted and not just written over.
    const QString bin = Folder(QStringLiteral("bin"));
    const QString log = bin + QStringLiteral("/opened");
    QFile::remove(log);
    QFile::remove(bin + QStringLiteral("/xdg-open"));
    if (!opener.isEmpty()) {
        const QString script = bin + QStringLiteral("/xdg-open");
        // Adds its first argument to the log as a line and ends with the row's exit code. It gets
        // by with commands that the shell has built in, because PATH holds nothing but this folder
        // while it is started.
        QVERIFY(WriteAll(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n%2\n")
                                     .arg(log, opener).toUtf8()));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
    }
    // With PATH cut down to the test's folder, an xdg-open installed on the machine can't be
    // found. The old value comes back right after the two calls.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin));
    // Without the hooks the real functions run instead of the fixture's recorders.
    SetOpenDocumentHook(nullptr);
    SetOpenFolderHook(nullptr);
    OpenDocument(pdf);
    OpenFolder(out);
    qputenv("PATH", path);

    // One message for the PDF and one for the folder, in the order of the calls. The row "gone"
    // removed both, so it expects two as well.
    QStringList expected;
    if (!message.isEmpty())
        expected << message.arg(pdf) << message.arg(out);
    const auto messagesAsExpected = [&] {
        const QStringList texts = MessageTexts();
        if (texts.size() != expected.size())
            return false;
        for (int i = 0; i < texts.size(); ++i) {
            if (!texts[i].startsWith(expected[i]))
                return false;
        }
        return true;
    };
    // Polled, because a failing program is known only once its process has ended. Texts are
    // compared by their beginnings, since more may follow the colon.
    QTRY_VERIFY2_WITH_TIMEOUT(messagesAsExpected(), qPrintable(MessageTexts().join(u'|')), 10000);
    if (opener.isEmpty())
        QVERIFY(MessageTexts().first().contains(QLatin1String("xdg-utils")));
    if (opener == QLatin1String("exit 0") && exists) {
        QTRY_COMPARE(ReadAll(log), QFile::encodeName(pdf + u'\n' + out + u'\n'));
        // Having no message is true from the start, so the test first waits for the log to show
        // that both were opened, then a little longer for a late message to turn up.
        QTest::qWait(300);
        QCOMPARE(MessageTexts(), QStringList());
    }
}

// Opens every window of the program with the real message boxes: the main
// window, the About box, Page Setup and each message, with file names that
// look like markup. No label or button text may be wider than its widget,
// and each message shows its text as typed.
void TestUiDesktop::noTextCutOff()
{
    const QString out = Folder(QStringLiteral("out"));
    // As markup the first name would break into two lines and the second would show "<b>". Both
    // must appear exactly as written.
    const QString notes = m_dir.filePath(QStringLiteral("books/Notes <br> draft.mobi"));
    const QString entities = m_dir.filePath(QStringLiteral("books/a &lt;b&gt; c.mobi"));
    QVERIFY(WriteAll(notes, "queued only"));
    QVERIFY(WriteAll(entities, "queued only"));
    QVERIFY(WriteAll(out + QStringLiteral("/Notes <br> draft.pdf"), "an older PDF"));
    // Longer than any path the system takes.
    QString longFolder = out;
    // Adds 19 characters at a time until the path is over 4100, which puts it past the 4095 that
    // the last message allows.
    while (longFolder.size() <= 4100)
        longFolder += QStringLiteral("/a-long-folder-name");

    // The real boxes block until they are answered, so the watcher has to exist before the first
    // one can come up.
    SetMessageHook(nullptr);
    BoxWatcher boxes;
    QStringList cut;
    const QString question =
        "'" + out + "/Notes <br> draft.pdf' already exists.\nDo you want to replace it?";
    CTessalyDlg dlg;
    // While the question is up, the close is tried first and refused with a box of its own. Then
    // Stop brings up its question, which is answered Yes. After both, the replace question itself
    // gets No.
    boxes.scripts[question].actionsFirst = {
        [&] { dlg.close(); },
        [&] { Control<QPushButton>(&dlg, CTessalyDlg::IdStop)->click(); }};
    boxes.scripts[question].answer = QMessageBox::No;
    boxes.scripts[QStringLiteral("Are you sure that you want to stop?")].answer = QMessageBox::Yes;
    dlg.show();
    // Measured once the window is exposed, when its layout has given the widgets their sizes.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    cut += CutOffTexts(&dlg);

    bool aboutSeen = false;
    WhenModal("CAboutDlg", [&](QWidget *about) {
        aboutSeen = true;
        cut += CutOffTexts(about);
        about->close();
    });
    // Returns after the About box has closed, so aboutSeen can be checked at once. Without that
    // check a box that didn't open would go unnoticed.
    QTest::keyClick(&dlg, Qt::Key_F1);
    QVERIFY(aboutSeen);

    bool pageSetupSeen = false;
    WhenModal("CPageSetupDlg", [&](QWidget *pageSetup) {
        pageSetupSeen = true;
        cut += CutOffTexts(pageSetup);
        auto *ok = pageSetup->findChild<QPushButton *>(QStringLiteral("1011"));
        // 25 is one below the lower limit of 26 and brings up the range message. Clearing the
        // other field then gives "Enter an integer." even though 25 still stands in this one. Each
        // click returns once the watcher has answered its box; reject leaves the dialog without
        // accepting the values.
        pageSetup->findChild<QLineEdit *>(QStringLiteral("1017"))->setText(QStringLiteral("25"));
        ok->click();
        pageSetup->findChild<QLineEdit *>(QStringLiteral("1018"))->clear();
        ok->click();
        static_cast<QDialog *>(pageSetup)->reject();
    });
    Control<QPushButton>(&dlg, CTessalyDlg::IdPageSetup)->click();
    QVERIFY(pageSetupSeen);

    // A finished row whose PDF is gone.
    StartRun(dlg, {m_good}, out);
    QVERIFY(WaitForRunEnd(dlg));
    QVERIFY(QFile::remove(out + QStringLiteral("/good one.pdf")));
    DoubleClickRow(FileList(&dlg), 0);
    // Empties the list, so that the next Convert has no source files to work on.
    Control<QPushButton>(&dlg, CTessalyDlg::IdClear)->click();

    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
    SetChosenFiles({notes, entities});
    // The first Add takes both files in; the second is offered the same two and reports them as
    // already added.
    Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
    Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(QStringLiteral("/no/such/folder"));
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();

    // The question holds the run while the close and the Stop are tried.
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(out);
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
    QVERIFY(WaitForRunEnd(dlg));
    // The worker may be done while the box about the stop is still up, so the test waits for the
    // boxes to go before it uses the window again.
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

    SetChosenFolder(longFolder);
    Control<QPushButton>(&dlg, CTessalyDlg::IdBrowse)->click();
    // The same close that was refused during the run must now work.
    dlg.close();
    QVERIFY(!dlg.isVisible());

    // In the order in which the boxes first came up. The replace question therefore stands before
    // the two boxes raised while it was open. The exact comparison also rules out extra boxes.
    const QStringList expected = {
        QStringLiteral("The measurement must be between 26mm and 1500mm."),
        QStringLiteral("Enter an integer."),
        "'" + out + "/good one.pdf' no longer exists.",
        QStringLiteral("Please add source files."),
        QStringLiteral("2 files are already added:\n'Notes <br> draft.mobi'\n'a &lt;b&gt; c.mobi'"),
        QStringLiteral("The output folder doesn't exist."),
        question,
        QStringLiteral("Operation is not supported.\nPlease stop the converting."),
        QStringLiteral("Are you sure that you want to stop?"),
        QStringLiteral("The converting stopped."),
        QStringLiteral("Enter no more than 4095 characters."),
    };
    QCOMPARE(boxes.texts, expected);
    QCOMPARE(boxes.notPlain, QStringList());
    cut += boxes.cut;
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));
}

QTEST_MAIN(TestUiDesktop)
#include "test_ui_desktop.moc"
