// The main window's set-up, lifetime, About box and layout.
#include "AboutDlg.h"
#include "Options.h"
#include "PageSetupDlg.h"
#include "PrivateHome.h"
#include "SavedQueue.h"
#include "UiFixture.h"

#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace UiTest;

namespace {

// The settings object is built in the caller's place, since QSettings cannot be copied. Each call
// gives a fresh one on the same user store, so a test can read what a window wrote on closing. A
// value set through the temporary is written out when the statement ends and the object goes.
QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenbrook"),
                     SettingsApplicationName());
}

// Resizes the window so that the list's client area gets the given width.
void SetListClientWidth(CTessalyDlg &dlg, int clientWidth)
{
    // The difference between window and viewport width stays the same during a resize, so adding
    // the missing pixels to the window hits the target in one step. This holds while no vertical
    // scroll bar comes or goes and the window stays above its minimum. At the minimum of 670 the
    // list is 670 - 22 = 648 wide, so the smallest width asked for here, 650, is still within
    // reach.
    const int current = FileList(&dlg)->viewport()->width();
    dlg.resize(dlg.width() + clientWidth - current, dlg.height());
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot of the same name
// ending in _data. A test builds its own window, usually on the stack, and drives it through
// Control and FileList, which find controls by the dialog number kept as object name. File
// choosers and message boxes are answered by values set beforehand, so those must be in place
// before the click that needs them. The settings store, the fixture's records and m_dir outlive a
// single window.
class TestUiWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void controlsAtStart_data();
    void controlsAtStart();
    void windowAtStart();
    void tabOrder();
    void listColumnsAndStyle();
    void buttonImages();

    void columnWidths_data();
    void columnWidths();
    void minimumSize_data();
    void minimumSize();
    void layoutAfterResize_data();
    void layoutAfterResize();
    void layoutAfterMaximiseAndRestore();
    void columnsFollowScrollBar();
    void elidedCellsShowWholeText();
    void statusColumnFitsUsualReasons_data();
    void statusColumnFitsUsualReasons();

    void closeRefusedWhileRunning();
    void closeWhileStoppingWaitsForWorker();
    void closeAfterRunEndsIt();
    void enterDoesNotClose_data();
    void enterDoesNotClose();

    void firstStartShowsDefaultFolder();
    void settingsAndPlacementSurviveRestart();
    void placedWhollyOnScreen_data();
    void placedWhollyOnScreen();
    void tenStartsWithoutDrift_data();
    void tenStartsWithoutDrift();
    void longOutputFolderKeptWhole();
    void outputFolderLimit_data();
    void outputFolderLimit();

    void aboutBoxFromF1();
    void aboutBoxFromContextMenu();
    void aboutBoxContents();
    void pageSetupOpensDialog();
    void pageSetupOpensAtOnePlace();
    void mnemonicsPressButtons_data();
    void mnemonicsPressButtons();
    void homeAndEndSelect_data();
    void homeAndEndSelect();
    void damagedPageSizeReadsAsA4_data();
    void damagedPageSizeReadsAsA4();

private:
    // Starts a one-book run whose output exists, so the worker waits in the
    // overwrite question; action runs inside the question and gives the answer.
    void RunIntoOverwriteQuestion(CTessalyDlg &dlg, std::function<int()> action);

    // One folder serves the whole run, so files written by an earlier test are still there in a
    // later one. Tests give their books names of their own or write them again before use; the
    // folder goes when the test object does.
    QTemporaryDir m_dir;
};

void TestUiWindow::initTestCase()
{
    // The private home must be in force before a window or a settings object is made, or the tests
    // would read and overwrite the user's own settings. A failed check returns at once, so Install
    // is not reached, and Qt Test then runs none of the tests.
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(m_dir.isValid());
    Install();
}

void TestUiWindow::init()
{
    // Runs before each test and before each data row. Tests count messages from zero, and some,
    // such as firstStartShowsDefaultFolder, expect no stored output folder, so nothing may carry
    // over from the row before.
    Reset();
}

// Positions are rounded to whole pixels: 7 dialog units across are 10.5 px, hence a left edge of
// 11, and 57 units are 85.5 px, hence a width of 86. A width of -1 means that the width is not
// compared.
void TestUiWindow::controlsAtStart_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    // Left and width in pixels of the template (dialog units 1.5 px across).
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");

    QTest::newRow("Add") << 1002 << "QPushButton" << " &Add" << true << 11 << 86;
    QTest::newRow("Remove") << 1003 << "QPushButton" << " &Remove" << true << 99 << 86;
    QTest::newRow("Clear") << 1011 << "QPushButton" << " C&lear" << true << 188 << 86;
    QTest::newRow("Convert") << 1001 << "QPushButton" << " &Convert" << true << 276 << 86;
    // Stop has the same left edge and width as Convert and starts hidden, as the two take turns in
    // one place.
    QTest::newRow("Stop") << 1000 << "QPushButton" << " &Stop" << false << 276 << 86;
    // The list's width depends on the window, so it is left out here and checked in
    // layoutAfterResize.
    QTest::newRow("list") << 1006 << "QTableWidget" << "" << true << 11 << -1;
    // Data slots run after initTestCase, so this is the home folder in force for the tests, the
    // one the window falls back to when no folder is stored.
    QTest::newRow("output folder") << 1007 << "QLineEdit" << QDir::homePath() << true << 23 << 399;
    QTest::newRow("browse") << 1008 << "QPushButton" << "..." << true << 423 << 30;
    QTest::newRow("Open") << 1010 << "QPushButton" << " &Open" << true << 455 << 75;
    QTest::newRow("Page Setup") << 1018 << "QPushButton" << " &Page Setup" << true << 545 << 75;
    QTest::newRow("label") << -1 << "QLabel" << "Output Folder:" << true << 24 << 233;
}

void TestUiWindow::controlsAtStart()
{
    QFETCH(int, id);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    QFETCH(int, left);
    QFETCH(int, width);

    CTessalyDlg dlg;
    dlg.show();
    // Searching the direct children alone and asking for exactly one hit also proves that no two
    // controls of the window share a number. Numbers may recur in another dialog: 1018 is a button
    // here and an edit in the page setup dialog.
    const QList<QWidget *> found = dlg.findChildren<QWidget *>(QString::number(id), Qt::FindDirectChildrenOnly);
    QCOMPARE(found.size(), 1);
    QWidget *control = found.first();
    // The check goes through the meta-object, so a class derived from the named one passes as
    // well.
    QVERIFY(control->inherits(className.toLatin1()));
    // At most one of the three casts succeeds. For the list none does, so its empty text in the
    // table is never compared.
    if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), text);
    if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), text);
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        QCOMPARE(edit->text(), text);
    QCOMPARE(control->isVisible(), visible);
    // Stop has to be enabled even while it is hidden; its state at the start is told by visibility
    // alone.
    QVERIFY(control->isEnabled());
    QCOMPARE(control->x(), left);
    if (width > 0)
        QCOMPARE(control->width(), width);
}

void TestUiWindow::windowAtStart()
{
    CTessalyDlg dlg;
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Norlit"));
    QVERIFY(!dlg.windowIcon().isNull());
    // The edit counts UTF-16 units, whereas the limit tested in outputFolderLimit is in bytes of
    // UTF-8. A text the edit accepts can therefore still be too long for a run.
    QCOMPARE(Control<QLineEdit>(&dlg, 1007)->maxLength(), 4095);
    QCOMPARE(FileList(&dlg)->rowCount(), 0);
    QCOMPARE(dlg.Engine().ItemCount(), 0);
    QCOMPARE(dlg.Engine().GetState(), EngineState::Idle);
    QVERIFY(IsIdle(&dlg));
    // The global options exist as long as the window is open; closeAfterRunEndsIt checks that
    // closing resets the pointer.
    QVERIFY(g_pOptions != nullptr);
    // Top row at y 7 du, height 19 du; the output folder row 14 du high.
    QCOMPARE(Control<QWidget>(&dlg, 1002)->y(), 11);
    // Down the window a dialog unit is 1.625 px: 19 units are 30.875, rounded to 31, and 14 units
    // are 22.75, rounded to 23.
    QCOMPARE(Control<QWidget>(&dlg, 1002)->height(), 31);
    QCOMPARE(Control<QWidget>(&dlg, 1007)->height(), 23);
    QCOMPARE(Control<QWidget>(&dlg, 1010)->height(), 23);
    QCOMPARE(Control<QWidget>(&dlg, -1)->height(), 13);
    QCOMPARE(FileList(&dlg)->y(), 47);
}

void TestUiWindow::tabOrder()
{
    CTessalyDlg dlg;
    dlg.show();
    QList<int> order;
    QWidget *widget = Control<QWidget>(&dlg, 1002);
    // The focus chain is a ring, so the walk starts at Add and ends when it meets Add again. The
    // test has to come after the step, or the loop would stop before its first round.
    do {
        bool isNumber = false;
        const int id = widget->objectName().toInt(&isNumber);
        // Inner widgets such as the list's viewport and headers are in the chain too, but have no
        // number as name and drop out. The label's name, -1, does read as a number, so it is the
        // focus policy that keeps it out. Visibility is not asked for, which is why the hidden
        // Stop button still counts.
        if (isNumber && (widget->focusPolicy() & Qt::TabFocus) && !order.contains(id))
            order.append(id);
        widget = widget->nextInFocusChain();
    } while (widget != Control<QWidget>(&dlg, 1002));
    const QList<int> expected = {1002, 1003, 1011, 1001, 1000, 1006, 1007, 1008, 1010, 1018};
    QCOMPARE(order, expected);
    QCOMPARE(Control<QWidget>(&dlg, -1)->focusPolicy(), Qt::NoFocus);
}

void TestUiWindow::listColumnsAndStyle()
{
    CTessalyDlg dlg;
    dlg.show();
    QTableWidget *list = FileList(&dlg);
    QCOMPARE(list->columnCount(), 5);
    const QStringList headings = {"Index", "File Name", "Size(KB)", "Path", "Status"};
    for (int column = 0; column < 5; ++column) {
        QCOMPARE(list->horizontalHeaderItem(column)->text(), headings[column]);
        const Qt::Alignment expected = column == 2 ? Qt::AlignRight : Qt::AlignLeft;
        // The stored alignment may also carry a vertical flag, so it is masked before the
        // comparison. The size column, number 2, is the one aligned to the right.
        QCOMPARE(Qt::Alignment(list->horizontalHeaderItem(column)->textAlignment()) & Qt::AlignHorizontal_Mask,
                 expected);
    }
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(list->showGrid());
    QVERIFY(!list->verticalHeader()->isVisible());
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void TestUiWindow::buttonImages()
{
    CTessalyDlg dlg;
    dlg.show();
    for (int id : {1002, 1003, 1011, 1001, 1000}) {
        auto *button = Control<QPushButton>(&dlg, id);
        // An icon without an image for this size gives a null pixmap, so this catches a picture
        // that failed to load, not just a button without an icon.
        QVERIFY2(!button->icon().pixmap(24, 24).isNull(), qPrintable(button->text()));
        QCOMPARE(button->iconSize(), QSize(24, 24));
    }
    for (int id : {1008, 1010, 1018})
        QVERIFY(Control<QPushButton>(&dlg, id)->icon().isNull());
}

// The columns have 1, 4, 2, 4 and 2 shares of the width, 13 in all. A share is the width divided
// by 13 and rounded down, and the status column takes whatever is left. At 655 a share is 50, the
// first four columns take 11 * 50 = 550 and the last gets 105. At 663 a share reaches 51 and
// nothing is left over. At 1000 a share is 76, so the last column gets 1000 - 836 = 164.
void TestUiWindow::columnWidths_data()
{
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<QList<int>>("widths");
    QTest::newRow("650") << 650 << QList<int>{50, 200, 100, 200, 100};
    QTest::newRow("655") << 655 << QList<int>{50, 200, 100, 200, 105};
    QTest::newRow("656") << 656 << QList<int>{50, 200, 100, 200, 106};
    QTest::newRow("663") << 663 << QList<int>{51, 204, 102, 204, 102};
    QTest::newRow("1000") << 1000 << QList<int>{76, 304, 152, 304, 164};
}

void TestUiWindow::columnWidths()
{
    QFETCH(int, clientWidth);
    QFETCH(QList<int>, widths);
    CTessalyDlg dlg;
    dlg.show();
    SetListClientWidth(dlg, clientWidth);
    QTableWidget *list = FileList(&dlg);
    // Checked first, because a window held back by its minimum size would give another width and
    // make the column figures meaningless.
    QCOMPARE(list->viewport()->width(), clientWidth);
    QList<int> actual;
    for (int column = 0; column < 5; ++column)
        actual.append(list->columnWidth(column));
    QCOMPARE(actual, widths);
}

// Width and height are limited separately: a request for 500 x 450 grows to 670 in width and keeps
// its height, while 800 x 300 keeps its width.
void TestUiWindow::minimumSize_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("too narrow") << QSize(500, 450) << QSize(670, 450);
    QTest::newRow("too low") << QSize(800, 300) << QSize(800, 400);
    QTest::newRow("both") << QSize(602, 350) << QSize(670, 400);
    QTest::newRow("at minimum") << QSize(670, 400) << QSize(670, 400);
    QTest::newRow("larger") << QSize(900, 640) << QSize(900, 640);
}

void TestUiWindow::minimumSize()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    CTessalyDlg dlg;
    dlg.show();
    // Shown, and placed on the screen with its frame.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.minimumSize(), QSize(670, 400));
    dlg.resize(requested);
    QCOMPARE(dlg.size(), expected);
    // Nothing keeps resizing the window on its own.
    QTest::qWait(50);
    QCOMPARE(dlg.size(), expected);
}

void TestUiWindow::layoutAfterResize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("minimum") << QSize(670, 400);
    QTest::newRow("wide") << QSize(1100, 420);
    QTest::newRow("tall") << QSize(700, 780);
    QTest::newRow("odd") << QSize(777, 555);
}

void TestUiWindow::layoutAfterResize()
{
    QFETCH(QSize, size);
    CTessalyDlg dlg;
    dlg.show();
    dlg.resize(size);
    // The size is read back from the window rather than taken from the data, so the checks hold
    // for whatever size it really got.
    const int cx = dlg.width();
    const int cy = dlg.height();
    // The list keeps 11 px free on either side, which makes 22, and has 47 px above and 66 px
    // below it, which makes 113. In a window of 670 x 400 it is 648 x 287 and ends at y 334, above
    // the label at 340.
    QCOMPARE(FileList(&dlg)->geometry(), QRect(11, 47, cx - 22, cy - 113));
    QCOMPARE(Control<QWidget>(&dlg, -1)->pos(), QPoint(24, cy - 60));
    QCOMPARE(Control<QWidget>(&dlg, 1007)->pos(), QPoint(23, cy - 37));
    QCOMPARE(Control<QWidget>(&dlg, 1008)->pos(), QPoint(423, cy - 36));
    QCOMPARE(Control<QWidget>(&dlg, 1010)->pos(), QPoint(455, cy - 36));
    // The bottom row moves down with the window but keeps its place across. Page Setup ends at 545
    // + 75 = 620, inside the minimum width of 670.
    QCOMPARE(Control<QWidget>(&dlg, 1018)->pos(), QPoint(545, cy - 36));
    // Sizes stay those of the template; the top row does not move.
    QCOMPARE(Control<QWidget>(&dlg, 1007)->size(), QSize(399, 23));
    QCOMPARE(Control<QWidget>(&dlg, 1001)->geometry(), QRect(276, 11, 86, 31));
    // The geometry of a hidden button is checked too: when a run swaps Convert for Stop, the new
    // button must appear exactly where the old one was.
    QCOMPARE(Control<QWidget>(&dlg, 1000)->geometry(), Control<QWidget>(&dlg, 1001)->geometry());
    int total = 0;
    for (int column = 0; column < 5; ++column)
        total += FileList(&dlg)->columnWidth(column);
    QCOMPARE(total, FileList(&dlg)->viewport()->width());
}

// Rows past the list's height bring the vertical scroll bar: the columns
// share what is left of the width, so no horizontal bar is needed, and get
// the whole width back when the bar goes.
void TestUiWindow::columnsFollowScrollBar()
{
    CTessalyDlg dlg;
    dlg.show();
    QTableWidget *list = FileList(&dlg);
    // The columns must add up to the viewport exactly. One pixel more would call up the horizontal
    // scroll bar, one less would leave a gap at the right.
    const auto columnsFill = [list] {
        int total = 0;
        for (int column = 0; column < 5; ++column)
            total += list->columnWidth(column);
        return total == list->viewport()->width() && !list->horizontalScrollBar()->isVisible();
    };
    const int wholeWidth = list->viewport()->width();
    QVERIFY(columnsFill());
    QStringList books;
    for (int i = 1; i <= 30; ++i)
        books << WriteFile(m_dir.filePath(QStringLiteral("rows-%1.mobi").arg(i)), 10);
    SetChosenFiles(books);
    Control<QPushButton>(&dlg, 1002)->click();
    // The scroll bar and the new column widths may arrive only after the event loop has run, so
    // these checks are repeated until they hold or time out.
    QTRY_VERIFY(list->verticalScrollBar()->isVisible());
    QTRY_VERIFY(columnsFill());
    QVERIFY(list->viewport()->width() < wholeWidth);
    // The share is worked out from the narrowed viewport, not from the list's outer width. The
    // added rows have no failure text, so the plain thirteenths apply.
    QCOMPARE(list->columnWidth(0), list->viewport()->width() / 13);

    Control<QPushButton>(&dlg, 1011)->click();
    QTRY_VERIFY(!list->verticalScrollBar()->isVisible());
    QTRY_VERIFY(columnsFill());
    QCOMPARE(list->viewport()->width(), wholeWidth);
}

// A text too long for its column ends in "…" and shows whole on hover; a
// text that fits has no tooltip.
void TestUiWindow::elidedCellsShowWholeText()
{
    const QString longName = QStringLiteral("An uncommonly long title of a book that no column holds.mobi");
    // The order matters: the long name becomes row 0 and the short one row 1, as the hover calls
    // below expect.
    SetChosenFiles({WriteFile(m_dir.filePath(longName), 10), WriteFile(m_dir.filePath(QStringLiteral("a.mobi")), 10)});
    CTessalyDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    Control<QPushButton>(&dlg, 1002)->click();
    QTableWidget *list = FileList(&dlg);
    QCOMPARE(list->textElideMode(), Qt::ElideRight);
    // The event goes straight to the viewport, where item views handle tooltips, so neither the
    // mouse nor the hover delay plays a part. The cell's rectangle is in viewport coordinates, and
    // the same point is passed once more in screen coordinates, which place the tooltip.
    const auto hover = [list](int row) {
        const QRect cell = list->visualRect(list->model()->index(row, 1));
        QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list->viewport(), &help);
    };
    // Guards the test itself: with a font so small that the name fitted, no tooltip would be due
    // and the next checks would mean nothing.
    QVERIFY(list->fontMetrics().horizontalAdvance(longName) > list->columnWidth(1));
    hover(0);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), longName);
    hover(1);
    // Qt takes a tooltip down through a short timer, so it may still be visible right after the
    // event.
    QTRY_VERIFY(!QToolTip::isVisible());
}

// With fit set, each row must read whole. Without it, the short reason in row 0 still must, and
// the long one in row 1 must be cut.
void TestUiWindow::statusColumnFitsUsualReasons_data()
{
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<bool>("fit");
    QTest::newRow("usual reasons") << QStringList{"DRM-protected", "not a Mobipocket book",
                                                  "corrupt book: its text cannot be read",
                                                  "a KFX book: this Kindle format is not supported",
                                                  "a Topaz book: this Kindle format is not supported"}
                                   << true;
    QTest::newRow("a reason longer than half the list")
        << QStringList{"DRM-protected", "cannot write into the workspace (/home/someone/.local/share/Tessaly): "
                                        "No space left on device, and more words than any list holds"}
        << false;
}

// At the default size, the failed rows of a queue read whole: the status
// column takes the room they need before the other columns, up to half the
// list, and those share the rest in their proportions. A longer reason is
// cut, and shows whole in its tooltip.
void TestUiWindow::statusColumnFitsUsualReasons()
{
    QFETCH(QStringList, reasons);
    QFETCH(bool, fit);
    QList<SavedRow> rows;
    for (int i = 0; i < reasons.size(); ++i) {
        SavedRow row;
        row.book = WriteFile(m_dir.filePath(QStringLiteral("failed-%1.mobi").arg(i)), 10);
        // The state is stored as a plain 32-bit number in the saved queue, hence the cast from the
        // enumeration.
        row.outcome.state = int32_t(ItemState::Failed);
        row.outcome.reason = reasons[i];
        rows << row;
    }
    // The queue has to be on disk before the window is built, since the window takes its first
    // rows from it. An empty result stands for success.
    QVERIFY(WriteSavedQueue(rows).isEmpty());
    CTessalyDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // The width limits below are meant for the default size, so a window that opened at another
    // size must fail here and not further down.
    QCOMPARE(dlg.size(), QSize(670, 400));
    QTableWidget *list = FileList(&dlg);
    QCOMPARE(list->rowCount(), int(reasons.size()));

    QStyleOptionViewItem option;
    // The delegate measures with the font and style found in the option. Without the list's own,
    // the size hint could differ from what the list paints.
    option.initFrom(list);
    option.widget = list;
    option.font = list->font();
    const int statusWidth = list->columnWidth(4);
    for (int row = 0; row < list->rowCount(); ++row) {
        const QModelIndex cell = list->model()->index(row, 4);
        // The cell puts "Failed: " before the reason, while the tooltip holds the bare reason. It
        // is the longer cell text that must fit.
        QCOMPARE(cell.data().toString(), "Failed: " + reasons[row]);
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), reasons[row]);
        // A cell is as wide as its column but for the grid line.
        const bool whole = list->itemDelegate()->sizeHint(option, cell).width() <= statusWidth - 1;
        // Comparing with the expected answer, instead of asking for a fit, also fails the test
        // when the overlong reason gets more room than it may.
        QVERIFY2(whole == (fit || row == 0), qPrintable(cell.data().toString()));
    }
    const int clientWidth = list->viewport()->width();
    int total = 0;
    for (int column = 0; column < 5; ++column)
        total += list->columnWidth(column);
    QCOMPARE(total, clientWidth);
    // The right-hand side is the plain width of the status column. With a viewport of 646 px a
    // share is 49 and the plain width is 646 - 539 = 107, so the column must be wider than that.
    QVERIFY(statusWidth > clientWidth - 11 * (clientWidth / 13));
    // The 11 px above the half leave room for rounding, as the other four columns have eleven
    // shares between them.
    QVERIFY(statusWidth <= clientWidth / 2 + 11);
    // The room came from the path and the size first: the file name keeps
    // most of its four thirteenths, and no heading is cut.
    QVERIFY(list->columnWidth(1) >= 3 * (clientWidth / 13));
    for (int column = 0; column < 5; ++column)
        QVERIFY2(list->horizontalHeader()->sectionSizeHint(column) <= list->columnWidth(column), qPrintable(QString::number(column)));

    // Once the failed rows are gone, the other columns get their room back.
    Control<QPushButton>(&dlg, 1011)->click();
    // The check is made without waiting, so Clear has to lay out the columns before the click
    // returns. It also relies on the few rows having shown no scroll bar, so that the viewport
    // keeps its width.
    QCOMPARE(list->columnWidth(0), clientWidth / 13);
}

// Whatever size the platform gives the window when it maximises and
// restores it, the controls follow that size.
void TestUiWindow::layoutAfterMaximiseAndRestore()
{
    CTessalyDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.resize(700, 450);
    QTRY_COMPARE(dlg.size(), QSize(700, 450));
    // The sizes are read anew at each call, so the same check serves for the maximised, the
    // restored and the hand-set size.
    const auto followsSize = [&dlg] {
        return FileList(&dlg)->geometry() == QRect(11, 47, dlg.width() - 22, dlg.height() - 113)
            && Control<QWidget>(&dlg, 1007)->y() == dlg.height() - 37
            && Control<QWidget>(&dlg, 1018)->y() == dlg.height() - 36
            && Control<QWidget>(&dlg, 1000)->geometry() == Control<QWidget>(&dlg, 1001)->geometry();
    };
    dlg.showMaximized();
    // The window system maximises and restores in its own time. The state may change before the
    // new size arrives, so the layout is waited for separately.
    QTRY_VERIFY(dlg.isMaximized());
    QTRY_VERIFY(followsSize());
    dlg.showNormal();
    QTRY_VERIFY(!dlg.isMaximized());
    QTRY_VERIFY(followsSize());
    // And once more at a size of the test's own choosing.
    dlg.resize(720, 470);
    QTRY_COMPARE(dlg.size(), QSize(720, 470));
    QVERIFY(followsSize());
    QCOMPARE(FileList(&dlg)->geometry(), QRect(11, 47, 720 - 22, 470 - 113));
}

// Returns once Convert has been clicked; the question comes up later, from the event loop. The
// action is kept by copy, but what it captures by reference belongs to the caller, so the caller
// must wait for the worker to end before those variables go out of scope.
void TestUiWindow::RunIntoOverwriteQuestion(CTessalyDlg &dlg, std::function<int()> action)
{
    const QString book = SmallBooks().first();
    QVERIFY(QFile::exists(book));
    // The name has to be the one the first small book is converted to, or there would be nothing
    // to overwrite and the action would never run.
    const QString existing = m_dir.filePath(QStringLiteral("pictures.pdf"));
    QVERIFY(!WriteFile(existing, 10).isEmpty());
    // The handler sees each message of the run, so the action is tied to the ending of the
    // overwrite question. Other messages get 0.
    SetMessageAction([action](const QString &text) {
        return text.endsWith(QLatin1String("Do you want to replace it?")) ? action() : 0;
    });
    Control<QLineEdit>(&dlg, 1007)->setText(m_dir.path());
    SetChosenFiles({book});
    Control<QPushButton>(&dlg, 1002)->click();
    Control<QPushButton>(&dlg, 1001)->click();
}

void TestUiWindow::closeRefusedWhileRunning()
{
    const QString refusal = QStringLiteral("Operation is not supported.\nPlease stop the converting.");
    CTessalyDlg dlg;
    dlg.show();
    bool stayedOpen = false;
    RunIntoOverwriteQuestion(dlg, [&] {
        dlg.close();
        QTest::keyClick(&dlg, Qt::Key_Escape);
        // The result is kept in a variable and checked after the run: QVERIFY leaves with a plain
        // return, which a lambda returning an int cannot contain.
        stayedOpen = dlg.isVisible() && dlg.Engine().GetState() == EngineState::Running;
        return int(QMessageBox::No);
    });
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Engine().IsWorkerActive(), 20000);
    QVERIFY(stayedOpen);
    // One refusal for close() and one for Escape: both ways out must go through the same check.
    QCOMPARE(MessageTexts().count(refusal), 2);
    QVERIFY(dlg.isVisible());
    QVERIFY(IsIdle(&dlg));
    // Nothing was saved while the close was refused.
    QVERIFY(!Store().contains(QStringLiteral("OutputPath")));
}

void TestUiWindow::closeWhileStoppingWaitsForWorker()
{
    CTessalyDlg dlg;
    dlg.show();
    bool openWhileStopping = false;
    RunIntoOverwriteQuestion(dlg, [&] {
        // The answer is queued before the click, so that it is ready when Stop asks for
        // confirmation.
        QueueAnswer(QMessageBox::Yes);
        Control<QPushButton>(&dlg, 1000)->click();
        dlg.close();
        // The close is neither refused nor carried out at once: the window stays until the worker
        // has ended, and then closes without a second request.
        openWhileStopping = dlg.isVisible() && dlg.Engine().GetState() == EngineState::Stopping;
        return int(QMessageBox::No);
    });
    // The run ends while the event loop goes on, then the window closes.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 20000);
    QVERIFY(openWhileStopping);
    QVERIFY(!dlg.Engine().IsWorkerActive());
    QCOMPARE(MessageTexts().count(QStringLiteral("The converting stopped.")), 1);
    QVERIFY(!MessageTexts().contains(QStringLiteral("Operation is not supported.\nPlease stop the converting.")));
    QCOMPARE(Cell(&dlg, 0, 4), QStringLiteral("Stopped"));
    // The settings are stored by the delayed close as well, not just by one that takes effect
    // directly.
    QCOMPARE(Store().value(QStringLiteral("OutputPath")).toString(), m_dir.path());
}

void TestUiWindow::closeAfterRunEndsIt()
{
    CTessalyDlg dlg;
    dlg.show();
    RunIntoOverwriteQuestion(dlg, [] { return int(QMessageBox::No); });
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.Engine().IsWorkerActive(), 20000);
    // Declining to replace the file still ends the run as Finished; Stopped is kept for a run the
    // user broke off.
    QCOMPARE(dlg.Engine().GetState(), EngineState::Finished);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(Store().value(QStringLiteral("OutputPath")).toString(), m_dir.path());
    // The window object is still alive here, so it is the close and not the destructor that takes
    // the options away. Code running after a close must not use the pointer.
    QVERIFY(g_pOptions == nullptr);
}

// A focus of 0 stands for the window itself. The last column lists the buttons that the key may
// press, which is empty unless a button has the focus.
void TestUiWindow::enterDoesNotClose_data()
{
    QTest::addColumn<int>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<QList<int>>("pressed");
    QTest::newRow("edit, Return") << 1007 << int(Qt::Key_Return) << QList<int>{};
    QTest::newRow("edit, Enter") << 1007 << int(Qt::Key_Enter) << QList<int>{};
    QTest::newRow("list, Return") << 1006 << int(Qt::Key_Return) << QList<int>{};
    QTest::newRow("list, Enter") << 1006 << int(Qt::Key_Enter) << QList<int>{};
    QTest::newRow("window, Return") << 0 << int(Qt::Key_Return) << QList<int>{};
    QTest::newRow("Clear, Return") << 1011 << int(Qt::Key_Return) << QList<int>{1011};
}

// Enter runs no command of its own: no button is a default button, not even
// one Qt would pick when the window is shown. Only a focused button is
// pressed by it.
void TestUiWindow::enterDoesNotClose()
{
    QFETCH(int, focus);
    QFETCH(int, key);
    QFETCH(QList<int>, pressed);
    CTessalyDlg dlg;
    dlg.show();
    SetChosenFiles({WriteFile(m_dir.filePath(QStringLiteral("listed.mobi")), 10)});
    Control<QPushButton>(&dlg, 1002)->click();
    FileList(&dlg)->selectRow(0);
    // A stray Add would add this one.
    SetChosenFiles({WriteFile(m_dir.filePath(QStringLiteral("stray.mobi")), 10)});
    QList<int> clicked;
    // Checked after show, when Qt may have picked a default button. The clicks are recorded from
    // here on, so the Add click above does not count.
    for (QPushButton *button : dlg.findChildren<QPushButton *>()) {
        QVERIFY2(!button->isDefault(), qPrintable(button->text()));
        connect(button, &QPushButton::clicked, this,
                [&clicked, button] { clicked.append(button->objectName().toInt()); });
    }

    QWidget *target = focus ? Control<QWidget>(&dlg, focus) : &dlg;
    target->setFocus();
    // Checked again because in a QDialog an auto-default button becomes the default one as soon as
    // it gets the focus, which the Clear row would reveal.
    for (QPushButton *button : dlg.findChildren<QPushButton *>())
        QVERIFY2(!button->isDefault(), qPrintable(button->text()));
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(clicked, pressed);
    QVERIFY(dlg.isVisible());
    QVERIFY(Messages().isEmpty());
    QVERIFY(OpenedDocuments().isEmpty());
    // The single listed book stays if nothing was pressed, and Clear takes it away. A stray Add
    // would make it two rows.
    QCOMPARE(FileList(&dlg)->rowCount(), pressed.isEmpty() ? 1 : 0);
    QVERIFY(g_pOptions != nullptr);
}

void TestUiWindow::firstStartShowsDefaultFolder()
{
    CTessalyDlg dlg;
    dlg.show();
    QCOMPARE(Control<QLineEdit>(&dlg, 1007)->text(), QDir::homePath());
    QCOMPARE(dlg.size(), QSize(670, 400));
}

void TestUiWindow::settingsAndPlacementSurviveRestart()
{
    const QString folder = m_dir.path();
    QRect placed;
    {
        CTessalyDlg dlg;
        dlg.show();
        dlg.move(40, 30);
        dlg.resize(711, 533);
        // Read back after the move, since move() places the frame while geometry() leaves the
        // frame out. It is the inner rectangle that is stored.
        placed = dlg.geometry();
        Control<QLineEdit>(&dlg, 1007)->setText(folder);
        dlg.close();
        QVERIFY(!dlg.isVisible());
    }
    QCOMPARE(Store().value(QStringLiteral("OutputPath")).toString(), folder);
    QCOMPARE(Store().value(QStringLiteral("Left")).toInt(), placed.x());
    QCOMPARE(Store().value(QStringLiteral("Top")).toInt(), placed.y());
    // The stored right and bottom are left plus width and top plus height, one more than
    // QRect::right() and QRect::bottom() give. Reading them back the other way would shrink the
    // window by a pixel at each start.
    QCOMPARE(Store().value(QStringLiteral("Right")).toInt(), placed.x() + 711);
    QCOMPARE(Store().value(QStringLiteral("Bottom")).toInt(), placed.y() + 533);
    QCOMPARE(Store().value(QStringLiteral("Maximized")).toInt(), 0);

    CTessalyDlg again;
    QCOMPARE(Control<QLineEdit>(&again, 1007)->text(), folder);
    again.show();
    QCOMPARE(again.geometry(), placed);
    QCOMPARE(FileList(&again)->geometry(), QRect(11, 47, 711 - 22, 533 - 113));
    QCOMPARE(Control<QWidget>(&again, 1007)->y(), 533 - 37);
}

// A folder as long as Linux allows (300 characters here) is shown, used for
// a run and saved whole, without a word about its length.
void TestUiWindow::placedWhollyOnScreen_data()
{
    QTest::addColumn<QRect>("stored");
    // The test screen is 800 by 800.
    QTest::newRow("5000,4000, an unplugged monitor") << QRect(5000, 4000, 700, 380);
    QTest::newRow("right of the screen") << QRect(2400, 100, 720, 400);
    QTest::newRow("below the screen") << QRect(100, 1700, 700, 400);
    QTest::newRow("larger than the screen") << QRect(10, 10, 1600, 1200);
}

// A window stored off every present screen opens wholly on the nearest one,
// frame and all, shrunk to fit where it must be.
void TestUiWindow::placedWhollyOnScreen()
{
    QFETCH(QRect, stored);
    {
        // The inner block ends the settings object, which writes the values out before the window
        // reads them.
        QSettings store = Store();
        store.setValue(QStringLiteral("Left"), stored.left());
        store.setValue(QStringLiteral("Top"), stored.top());
        store.setValue(QStringLiteral("Right"), stored.left() + stored.width());
        store.setValue(QStringLiteral("Bottom"), stored.top() + stored.height());
    }
    CTessalyDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const QRect screen = dlg.screen()->availableGeometry();
    QTRY_VERIFY(screen.contains(dlg.frameGeometry()));
    // Makes sure that the platform draws a frame at all; otherwise the check above would say
    // nothing about the frame.
    QVERIFY(dlg.frameGeometry() != dlg.geometry());
    // Shrunk only where the screen is too small.
    const QSize least = dlg.minimumSize();
    // The minimum size wins over a smaller stored one, so the upper limit is the larger of the
    // two.
    QVERIFY2(dlg.width() <= std::max(stored.width(), least.width())
                 && dlg.height() <= std::max(stored.height(), least.height()),
             qPrintable(QStringLiteral("%1x%2").arg(dlg.width()).arg(dlg.height())));
    // The 20 px leave room for the frame. On a screen 800 wide the stored widths of 700 and 720
    // must be kept exactly, while 1600 is left out, since it has to shrink.
    if (stored.width() < screen.width() - 20)
        QCOMPARE(dlg.width(), std::max(stored.width(), least.width()));
    // The list and the bottom row follow the size it got.
    QCOMPARE(FileList(&dlg)->geometry(), QRect(11, 47, dlg.width() - 22, dlg.height() - 113));
    QCOMPARE(Control<QWidget>(&dlg, 1018)->y(), dlg.height() - 36);
}

void TestUiWindow::tenStartsWithoutDrift_data()
{
    QTest::addColumn<QRect>("first");
    QTest::newRow("in the middle") << QRect(40, 120, 700, 420);
    QTest::newRow("in the top left corner") << QRect(0, 0, 700, 420);
    // The inside of the window ends exactly at the screen's edge, 100 + 700 = 800 and 380 + 420 =
    // 800, so its frame stands outside and the next start has to shift it.
    QTest::newRow("in the bottom right corner") << QRect(100, 380, 700, 420);
}

// Starting and quitting ten times leaves the window where the first start put it.
void TestUiWindow::tenStartsWithoutDrift()
{
    QFETCH(QRect, first);
    QRect placed;
    for (int start = 0; start < 10; ++start) {
        CTessalyDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        if (start == 0) {
            // Start 0 sets the place by hand, start 1 restores it and may shift it to bring the
            // frame onto the screen, and starts 2 to 9 must repeat start 1 exactly. Comparing with
            // start 1 lets that one correction pass but catches a shift that adds up.
            dlg.setGeometry(first);
            QTRY_COMPARE(dlg.geometry().size(), first.size());
        }
        // Gives the window system time for a late move, which would otherwise slip past the
        // comparison and be stored on closing.
        QTest::qWait(20);
        if (start == 1)
            placed = dlg.geometry();
        if (start > 1)
            QVERIFY2(dlg.geometry() == placed,
                     qPrintable(QStringLiteral("start %1: %2,%3 %4x%5").arg(start).arg(dlg.x()).arg(dlg.y())
                                    .arg(dlg.width()).arg(dlg.height())));
        if (start > 0)
            QVERIFY(dlg.screen()->availableGeometry().contains(dlg.frameGeometry()));
        dlg.close();
        QVERIFY(!dlg.isVisible());
    }
    // Only a frame that stood off the screen moved it, and only by the frame.
    QVERIFY(qAbs(placed.x() - first.x()) <= 4 && qAbs(placed.y() - first.y()) <= 4);
    QCOMPARE(placed.size(), first.size());
}

void TestUiWindow::longOutputFolderKeptWhole()
{
    QString folder = m_dir.path();
    // Each round adds 41 characters, so the path ends up between 301 and 341 long while each
    // folder name in it stays short enough for the file system.
    while (folder.size() <= 300)
        folder += QStringLiteral("/a-rather-long-folder-name-for-the-output");
    QVERIFY(QDir().mkpath(folder));
    SetChosenFolder(folder);
    {
        CTessalyDlg dlg;
        dlg.show();
        Control<QPushButton>(&dlg, 1008)->click();
        QCOMPARE(Control<QLineEdit>(&dlg, 1007)->text(), folder);
        SetChosenFiles({SmallBooks()[2]});
        Control<QPushButton>(&dlg, 1002)->click();
        Control<QPushButton>(&dlg, 1001)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Engine().IsWorkerActive(), 60000);
        QCOMPARE(Cell(&dlg, 0, 4), QStringLiteral("Finished"));
        // Finding the finished file under the full path shows that the folder was not cut on its
        // way to the worker, which the text in the edit alone would not prove.
        QVERIFY(QFile::exists(folder + QStringLiteral("/short.pdf")));
        dlg.close();
    }
    QCOMPARE(MessageTexts(), QStringList());
    QCOMPARE(Store().value(QStringLiteral("OutputPath")).toString(), folder);
    CTessalyDlg again;
    QCOMPARE(Control<QLineEdit>(&again, 1007)->text(), folder);
}

// The base has 8 characters, so 4087 more make 4095 bytes, the longest path accepted. With é the
// slash counts one byte and each letter two: 2047 letters make 1 + 4094 = 4095, and 2048 make
// 4097. That last path has just 2049 characters, so a check that counted characters would let it
// through.
void TestUiWindow::outputFolderLimit_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("tooLong");
    const QString base = QStringLiteral("/no/such");
    QTest::newRow("4095 bytes") << base + QString(4095 - base.size(), u'x') << false;
    QTest::newRow("4096 bytes") << base + QString(4096 - base.size(), u'x') << true;
    // Two bytes each in UTF-8: 2048 characters are too many bytes.
    QTest::newRow("2047 letters of two bytes") << u'/' + QString(2047, QChar(0xe9)) << false;
    QTest::newRow("2048 letters of two bytes") << u'/' + QString(2048, QChar(0xe9)) << true;
}

// Beyond what the system takes, Convert and Open warn and do nothing else;
// up to it, they go ahead (to a missing folder here).
void TestUiWindow::outputFolderLimit()
{
    QFETCH(QString, folder);
    QFETCH(bool, tooLong);
    const QString warning = QStringLiteral("Enter no more than 4095 characters.");
    CTessalyDlg dlg;
    dlg.show();
    SetChosenFiles({WriteFile(m_dir.filePath(QStringLiteral("limit.mobi")), 10)});
    Control<QPushButton>(&dlg, 1002)->click();
    // The folder chooser can return more than the edit lets anyone type.
    SetChosenFolder(folder);
    Control<QPushButton>(&dlg, 1008)->click();
    // The text must arrive whole even at 4096 characters, one beyond the edit's starting limit. A
    // shortened path would name another folder, and no warning would follow.
    QCOMPARE(Control<QLineEdit>(&dlg, 1007)->text(), folder);
    Control<QPushButton>(&dlg, 1001)->click();
    Control<QPushButton>(&dlg, 1010)->click();
    if (tooLong) {
        // One warning comes from Convert and one from Open, and no folder is opened.
        QCOMPARE(MessageTexts(), QStringList({warning, warning}));
        QCOMPARE(OpenedFolders(), QStringList());
    } else {
        // Only Convert reports the missing folder here. Open hands the path on as it is, which is
        // why it shows up among the opened folders.
        QCOMPARE(MessageTexts(), QStringList{QStringLiteral("The output folder doesn't exist.")});
        QCOMPARE(OpenedFolders(), QStringList{folder});
    }
    QCOMPARE(dlg.Engine().GetState(), EngineState::Idle);
}

void TestUiWindow::aboutBoxFromF1()
{
    CTessalyDlg dlg;
    dlg.show();
    QString version;
    // Set up before the key is pressed, because the box runs its own event loop and keyClick
    // returns only when it has closed. The text is copied out for the same reason: afterwards
    // there is no box to ask.
    WhenModal("CAboutDlg", [&](QWidget *about) {
        version = Control<QLabel>(about, 1020)->text();
        Control<QPushButton>(about, 1)->click();
    });
    QTest::keyClick(&dlg, Qt::Key_F1);
    QCOMPARE(version, QStringLiteral("Norlit 1.0"));
    QVERIFY(dlg.isVisible());
}

void TestUiWindow::aboutBoxFromContextMenu()
{
    CTessalyDlg dlg;
    dlg.show();
    QStringList menuTexts;
    QString version;
    WhenModal("QMenu", [&](QWidget *popup) {
        auto *menu = static_cast<QMenu *>(popup);
        for (QAction *action : menu->actions())
            menuTexts.append(action->text());
        // The second handler is set up inside the first, before the action that opens the box is
        // triggered.
        WhenModal("CAboutDlg", [&](QWidget *about) {
            version = Control<QLabel>(about, 1020)->text();
            about->close();
        });
        // The menu is hidden first, so that it is no longer the open popup when the box comes up.
        menu->hide();
        menu->actions().first()->trigger();
    });
    // The event is sent to the window itself, so it does not matter that this point lies over the
    // Convert button. The position is given in window and in screen coordinates, which must agree.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 20), dlg.mapToGlobal(QPoint(300, 20)));
    QApplication::sendEvent(&dlg, &event);
    QCOMPARE(menuTexts, QStringList{QStringLiteral("&About...")});
    QCOMPARE(version, QStringLiteral("Norlit 1.0"));
}

void TestUiWindow::aboutBoxContents()
{
    CTessalyDlg dlg;
    dlg.show();
    QString title;
    QString version;
    QStringList others;
    QStringList clipped;
    bool hasIcon = false;
    bool okHasFocus = false;
    WhenModal("CAboutDlg", [&](QWidget *about) {
        title = about->windowTitle();
        version = Control<QLabel>(about, 1020)->text();
        hasIcon = !Control<QLabel>(about, 1021)->pixmap().isNull();
        for (QLabel *label : about->findChildren<QLabel *>()) {
            // Labels without a name are the fixed lines of the box. The version and the icon have
            // numbers and are checked on their own.
            if (label->objectName().isEmpty())
                others.append(label->text());
            // No text is cut off at the box's fixed size.
            if (label->fontMetrics().horizontalAdvance(label->text()) > label->width())
                clipped.append(label->text());
        }
        // The focus shows once the box is the active window, which may take
        // a moment on a busy machine.
        okHasFocus = QTest::qWaitForWindowActive(about) && Control<QPushButton>(about, 1)->hasFocus();
        QTest::keyClick(about, Qt::Key_Escape);
    });
    QTest::keyClick(&dlg, Qt::Key_F1);
    QCOMPARE(title, QStringLiteral("About.."));
    QCOMPARE(version, QStringLiteral("Norlit 1.0"));
    QVERIFY(hasIcon);
    QVERIFY(okHasFocus);
    QCOMPARE(others.size(), 2);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u'|')));
    for (const QString &line : others)
        QVERIFY(!line.trimmed().isEmpty());

    CAboutDlg plain;
    // The version is set before the box is shown. The ampersand must come through unchanged, and
    // plain text keeps the label from reading the string as markup.
    plain.m_strVersion = QStringLiteral("A & B");
    plain.show();
    QCOMPARE(Control<QLabel>(&plain, 1020)->text(), QStringLiteral("A & B"));
    QCOMPARE(Control<QLabel>(&plain, 1020)->textFormat(), Qt::PlainText);
}

void TestUiWindow::pageSetupOpensDialog()
{
    CTessalyDlg dlg;
    dlg.show();
    bool opened = false;
    WhenModal("CPageSetupDlg", [&](QWidget *pageSetup) {
        opened = true;
        // Rejecting ends the dialog's own event loop, so that the click below can return.
        static_cast<QDialog *>(pageSetup)->reject();
    });
    Control<QPushButton>(&dlg, 1018)->click();
    QVERIFY(opened);
    QVERIFY(dlg.isVisible());
}

// Ten openings, each centred on the window and at the same place, also
// after the window moved between them.
void TestUiWindow::pageSetupOpensAtOnePlace()
{
    CTessalyDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QList<QRect> places;
    const auto openOnce = [&] {
        // The handler is set up anew for each opening. The count of ten places checked below shows
        // that it ran once each time.
        WhenModal("CPageSetupDlg", [&](QWidget *pageSetup) {
            places << pageSetup->geometry();
            static_cast<QDialog *>(pageSetup)->reject();
        });
        Control<QPushButton>(&dlg, 1018)->click();
    };
    for (int i = 0; i < 10; ++i)
        openOnce();
    QCOMPARE(places.size(), 10);
    for (const QRect &place : places)
        QCOMPARE(place, places.first());
    const QPoint offCentre = places.first().center() - dlg.geometry().center();
    // Two pixels are allowed, one in each direction, because the centre of a rectangle with an
    // even side is rounded to a whole pixel.
    QVERIFY2(offCentre.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));

    const QRect before = dlg.geometry();
    dlg.move(dlg.x() + 40, dlg.y() + 30);
    QTRY_VERIFY(dlg.geometry() != before);
    openOnce();
    // Neither size has changed, so the rounding is the same and the offset must match exactly.
    QCOMPARE(places.last().center() - dlg.geometry().center(), offCentre);
}

// Two books are listed and the first is selected, so Add makes 3 rows, Remove leaves 1 and Clear
// leaves 0. The other keys leave the 2 rows and show their effect elsewhere.
void TestUiWindow::mnemonicsPressButtons_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Alt+A: Add") << int(Qt::Key_A) << "rows 3";
    QTest::newRow("Alt+R: Remove") << int(Qt::Key_R) << "rows 1";
    QTest::newRow("Alt+L: Clear") << int(Qt::Key_L) << "rows 0";
    QTest::newRow("Alt+C: Convert") << int(Qt::Key_C) << "message";
    QTest::newRow("Alt+O: Open") << int(Qt::Key_O) << "folder opened";
    QTest::newRow("Alt+P: Page Setup") << int(Qt::Key_P) << "page setup";
}

// Each command has its letter, wherever the focus is in the window.
void TestUiWindow::mnemonicsPressButtons()
{
    QFETCH(int, key);
    QFETCH(QString, outcome);
    CTessalyDlg dlg;
    dlg.show();
    // Shortcuts reach only the active window, so a window that is merely visible would not be
    // enough.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    SetChosenFiles({WriteFile(m_dir.filePath(QStringLiteral("one.mobi")), 10),
                    WriteFile(m_dir.filePath(QStringLiteral("two.mobi")), 10)});
    Control<QPushButton>(&dlg, 1002)->click();
    QCOMPARE(FileList(&dlg)->rowCount(), 2);
    FileList(&dlg)->selectRow(0);
    Control<QLineEdit>(&dlg, 1007)->setText(QStringLiteral("/no/such/folder"));
    // An edit takes typed letters for itself, which makes it the hardest place for a mnemonic to
    // work from.
    Control<QLineEdit>(&dlg, 1007)->setFocus();
    // Chosen after the first Add, so the third book enters the list only if Alt+A presses the
    // button again.
    SetChosenFiles({WriteFile(m_dir.filePath(QStringLiteral("three.mobi")), 10)});
    bool pageSetupOpened = false;
    if (outcome == "page setup") {
        WhenModal("CPageSetupDlg", [&](QWidget *pageSetup) {
            pageSetupOpened = true;
            static_cast<QDialog *>(pageSetup)->reject();
        });
    }
    QTest::keyClick(&dlg, Qt::Key(key), Qt::AltModifier);

    // A button pressed by its letter shows itself pressed for a moment first.
    const int rows = outcome.startsWith("rows") ? outcome.back().digitValue() : 2;
    // All effects are tested together, so a key that did its own work and another button's as well
    // would fail.
    QTRY_VERIFY(FileList(&dlg)->rowCount() == rows && MessageTexts().size() == (outcome == "message" ? 1 : 0)
                && OpenedFolders().size() == (outcome == "folder opened" ? 1 : 0)
                && pageSetupOpened == (outcome == "page setup"));
    if (outcome == "message")
        QCOMPARE(MessageTexts(), QStringList{"The output folder doesn't exist."});
    if (outcome == "folder opened")
        QCOMPARE(OpenedFolders(), QStringList{"/no/such/folder"});
}

// The selection starts at row 20 of 40. With Shift it runs from there to the end reached, row 20
// included: 20 rows down to 39, or 21 rows up to 0.
void TestUiWindow::homeAndEndSelect_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("current");
    QTest::newRow("Home") << int(Qt::Key_Home) << int(Qt::NoModifier) << QList<int>{0} << 0;
    QTest::newRow("End") << int(Qt::Key_End) << int(Qt::NoModifier) << QList<int>{39} << 39;
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << int(Qt::ControlModifier) << QList<int>{0} << 0;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << int(Qt::ControlModifier) << QList<int>{39} << 39;
    QTest::newRow("Shift+End") << int(Qt::Key_End) << int(Qt::ShiftModifier) << QList<int>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39} << 39;
    QTest::newRow("Shift+Home") << int(Qt::Key_Home) << int(Qt::ShiftModifier) << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20} << 0;
}

// From the middle of a list longer than the view, the first or last row is
// selected and scrolled into view.
void TestUiWindow::homeAndEndSelect()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QList<int>, selected);
    QFETCH(int, current);
    QStringList books;
    for (int i = 0; i < 40; ++i)
        books << WriteFile(m_dir.filePath(QStringLiteral("keys-%1.mobi").arg(i)), 10);
    SetChosenFiles(books);
    CTessalyDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    Control<QPushButton>(&dlg, 1002)->click();
    QTableWidget *list = FileList(&dlg);
    list->setFocus();
    // Makes row 20 the current one and the starting point from which the Shift keys extend the
    // selection. A plain QTableWidget would keep Home and End within this row, moving between
    // columns.
    list->selectRow(20);
    QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QList<int> rows;
    for (const QModelIndex &index : list->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model promises no order for its rows, so they are sorted before the
    // comparison.
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, selected);
    QCOMPARE(list->currentIndex().row(), current);
    const QRect shown = list->visualRect(list->model()->index(current, 0));
    // The whole cell has to be inside the viewport; a row half hidden at the edge does not count
    // as shown.
    QVERIFY(list->viewport()->rect().contains(shown));
}

// One bad side is enough to replace both: 148 is a usable width, but with a height of 25, just
// below the lower limit of 26, the pair becomes A4. A width that is no number leads to A4 too, but
// without the line about the range.
void TestUiWindow::damagedPageSizeReadsAsA4_data()
{
    QTest::addColumn<QVariant>("width");
    QTest::addColumn<QVariant>("height");
    QTest::addColumn<bool>("traced");
    QTest::newRow("width 0") << QVariant(0) << QVariant(297) << true;
    QTest::newRow("height 25") << QVariant(148) << QVariant(25) << true;
    QTest::newRow("both huge") << QVariant(90000) << QVariant(-4) << true;
    QTest::newRow("unreadable width") << QVariant("wide") << QVariant(297) << false;
}

// A settings file damaged by hand: the window starts with A4, Page Setup
// shows it, and closing stores it.
void TestUiWindow::damagedPageSizeReadsAsA4()
{
    QFETCH(QVariant, width);
    QFETCH(QVariant, height);
    QFETCH(bool, traced);
    Store().setValue(QStringLiteral("PageWidth"), width);
    Store().setValue(QStringLiteral("PageHeight"), height);
    Store().sync();

    CTessalyDlg dlg;
    dlg.show();
    const QString line = QStringLiteral("The stored page size %1 x %2 mm is outside 26 to 1500 mm; "
                                        "A4 (210 x 297 mm) is used instead.\n")
                             .arg(width.toString(), height.toString());
    // Compared with the expected answer, so the row with the unreadable width also proves that the
    // line is absent.
    QCOMPARE(TracePieces().contains(line), traced);
    QStringList shown;
    WhenModal("CPageSetupDlg", [&](QWidget *pageSetup) {
        // The numbers are looked up in the page setup dialog, where 1017 and 1018 are the edits
        // for width and height. In the main window 1018 is the button that opens it.
        shown << pageSetup->findChild<QComboBox *>(QStringLiteral("1012"))->currentText()
              << pageSetup->findChild<QLineEdit *>(QStringLiteral("1017"))->text()
              << pageSetup->findChild<QLineEdit *>(QStringLiteral("1018"))->text();
        // The dialog is rejected, so the A4 values stored below come from closing the window and
        // not from accepting the dialog.
        static_cast<QDialog *>(pageSetup)->reject();
    });
    Control<QPushButton>(&dlg, 1018)->click();
    QCOMPARE(shown, QStringList({"A4", "210", "297"}));
    dlg.close();
    QCOMPARE(Store().value(QStringLiteral("PageWidth")).toInt(), 210);
    QCOMPARE(Store().value(QStringLiteral("PageHeight")).toInt(), 297);
}

// Supplies main with a QApplication, which widgets need. The class is declared in a source file,
// so its meta-object code has to be included after it.
QTEST_MAIN(TestUiWindow)
#include "test_ui_window.moc"
