// The queue kept between sessions: what a closed window leaves beside the
// settings and the next one shows, books that went missing meanwhile, and
// a saved queue that is damaged.
#include "PrivateHome.h"
#include "SavedQueue.h"
#include "TestFiles.h"
#include "UiFixture.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace UiTest;

namespace {

constexpr int RunTimeoutMs = 120000;

// A missing cell gives the text "<no cell>" instead of a null pointer access, so a failed
// comparison shows what was wrong and cannot be mistaken for a cell with an empty tooltip.
QString ToolTip(const QWidget *dlg, int row, int column)
{
    const QTableWidgetItem *cell = FileList(dlg)->item(row, column);
    return cell ? cell->toolTip() : QStringLiteral("<no cell>");
}

} // namespace

class TestUiQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void queueComesBack();
    void savedSoonAfterAChange();
    void clearedQueueStaysEmpty();
    void damagedQueueStartsEmpty_data();
    void damagedQueueStartsEmpty();

private:
    bool WaitForRunEnd(CTessalyDlg &dlg);

    // Shared by all the tests of the class, so each one uses file names of its own inside it.
    QTemporaryDir m_dir;
};

void TestUiQueue::initTestCase()
{
    // The private home is set up before any window is built, since the windows read and write
    // their saved queue on disk.
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(m_dir.isValid());
    Install();
}

// Qt Test calls this before each test function and again before each data row, so every damaged
// file of damagedQueueStartsEmpty starts from a reset fixture.
void TestUiQueue::init()
{
    Reset();
}

// Polls with QTest::qWait, which keeps processing events between the checks, so the window can
// react while the worker runs. The flag is read once more after the loop: a run that ends just as
// the limit passes still counts as ended, and a hanging one gives false.
bool TestUiQueue::WaitForRunEnd(CTessalyDlg &dlg)
{
    QElapsedTimer timer;
    timer.start();
    while (dlg.Engine().IsWorkerActive() && timer.elapsed() < RunTimeoutMs)
        QTest::qWait(20);
    return !dlg.Engine().IsWorkerActive();
}

// A run's rows, a row added after it and a book deleted meanwhile: the next
// window lists them in their order, ended rows with their status and what
// their tooltip said, and the finished PDF opens from its row as before.
void TestUiQueue::queueComesBack()
{
    const QString books = m_dir.filePath(QStringLiteral("books"));
    const QString out = m_dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(books) && QDir().mkpath(out));
    const QStringList small = SmallBooks();
    const QString good = books + QStringLiteral("/good.mobi");
    const QString kept = books + QStringLiteral("/kept.mobi");
    const QString gone = books + QStringLiteral("/gone.mobi");
    const QString later = books + QStringLiteral("/later.mobi");
    QVERIFY(QFile::copy(small[2], good) && QFile::copy(small[1], kept) && QFile::copy(small[2], gone)
            && QFile::copy(small[2], later));
    const QString locked = LockedBook();
    // This file stands where the PDF of kept.mobi would go, so the run has to ask about it. The
    // other books find no PDF of theirs, which is why one queued answer is enough.
    QVERIFY(WriteAll(out + QStringLiteral("/kept.pdf"), "an earlier PDF"));
    const QStringList queue = {good, locked, kept, gone, later};
    {
        CTessalyDlg dlg;
        dlg.show();
        Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(out);
        // Only the first four books take part in the run. The fifth is added after it, so it is
        // saved without any status.
        SetChosenFiles(queue.mid(0, 4));
        Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
        QueueAnswer(QMessageBox::No);
        Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
        QVERIFY(WaitForRunEnd(dlg));
        QCOMPARE(ColumnTexts(&dlg, 4),
                 QStringList({"Finished", "Failed: DRM-protected", "Stopped", "Finished"}));
        SetChosenFiles({later});
        Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
        // The close and the end of the scope come before the second window is built, so that
        // window can know the rows only from the saved file.
        dlg.close();
    }
    QVERIFY(QFile::exists(SavedQueuePath()));
    // The book is deleted after its row was saved as "Finished". The next window must therefore
    // check the disk and show "Missing" in place of the saved status.
    QVERIFY(QFile::remove(gone));

    CTessalyDlg again;
    again.show();
    QCOMPARE(EngineSources(again.Engine()), queue);
    QCOMPARE(ColumnTexts(&again, 0), QStringList({"1", "2", "3", "4", "5"}));
    QCOMPARE(ColumnTexts(&again, 1),
             QStringList({"good.mobi", "locked.mobi", "kept.mobi", "gone.mobi", "later.mobi"}));
    QCOMPARE(ColumnTexts(&again, 4),
             QStringList({"Finished", "Failed: DRM-protected", "Stopped", "Missing", ""}));
    QCOMPARE(ToolTip(&again, 1, 4), QStringLiteral("DRM-protected"));
    QCOMPARE(ToolTip(&again, 2, 4), QStringLiteral("the existing PDF was kept"));
    QCOMPARE(ToolTip(&again, 3, 4), "'" + gone + "' no longer exists.");
    QCOMPARE(Cell(&again, 3, 2), QString());
    // The engine state has to agree with the status text: a finished row is restored as Finished,
    // while the missing book, although it finished in the first window, falls back to New like the
    // book that never ran.
    QCOMPARE(again.Engine().GetItem(0).state, int32_t(ItemState::Finished));
    QCOMPARE(again.Engine().GetItem(3).state, int32_t(ItemState::New));
    QCOMPARE(again.Engine().GetItem(4).state, int32_t(ItemState::New));

    QTableWidget *list = FileList(&again);
    // visualRect gives viewport coordinates, so the mouse events below go to the viewport and not
    // to the table itself.
    const QRect first = list->visualRect(list->model()->index(0, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    QCOMPARE(OpenedDocuments(), QStringList{out + QStringLiteral("/good.pdf")});
    QVERIFY(MessageTexts().size() == 1); // the overwrite question of the first window
    // Nothing about the saved queue was traced as a fault.
    for (const QString &piece : TracePieces())
        QVERIFY2(!piece.contains(QLatin1String("queue")), qPrintable(piece));
}

// A crash or a killed session loses little: the queue is written a moment
// after it changes, not only when the window closes.
void TestUiQueue::savedSoonAfterAChange()
{
    CTessalyDlg dlg;
    dlg.show();
    const QString book = WriteFile(m_dir.filePath(QStringLiteral("soon.mobi")), 10);
    SetChosenFiles({book});
    Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
    // The window is still open here, so the file can only come from the delayed save, not from the
    // one at close.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SavedQueuePath()), 5000);
    QString error;
    const QList<SavedRow> saved = ReadSavedQueue(error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().book, book);
    // Clearing the list removes the file altogether; an empty queue is not written as an empty
    // list.
    Control<QPushButton>(&dlg, CTessalyDlg::IdClear)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(SavedQueuePath()), 5000);
}

// Three windows in turn: the first saves one row, the second gets it back and clears it, the third
// must find nothing. Both closes follow the click at once, so the test does not rely on the
// delayed save having run.
void TestUiQueue::clearedQueueStaysEmpty()
{
    {
        CTessalyDlg dlg;
        dlg.show();
        SetChosenFiles({WriteFile(m_dir.filePath(QStringLiteral("cleared.mobi")), 10)});
        Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
        dlg.close();
    }
    {
        CTessalyDlg dlg;
        dlg.show();
        // Shows that the row really was saved. Without this check the zero at the end would also
        // be reached if nothing were ever stored.
        QCOMPARE(FileList(&dlg)->rowCount(), 1);
        Control<QPushButton>(&dlg, CTessalyDlg::IdClear)->click();
        dlg.close();
    }
    CTessalyDlg dlg;
    dlg.show();
    QCOMPARE(FileList(&dlg)->rowCount(), 0);
    QCOMPARE(dlg.Engine().ItemCount(), 0);
}

void TestUiQueue::damagedQueueStartsEmpty_data()
{
    QTest::addColumn<QByteArray>("content");
    // The path of a book that the test creates, so an entry naming it cannot be turned down
    // because the book is missing.
    const QByteArray book = QFile::encodeName(m_dir.filePath(QStringLiteral("listed.mobi")));
    QTest::newRow("not JSON") << QByteArray("{\"books\": [{\"book\": \"/a.mobi\"");
    // The length is given because the data starts with a null byte. Measured as a C string it
    // would be empty, and empty content selects the folder case.
    QTest::newRow("binary") << QByteArray("\x00\xff\x10\x80 garbage", 13);
    QTest::newRow("a list alone") << QByteArray("[{\"book\": \"" + book + "\"}]");
    QTest::newRow("books not a list") << QByteArray("{\"books\": 42}");
    // A good entry comes before the bad one: the whole queue is refused, not just the entry at
    // fault.
    QTest::newRow("an entry without its book") << QByteArray("{\"books\": [{\"book\": \"" + book + "\"}, {\"status\": \"failed\"}]}");
    QTest::newRow("a relative path") << QByteArray("{\"books\": [{\"book\": \"listed.mobi\"}]}");
    QTest::newRow("an unknown status") << QByteArray("{\"books\": [{\"book\": \"" + book + "\", \"status\": \"burnt\"}]}");
    QTest::newRow("a reason that is no text") << QByteArray("{\"books\": [{\"book\": \"" + book + "\", \"status\": \"failed\", \"reason\": [1]}]}");
    // Empty content is the mark for this case; the test then creates a folder at the path of the
    // queue file.
    QTest::newRow("a folder in its place") << QByteArray();
}

// Whatever the file holds, the window starts with an empty list, says why
// in the trace, and replaces the file with a sound one at its close.
void TestUiQueue::damagedQueueStartsEmpty()
{
    QFETCH(QByteArray, content);
    WriteFile(m_dir.filePath(QStringLiteral("listed.mobi")), 10);
    const QString path = SavedQueuePath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (content.isEmpty())
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(WriteAll(path, content));
    {
        CTessalyDlg dlg;
        dlg.show();
        QCOMPARE(FileList(&dlg)->rowCount(), 0);
        QCOMPARE(dlg.Engine().ItemCount(), 0);
        QStringList lines;
        for (const QString &piece : TracePieces()) {
            if (piece.startsWith(QStringLiteral("The saved queue ")))
                lines << piece;
        }
        // One line exactly: the fault is neither passed over in silence nor reported twice.
        QCOMPARE(lines.size(), 1);
        // Only the beginning and the end are compared, because the reason in the brackets differs
        // from one data row to the next.
        QVERIFY2(lines.first().startsWith("The saved queue " + path + " cannot be read (")
                     && lines.first().endsWith(QLatin1String("); the list starts empty.\n")),
                 qPrintable(lines.first()));
        // The folder case ends after the first window. In the other cases a book is added, so the
        // second window can show that the damaged file was replaced.
        if (!content.isEmpty()) {
            SetChosenFiles({m_dir.filePath(QStringLiteral("listed.mobi"))});
            Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
        }
        dlg.close();
    }
    if (content.isEmpty())
        return;
    CTessalyDlg again;
    again.show();
    QCOMPARE(ColumnTexts(&again, 1), QStringList{"listed.mobi"});
}

QTEST_MAIN(TestUiQueue)
#include "test_ui_queue.moc"
