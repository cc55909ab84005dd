// The file list commands: Add, Remove, Clear, the folder chooser, Open and
// dropping files on the list.
#include "BookWriter.h"
#include "KindleSamples.h"
#include "PrivateHome.h"
#include "TestFiles.h"
#include "UiFixture.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace UiTest;

namespace {

// The wording for a single duplicate; %1 takes the bare file name, without its folder.
const QString AlreadyAdded = QStringLiteral("'%1' is already added.");

// Sets the answer of the file chooser, then presses Add. The answer has to be in place first
// because click() runs the handler before it returns. An empty list stands for a cancelled
// chooser.
void ClickAdd(CTessalyDlg &dlg, const QStringList &paths)
{
    SetChosenFiles(paths);
    Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
}

// Replaces the selection with the given zero-based rows, which may come in any order; an empty
// list leaves nothing selected.
void SelectRows(CTessalyDlg &dlg, const QList<int> &rows)
{
    QTableWidget *list = FileList(&dlg);
    list->clearSelection();
    for (int row : rows) {
        // Select without Clear adds to the rows picked so far, and Rows widens the single cell in
        // column 0 to its whole row.
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Sends a drag over the list and, when it is accepted, the drop; returns
// whether the drop was accepted, and with which action.
bool DropOnList(CTessalyDlg &dlg, const QList<QUrl> &urls, Qt::DropActions offered = Qt::CopyAction,
                Qt::DropAction *taken = nullptr)
{
    // An item view gets its drag and drop events through its viewport, so they are sent there and
    // not to the table itself.
    QWidget *viewport = FileList(&dlg)->viewport();
    // The events keep only a pointer to the data, so it has to live until both have been handled.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    // A widget that refused the drag gets no drop. The same holds here, and *taken then keeps the
    // value the caller gave it.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    // The files are added once the drop has been taken.
    QCoreApplication::processEvents();
    // Read after the event was handled, since the handler may set another action than the one the
    // event was built with.
    if (taken)
        *taken = drop.dropAction();
    // The answer of the drop itself; accepting the drag alone does not count as success.
    return drop.isAccepted();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the slot of the same name. The tests share one temporary folder but build
// their own dialogs, so files stay from test to test while list contents do not.
class TestUiFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void addAsksWithTitleAndFilter();
    void addShowsRow_data();
    void addShowsRow();
    void sizeOfUnreadableFileIsEmpty();
    void sizeBeyondThirtyTwoBits();
    void severalFilesContinueNumbering();
    void duplicates();
    void duplicatesInOneMessage_data();
    void duplicatesInOneMessage();
    void duplicateKeyIsExactNameAndFolder();
    void refusedExtensionsSkippedSilently();
    void fileInRootFolder();
    void cancelledAddChangesNothing();
    void addStartsInLastFolder();

    void remove_data();
    void remove();
    void removedFileCanBeAddedAgain();
    void clear();

    void browse_data();
    void browse();
    void open_data();
    void open();

    void dropAddsLikeAdd();
    void dropOfNothingUsableRefused_data();
    void dropOfNothingUsableRefused();
    void dropIsAlwaysACopy_data();
    void dropIsAlwaysACopy();
    void droppedFolderAddsItsBooks();
    void droppedKindleLibraryConverts();

private:
    // Makes a file of the given size below m_dir, with its folders, and returns what WriteFile()
    // returns: an empty string means the file could not be written.
    QString MakeFile(const QString &relativePath, qint64 size = 0);

    // Shared by all tests and deleted with its contents when the test object goes. A test that
    // walks a whole folder needs a folder name no other test uses.
    QTemporaryDir m_dir;
};

// Runs once, before the tests. If a check here fails, Qt Test runs none of them. The home is
// switched before the first dialog exists, as the dialogs keep the last folder from one to the
// next.
void TestUiFiles::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(m_dir.isValid());
    Install();
}

// Runs before each test and before each data row. Tests compare the complete list of messages, so
// one left from an earlier test would fail them.
void TestUiFiles::init()
{
    Reset();
}

QString TestUiFiles::MakeFile(const QString &relativePath, qint64 size)
{
    const QString path = m_dir.filePath(relativePath);
    // mkpath() makes missing parents and also succeeds when the folder is there, so nested names
    // such as "sub/deeper/e.mobi" need no preparation.
    QDir().mkpath(QFileInfo(path).path());
    return WriteFile(path, size);
}

// Cancelling is enough here, because title and filter are recorded when the chooser is asked,
// whatever it answers.
void TestUiFiles::addAsksWithTitleAndFilter()
{
    CTessalyDlg dlg;
    ClickAdd(dlg, {});
    QCOMPARE(LastFilesTitle(), QStringLiteral("Select Files"));
    // In Qt's filter syntax ";;" parts the entries. "All files" lets a user pick files of other
    // types, which Add then skips; see refusedExtensionsSkippedSilently().
    QCOMPARE(LastFilesFilter(),
             QStringLiteral("Kindle books (*.mobi *.azw3 *.azw *.prc *.pdb *.azw4);;All files (*)"));
}

// Sizes are shown in whole KB, rounded down: 1536 / 1024 is 1.5 and shows 1, 2047 still shows 1,
// and 3 MB plus 5 bytes shows 3072. The qint64 casts are needed because a value must have exactly
// the type of its column.
void TestUiFiles::addShowsRow_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("sizeText");
    QTest::newRow("empty") << qint64(0) << "0";
    QTest::newRow("1023 bytes") << qint64(1023) << "0";
    QTest::newRow("1024 bytes") << qint64(1024) << "1";
    QTest::newRow("1536 bytes") << qint64(1536) << "1";
    QTest::newRow("2047 bytes") << qint64(2047) << "1";
    QTest::newRow("3 MB") << qint64(3 * 1024 * 1024 + 5) << "3072";
}

// Adds one file and checks the row on screen and the engine's item together, since the two lists
// must stay in step.
void TestUiFiles::addShowsRow()
{
    QFETCH(qint64, size);
    QFETCH(QString, sizeText);
    // The size is part of the name, so each data row gets a file of its own.
    const QString path = MakeFile(QStringLiteral("sizes/book%1.mobi").arg(size), size);
    CTessalyDlg dlg;
    ClickAdd(dlg, {path});
    QCOMPARE(FileList(&dlg)->rowCount(), 1);
    const QStringList row = {Cell(&dlg, 0, 0), Cell(&dlg, 0, 1), Cell(&dlg, 0, 2), Cell(&dlg, 0, 3),
                             Cell(&dlg, 0, 4)};
    // The cells in column order: number, file name, size in KB, folder without a trailing
    // separator, and the status, which has no text before a conversion.
    const QStringList expected = {"1", QStringLiteral("book%1.mobi").arg(size), sizeText,
                                  m_dir.filePath("sizes"), ""};
    QCOMPARE(row, expected);
    QCOMPARE(EngineSources(dlg.Engine()), QStringList{path});
    QCOMPARE(dlg.Engine().GetItem(0).state, int32_t(ItemState::New));
    QVERIFY(Messages().isEmpty());
}

// A link whose target is missing has a name but no readable size. The row is added all the same,
// and its size cell stays blank, unlike the "0" of a file that is really empty.
void TestUiFiles::sizeOfUnreadableFileIsEmpty()
{
    const QString dangling = m_dir.filePath(QStringLiteral("dangling.mobi"));
    // QFile::link() takes the target first and the name of the link second.
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("nowhere.mobi")), dangling));
    CTessalyDlg dlg;
    ClickAdd(dlg, {dangling});
    QCOMPARE(FileList(&dlg)->rowCount(), 1);
    QCOMPARE(Cell(&dlg, 0, 1), QStringLiteral("dangling.mobi"));
    QCOMPARE(Cell(&dlg, 0, 2), QString());
    QCOMPARE(Cell(&dlg, 0, 3), m_dir.path());
}

// 3 TiB (a sparse file) is 3221225472 KB, which a 32-bit count would wrap.
void TestUiFiles::sizeBeyondThirtyTwoBits()
{
    // 3 << 40 bytes divided by 1024 is 3 << 30, or 3221225472, which is above 2147483647, the
    // largest signed 32-bit value.
    const QString path = m_dir.filePath(QStringLiteral("huge.mobi"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // resize() sets the length without writing data, so the file takes hardly any space where
    // sparse files are supported.
    if (!file.resize(qint64(3) << 40))
        QSKIP("the file system here holds no 3 TiB sparse file");
    file.close();
    CTessalyDlg dlg;
    ClickAdd(dlg, {path});
    // Removed before the check, because a failing QCOMPARE leaves the function at once. The cell
    // already has its text by then.
    QFile::remove(path);
    QCOMPARE(Cell(&dlg, 0, 2), QStringLiteral("3221225472"));
}

// Files keep the order in which they were chosen, with no sorting, and a second Add goes on
// counting: two rows from the first, then numbers 3 to 5.
void TestUiFiles::severalFilesContinueNumbering()
{
    const QString a = MakeFile(QStringLiteral("many/a.mobi"));
    const QString b = MakeFile(QStringLiteral("many/b.mobi"));
    const QString c = MakeFile(QStringLiteral("many/c.mobi"), 4096);
    const QString d = MakeFile(QStringLiteral("many/d.mobi"));
    const QString e = MakeFile(QStringLiteral("other/e.mobi"));
    CTessalyDlg dlg;
    ClickAdd(dlg, {b, a});
    ClickAdd(dlg, {e, d, c});
    QCOMPARE(ColumnTexts(&dlg, 0), QStringList({"1", "2", "3", "4", "5"}));
    QCOMPARE(ColumnTexts(&dlg, 1), QStringList({"b.mobi", "a.mobi", "e.mobi", "d.mobi", "c.mobi"}));
    // Only c.mobi has content: 4096 / 1024 gives 4, in the last row because it was chosen last.
    QCOMPARE(ColumnTexts(&dlg, 2), QStringList({"0", "0", "0", "0", "4"}));
    QCOMPARE(EngineSources(dlg.Engine()), QStringList({b, a, e, d, c}));
}

// A file counts as a duplicate both within one Add, where a comes twice, and against rows from an
// earlier Add, as b does in the second. The other files of the same Add are still added.
void TestUiFiles::duplicates()
{
    const QString a = MakeFile(QStringLiteral("dup/a.mobi"));
    const QString b = MakeFile(QStringLiteral("dup/b.mobi"));
    const QString c = MakeFile(QStringLiteral("dup/c.mobi"));
    CTessalyDlg dlg;
    ClickAdd(dlg, {a, b, a});
    QCOMPARE(MessageTexts(), QStringList{AlreadyAdded.arg("a.mobi")});
    ClickAdd(dlg, {b, c});
    // The recorded messages pile up over the test, so the text of the first Add is still at the
    // front.
    QCOMPARE(MessageTexts(), QStringList({AlreadyAdded.arg("a.mobi"), AlreadyAdded.arg("b.mobi")}));
    QCOMPARE(ColumnTexts(&dlg, 1), QStringList({"a.mobi", "b.mobi", "c.mobi"}));
    QCOMPARE(ColumnTexts(&dlg, 0), QStringList({"1", "2", "3"}));
    QCOMPARE(EngineSources(dlg.Engine()), QStringList({a, b, c}));
    // A duplicate is only reported, never asked about, so OK is the one button.
    for (const Message &message : Messages())
        QCOMPARE(message.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// The columns choose the way in (drop or Add), how many files are listed beforehand, and the one
// message expected.
void TestUiFiles::duplicatesInOneMessage_data()
{
    QTest::addColumn<bool>("drop");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("message");
    const QString two = QStringLiteral("2 files are already added:\n'0.mobi'\n'1.mobi'");
    // At most ten names are spelled out. With twelve duplicates these are 0.mobi to 9.mobi, and
    // the last line counts the other 12 - 10 = 2.
    QString twelve = QStringLiteral("12 files are already added:");
    for (int i = 0; i < 10; ++i)
        twelve += QStringLiteral("\n'%1.mobi'").arg(i);
    twelve += QStringLiteral("\nand 2 more.");
    QTest::newRow("Add, one") << false << 1 << AlreadyAdded.arg("0.mobi");
    QTest::newRow("Add, two") << false << 2 << two;
    QTest::newRow("drop, two") << true << 2 << two;
    QTest::newRow("Add, twelve") << false << 12 << twelve;
    QTest::newRow("drop, twelve") << true << 12 << twelve;
}

// The files of one Add or one drop that are listed already are named in one
// message; the others are added all the same.
void TestUiFiles::duplicatesInOneMessage()
{
    QFETCH(bool, drop);
    QFETCH(int, listed);
    QFETCH(QString, message);
    QStringList paths;
    // Made in counting order, which is also the order in which the message has to name them.
    for (int i = 0; i < listed; ++i)
        paths.append(MakeFile(QStringLiteral("many/%1.mobi").arg(i)));
    const QString fresh = MakeFile(QStringLiteral("many/fresh.mobi"));
    CTessalyDlg dlg;
    dlg.show();
    ClickAdd(dlg, paths);
    // The first Add must be silent, so that the one message checked below can only come from the
    // second step.
    QVERIFY(Messages().isEmpty());
    if (drop) {
        QList<QUrl> urls;
        // The fresh file comes after all the duplicates, which shows that they do not end the
        // adding early.
        for (const QString &path : paths + QStringList{fresh})
            urls.append(QUrl::fromLocalFile(path));
        QVERIFY(DropOnList(dlg, urls));
    } else {
        ClickAdd(dlg, paths + QStringList{fresh});
    }
    QCOMPARE(MessageTexts(), QStringList{message});
    QCOMPARE(FileList(&dlg)->rowCount(), listed + 1);
    // Rows 0 to listed - 1 hold the first files, so the fresh one is at index listed: with two
    // listed before, it is row 2 of 3.
    QCOMPARE(Cell(&dlg, listed, 1), QStringLiteral("fresh.mobi"));
}

// The same name from another folder, and names that differ only in case,
// are different files.
void TestUiFiles::duplicateKeyIsExactNameAndFolder()
{
    const QString first = MakeFile(QStringLiteral("one/book.mobi"));
    const QString other = MakeFile(QStringLiteral("two/book.mobi"));
    const QString upper = MakeFile(QStringLiteral("one/Book.mobi"));
    const QString folderCase = MakeFile(QStringLiteral("One/book.mobi"));
    CTessalyDlg dlg;
    // All four go in with one Add. A key of the name alone would report the second, and a key
    // blind to case would report the third and fourth.
    ClickAdd(dlg, {first, other, upper, folderCase});
    QVERIFY(Messages().isEmpty());
    QCOMPARE(FileList(&dlg)->rowCount(), 4);
    // The Path column keeps the spelling of each folder, so "one" and "One" stay apart.
    QCOMPARE(ColumnTexts(&dlg, 3), QStringList({m_dir.filePath("one"), m_dir.filePath("two"),
                                                m_dir.filePath("one"), m_dir.filePath("One")}));
}

void TestUiFiles::refusedExtensionsSkippedSilently()
{
    const QString text = MakeFile(QStringLiteral("ext/notes.txt"));
    const QString noExtension = MakeFile(QStringLiteral("ext/mobi"));
    const QString upper = MakeFile(QStringLiteral("ext/LOUD.MOBI"));
    const QString pdf = MakeFile(QStringLiteral("ext/done.mobi.pdf"));
    const QString good = MakeFile(QStringLiteral("ext/good.mobi"));
    CTessalyDlg dlg;
    ClickAdd(dlg, {text, upper, noExtension, pdf, good});
    QVERIFY(Messages().isEmpty());
    QCOMPARE(ColumnTexts(&dlg, 1), QStringList({"LOUD.MOBI", "good.mobi"}));
    QCOMPARE(ColumnTexts(&dlg, 0), QStringList({"1", "2"}));
    QCOMPARE(EngineSources(dlg.Engine()), QStringList({upper, good}));
}

// A file in the root folder: no doubled separator, an empty Path cell.
void TestUiFiles::fileInRootFolder()
{
    // The process id keeps test runs at the same time from using one file name.
    const QString path = QStringLiteral("/norlit-ui-test-%1.mobi").arg(QCoreApplication::applicationPid());
    // Writing to the root folder often needs more rights than the test has. The test goes on
    // without the file, since a path that cannot be read still makes a row, only without a size.
    const bool written = !WriteFile(path, 2048).isEmpty();
    CTessalyDlg dlg;
    ClickAdd(dlg, {path});
    // Deleted ahead of the checks, as a failing one would return and leave the file in the root
    // folder.
    if (written)
        QFile::remove(path);
    QCOMPARE(FileList(&dlg)->rowCount(), 1);
    // mid(1) drops the leading slash, which leaves the bare file name.
    QCOMPARE(Cell(&dlg, 0, 1), path.mid(1));
    QCOMPARE(Cell(&dlg, 0, 3), QString());
    QCOMPARE(Cell(&dlg, 0, 2), written ? QStringLiteral("2") : QString());
    QCOMPARE(EngineSources(dlg.Engine()), QStringList{path});
    // The file is gone by now, yet it is still reported: a duplicate is found by its path, not by
    // looking at the disk.
    ClickAdd(dlg, {path});
    QCOMPARE(MessageTexts(), QStringList{AlreadyAdded.arg(path.mid(1))});
}

// An empty answer from the chooser must leave both the table and the engine as they were, without
// a message.
void TestUiFiles::cancelledAddChangesNothing()
{
    const QString a = MakeFile(QStringLiteral("cancel/a.mobi"));
    CTessalyDlg dlg;
    ClickAdd(dlg, {a});
    ClickAdd(dlg, {});
    QCOMPARE(FileList(&dlg)->rowCount(), 1);
    QCOMPARE(dlg.Engine().ItemCount(), 1);
    QVERIFY(Messages().isEmpty());
}

// "Select Files" opens where the last Add took its files from, also after a
// restart; the first time, or when that folder is gone, in the home folder.
void TestUiFiles::addStartsInLastFolder()
{
    const QString a = MakeFile(QStringLiteral("last/a.mobi"));
    const QString b = MakeFile(QStringLiteral("later/b.mobi"));
    {
        CTessalyDlg dlg;
        ClickAdd(dlg, {});
        // Expects the home folder although earlier tests added files, so what they left behind
        // must not reach this one.
        QCOMPARE(LastFilesStartFolder(), QDir::homePath());
        ClickAdd(dlg, {a});
        // Still the home folder: the start folder is recorded when the chooser opens, before its
        // answer is used. The new folder shows with the next click.
        QCOMPARE(LastFilesStartFolder(), QDir::homePath());
        ClickAdd(dlg, {});
        QCOMPARE(LastFilesStartFolder(), m_dir.filePath(QStringLiteral("last")));
        // Closing this dialog and building another stands for the restart.
        dlg.close();
    }
    {
        CTessalyDlg again;
        ClickAdd(again, {});
        QCOMPARE(LastFilesStartFolder(), m_dir.filePath(QStringLiteral("last")));
        ClickAdd(again, {b});
        ClickAdd(again, {});
        QCOMPARE(LastFilesStartFolder(), m_dir.filePath(QStringLiteral("later")));
        again.close();
    }
    // The remembered folder now points nowhere, so the third dialog has to fall back to the home
    // folder.
    QVERIFY(QDir(m_dir.filePath(QStringLiteral("later"))).removeRecursively());
    CTessalyDlg third;
    ClickAdd(third, {});
    QCOMPARE(LastFilesStartFolder(), QDir::homePath());
}

// Six selections, each run with the button and with the key, make twelve rows. The selected rows
// count from 0 and the file names from 1: {0, 1, 3} takes 1, 2 and 4.mobi and leaves 3 and 5.
void TestUiFiles::remove_data()
{
    QTest::addColumn<bool>("deleteKey");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QStringList>("left");
    // The Delete key on the list does what the Remove button does.
    for (const bool deleteKey : {false, true}) {
        // Starts a row by naming it and filling the first column. It returns the row so that the
        // caller can stream the other two columns into it.
        const auto row = [deleteKey](const char *name) -> QTestData & {
            const char *how = deleteKey ? "Delete" : "Remove";
            return QTest::addRow("%s, %s", name, how) << deleteKey;
        };
        row("first three") << QList<int>{0, 1, 2} << QStringList{"4.mobi", "5.mobi"};
        row("1, 2 and 4") << QList<int>{0, 1, 3} << QStringList{"3.mobi", "5.mobi"};
        row("last") << QList<int>{4} << QStringList{"1.mobi", "2.mobi", "3.mobi", "4.mobi"};
        // Removing row 1 moves row 3 up to 2, so code that took out rows from the top by their old
        // indexes would delete 5.mobi in place of 4.mobi.
        row("middle, unsorted") << QList<int>{3, 1} << QStringList{"1.mobi", "3.mobi", "5.mobi"};
        row("all") << QList<int>{0, 1, 2, 3, 4} << QStringList{};
        row("none") << QList<int>{} << QStringList{"1.mobi", "2.mobi", "3.mobi", "4.mobi", "5.mobi"};
    }
}

// Removes the selected rows in one of the two ways, then checks that the rest are numbered from 1
// again and that the engine holds the same files in the same order.
void TestUiFiles::remove()
{
    QFETCH(bool, deleteKey);
    QFETCH(QList<int>, selected);
    QFETCH(QStringList, left);
    QStringList paths;
    for (int i = 1; i <= 5; ++i)
        paths.append(MakeFile(QStringLiteral("remove/%1.mobi").arg(i)));
    CTessalyDlg dlg;
    dlg.show();
    ClickAdd(dlg, paths);
    SelectRows(dlg, selected);
    if (deleteKey) {
        // Keyboard focus needs an active window; without one the setFocus() calls below would not
        // take effect.
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        // Only on the list: in the output folder it deletes a character.
        Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setFocus();
        QTest::keyClick(Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder), Qt::Key_Delete);
        QCOMPARE(FileList(&dlg)->rowCount(), 5);
        FileList(&dlg)->setFocus();
        QTest::keyClick(FileList(&dlg), Qt::Key_Delete);
    } else {
        Control<QPushButton>(&dlg, CTessalyDlg::IdRemove)->click();
    }

    QCOMPARE(ColumnTexts(&dlg, 1), left);
    QStringList numbers;
    QStringList sources;
    // Builds the expected values from the names left: for 3.mobi and 5.mobi the numbers are 1 and
    // 2, not the old 3 and 5.
    for (int i = 0; i < left.size(); ++i) {
        numbers.append(QString::number(i + 1));
        sources.append(m_dir.filePath(QStringLiteral("remove/") + left[i]));
    }
    QCOMPARE(ColumnTexts(&dlg, 0), numbers);
    QCOMPARE(EngineSources(dlg.Engine()), sources);
    QVERIFY(Messages().isEmpty());
}

// Removing a row must also free its path for the duplicate check. Here a is accepted again and
// goes to the end, while b, which stayed in the list, is reported.
void TestUiFiles::removedFileCanBeAddedAgain()
{
    const QString a = MakeFile(QStringLiteral("again/a.mobi"));
    const QString b = MakeFile(QStringLiteral("again/b.mobi"));
    CTessalyDlg dlg;
    ClickAdd(dlg, {a, b});
    SelectRows(dlg, {0});
    Control<QPushButton>(&dlg, CTessalyDlg::IdRemove)->click();
    ClickAdd(dlg, {a, b});
    QCOMPARE(MessageTexts(), QStringList{AlreadyAdded.arg("b.mobi")});
    QCOMPARE(ColumnTexts(&dlg, 1), QStringList({"b.mobi", "a.mobi"}));
    QCOMPARE(EngineSources(dlg.Engine()), QStringList({b, a}));
}

// Clear must empty the table, the engine and the duplicate check together; one left behind would
// show in the second half of the test.
void TestUiFiles::clear()
{
    const QString a = MakeFile(QStringLiteral("clear/a.mobi"));
    const QString b = MakeFile(QStringLiteral("clear/b.mobi"));
    CTessalyDlg dlg;
    auto *clearButton = Control<QPushButton>(&dlg, CTessalyDlg::IdClear);
    // On an empty list the button must do nothing and do no harm.
    clearButton->click();
    QCOMPARE(FileList(&dlg)->rowCount(), 0);
    ClickAdd(dlg, {a, b});
    QCOMPARE(FileList(&dlg)->rowCount(), 2);
    clearButton->click();
    QCOMPARE(FileList(&dlg)->rowCount(), 0);
    QCOMPARE(dlg.Engine().ItemCount(), 0);
    // Nothing of the cleared rows is remembered.
    ClickAdd(dlg, {b});
    QVERIFY(Messages().isEmpty());
    QCOMPARE(ColumnTexts(&dlg, 0), QStringList{"1"});
    QCOMPARE(EngineSources(dlg.Engine()), QStringList{b});
}

void TestUiFiles::browse_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("shown");
    QTest::newRow("chosen") << "/srv/books" << "/srv/books";
    QTest::newRow("cancelled") << "" << "/typed/by/hand";
}

// The field holds a typed path first, so a cancelled chooser can be seen to leave it alone, while
// a chosen folder replaces it.
void TestUiFiles::browse()
{
    QFETCH(QString, chosen);
    QFETCH(QString, shown);
    CTessalyDlg dlg;
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(QStringLiteral("/typed/by/hand"));
    SetChosenFolder(chosen);
    Control<QPushButton>(&dlg, CTessalyDlg::IdBrowse)->click();
    QCOMPARE(LastFolderTitle(), QStringLiteral("Select a folder"));
    QCOMPARE(Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->text(), shown);
}

void TestUiFiles::open_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("folder") << "/srv/out" << QStringList{"/srv/out"};
    QTest::newRow("missing folder") << "/no/such" << QStringList{"/no/such"};
    QTest::newRow("empty") << "" << QStringList{};
}

// The folder is passed on as it stands in the field, without a check that it exists: "/no/such" is
// handed over too and brings no message.
void TestUiFiles::open()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, opened);
    CTessalyDlg dlg;
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(folder);
    Control<QPushButton>(&dlg, CTessalyDlg::IdOpen)->click();
    QCOMPARE(OpenedFolders(), opened);
    QVERIFY(Messages().isEmpty());
}

void TestUiFiles::dropAddsLikeAdd()
{
    const QString a = MakeFile(QStringLiteral("drop/a.mobi"), 5000);
    const QString b = MakeFile(QStringLiteral("drop/b.mobi"));
    const QString text = MakeFile(QStringLiteral("drop/c.txt"));
    CTessalyDlg dlg;
    dlg.show();
    ClickAdd(dlg, {b});
    // One usable file is enough for the whole drag to be taken. The text file and the web address
    // in it are skipped silently, and b, already listed, is reported as it would be after Add.
    const bool accepted = DropOnList(dlg, {QUrl::fromLocalFile(a), QUrl::fromLocalFile(text),
                                           QUrl(QStringLiteral("https://example.org/x.mobi")),
                                           QUrl::fromLocalFile(b)});
    QVERIFY(accepted);
    QCOMPARE(ColumnTexts(&dlg, 1), QStringList({"b.mobi", "a.mobi"}));
    QCOMPARE(ColumnTexts(&dlg, 0), QStringList({"1", "2"}));
    // 5000 / 1024 is 4.88, rounded down to 4.
    QCOMPARE(Cell(&dlg, 1, 2), QStringLiteral("4"));
    QCOMPARE(MessageTexts(), QStringList{AlreadyAdded.arg("b.mobi")});
    QCOMPARE(EngineSources(dlg.Engine()), QStringList({b, a}));
}

// Drags without one existing local file. A missing file is refused here, while the same path
// coming from the chooser would make a row.
void TestUiFiles::dropOfNothingUsableRefused_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::newRow("remote") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/x.mobi"))};
    QTest::newRow("missing file") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/no/such/x.mobi"))};
    QTest::newRow("nothing") << QList<QUrl>{};
}

void TestUiFiles::dropOfNothingUsableRefused()
{
    QFETCH(QList<QUrl>, urls);
    CTessalyDlg dlg;
    dlg.show();
    // False whether the refusal comes with the drag or only with the drop; either way nothing may
    // be added.
    QVERIFY(!DropOnList(dlg, urls));
    QCOMPARE(FileList(&dlg)->rowCount(), 0);
    QCOMPARE(dlg.Engine().ItemCount(), 0);
}

// A file manager deletes the files of a move: a drop is taken as a copy or
// not at all.
void TestUiFiles::dropIsAlwaysACopy_data()
{
    // The actions travel as an int and are turned back into Qt::DropActions in the test. A drop is
    // accepted exactly when the offer includes copying, whatever else it includes.
    QTest::addColumn<int>("offered");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("copy") << int(Qt::CopyAction) << true;
    QTest::newRow("copy or move") << int(Qt::CopyAction | Qt::MoveAction) << true;
    QTest::newRow("any") << int(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) << true;
    QTest::newRow("move only") << int(Qt::MoveAction) << false;
    QTest::newRow("link only") << int(Qt::LinkAction) << false;
}

void TestUiFiles::dropIsAlwaysACopy()
{
    QFETCH(int, offered);
    QFETCH(bool, accepted);
    // The offered flags name the file: copy is 1, move 2 and link 4, so "copy or move" uses 3.mobi
    // and no two rows share a file.
    const QString book = MakeFile(QStringLiteral("copied/%1.mobi").arg(offered));
    CTessalyDlg dlg;
    dlg.show();
    // Keeps this value when the drop is refused, so it is compared only after an accepted one.
    Qt::DropAction taken = Qt::IgnoreAction;
    QCOMPARE(DropOnList(dlg, {QUrl::fromLocalFile(book)}, Qt::DropActions(offered), &taken), accepted);
    QCOMPARE(FileList(&dlg)->rowCount(), accepted ? 1 : 0);
    if (accepted)
        QCOMPARE(taken, Qt::CopyAction);
    QVERIFY(QFile::exists(book));
}

// A dropped folder adds the books in it and its subfolders in name order,
// numbers as a person reads them; the duplicate rule holds as for Add.
void TestUiFiles::droppedFolderAddsItsBooks()
{
    const QString top = m_dir.filePath(QStringLiteral("shelf"));
    // Each name stands for a rule: A before b shows that case does not matter in sorting, Book 2
    // before Book 10 that numbers count as numbers, .hidden that hidden folders are left out, and
    // d.MOBI that the extension may be in capitals. A trailing slash asks for an empty folder.
    for (const char *name : {"b.mobi", "A.mobi", "Book 10.mobi", "Book 2.mobi", "notes.txt",
                             "sub/c.mobi", "sub/deeper/e.mobi", "z-sub/d.MOBI", ".hidden/x.mobi",
                             "empty/", "not-a-book.pdf"}) {
        if (QByteArray(name).endsWith('/'))
            QVERIFY(QDir().mkpath(top + "/" + QLatin1String(name)));
        else
            QVERIFY(!MakeFile(QStringLiteral("shelf/") + QLatin1String(name)).isEmpty());
    }
    // A link back up the tree must not make the walk go round for ever.
    QVERIFY(QFile::link(top, top + QStringLiteral("/sub/loop")));
    const QString single = MakeFile(QStringLiteral("single.mobi"));

    CTessalyDlg dlg;
    dlg.show();
    // Listed beforehand, so that the walk through the folder meets one duplicate.
    ClickAdd(dlg, {top + QStringLiteral("/b.mobi")});
    QVERIFY(DropOnList(dlg, {QUrl::fromLocalFile(single), QUrl::fromLocalFile(top)}));
    // After the added b.mobi come the dropped items in their own order: single.mobi, then the
    // folder. The folder gives its own files before those of its subfolders, which makes 1 + 1 + 3
    // + 3 = 8 rows. Books reached again through the link would make it more.
    QCOMPARE(ColumnTexts(&dlg, 1), QStringList({"b.mobi", "single.mobi", "A.mobi", "Book 2.mobi",
                                                "Book 10.mobi", "c.mobi", "e.mobi", "d.MOBI"}));
    // Skips the first five rows; the last three show the subfolder each book was found in, not the
    // folder that was dropped.
    QCOMPARE(ColumnTexts(&dlg, 3).mid(5), QStringList({top + "/sub", top + "/sub/deeper", top + "/z-sub"}));
    QCOMPARE(ColumnTexts(&dlg, 0), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
    QCOMPARE(MessageTexts(), QStringList{AlreadyAdded.arg("b.mobi")});
    QCOMPARE(dlg.Engine().ItemCount(), 8);

    // A folder without books is taken and adds nothing.
    QVERIFY(DropOnList(dlg, {QUrl::fromLocalFile(top + QStringLiteral("/empty"))}));
    QCOMPARE(FileList(&dlg)->rowCount(), 8);
    // Still the one message from the first drop, so the empty folder brought none.
    QCOMPARE(MessageTexts().size(), 1);
}

// A dropped library adds every Kindle book in it, Topaz and KFX files too,
// which then fail saying what they are; a Print Replica row says on hover
// that the page size did not apply.
void TestUiFiles::droppedKindleLibraryConverts()
{
    const QString top = m_dir.filePath(QStringLiteral("kindle"));
    // The output folder lies beside the library and not in it, so the finished PDF files do not
    // mix with the books.
    const QString out = m_dir.filePath(QStringLiteral("kindle-pdf"));
    QVERIFY(QDir().mkpath(top) && QDir().mkpath(out));
    // The same sample content, but written in the version 8 format alone.
    BookRecipe version8 = SampleHybridBook();
    version8.format = BookRecipe::Format::Kf8;
    BookRecipe palmDoc;
    palmDoc.format = BookRecipe::Format::PalmDoc;
    palmDoc.markup = QStringLiteral("<html><body><p>Plain words.</p></body></html>");
    QVERIFY(WriteBookFile(top + QStringLiteral("/a.azw3"), version8));
    QVERIFY(WriteBookFile(top + QStringLiteral("/b.pdb"), palmDoc));
    QVERIFY(WriteBookFile(top + QStringLiteral("/c.azw4"), ReplicaBook(MakePdf(2, 400, 600))));
    // The next two files are meant to fail. The .azw extension is an accepted one, so only the
    // content of e.azw can show that it is a Topaz book.
    QVERIFY(WriteAll(top + QStringLiteral("/d.kfx"), KfxFile()));
    QVERIFY(WriteAll(top + QStringLiteral("/e.azw"), TopazFile()));
    QVERIFY(WriteAll(top + QStringLiteral("/notes.txt"), "no book"));

    CTessalyDlg dlg;
    dlg.show();
    QVERIFY(DropOnList(dlg, {QUrl::fromLocalFile(top)}));
    QCOMPARE(ColumnTexts(&dlg, 1), QStringList({"a.azw3", "b.pdb", "c.azw4", "d.kfx", "e.azw"}));
    // Convert reads the output folder from this field, so it is filled in before the click.
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(out);
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
    // The conversion runs in a worker, so the test keeps the event loop going until it ends, for
    // two minutes at most.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Engine().IsWorkerActive(), 120000);

    const QString notSupported = QStringLiteral(": this Kindle format is not supported");
    QCOMPARE(ColumnTexts(&dlg, 4), QStringList({"Finished", "Finished", "Finished",
                                                "Failed: a KFX book" + notSupported,
                                                "Failed: a Topaz book" + notSupported}));
    // Also shows that the two failed books left no file behind, not even a partial one.
    QCOMPARE(FolderEntries(out), QStringList({"a.pdf", "b.pdf", "c.pdf"}));
    // Row 2 is c.azw4 and column 4 the status. The book counts as Finished, and the remark about
    // the page size is only in the tooltip.
    const QString note = FileList(&dlg)->item(2, 4)->toolTip();
    QVERIFY2(note.contains(QStringLiteral("the page size does not apply")), qPrintable(note));
    QCOMPARE(FileList(&dlg)->item(0, 4)->toolTip(), QString());
    // The trace counts items from 0 like the table rows, and the closing line break shows that the
    // whole note is there with nothing after it.
    QVERIFY(RunTrace().contains(QStringLiteral("Item 2 state : Finished: ") + note + u'\n'));
}

// Supplies a main() with the QApplication the widgets need. The .moc include after it is required
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestUiFiles)
#include "test_ui_files.moc"
