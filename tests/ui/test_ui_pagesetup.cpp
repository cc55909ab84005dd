/*
 * Exercises the page setup dialog and its page size table by driving a real dialog with key
 * presses and mouse clicks and then reading what landed in g_pOptions. Each test row gets a new
 * options object, places the stored values in it, opens the dialog through Run and acts on it from
 * inside the modal loop. Message boxes do not appear: a hook records them in s_messages, which the
 * tests compare with the expected text, owner and buttons. Controls are found by object name, so
 * those names are part of what is tested. Several tests open the same dialog object twice to show
 * that each opening reads the options again.
 */
#include "MessageBox.h"
#include "Options.h"
#include "PrivateHome.h"
#include "PageSetupDlg.h"
#include "PageSizes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// These texts are compared word for word with what the hook records, so a change of wording in the
// dialog has to be made here too.
const QString RangeMessage = QStringLiteral("The measurement must be between 26mm and 1500mm.");
const QString IntegerMessage = QStringLiteral("Enter an integer.");

// One call of the message hook. The owner is kept so that a test can check that the box would have
// belonged to the dialog under test.
struct ShownMessage {
    QWidget *owner;
    QString text;
    QMessageBox::StandardButtons buttons;
};
// Shared by all tests: RecordMessage appends, the tests read, and init() clears it so that no row
// sees messages of the row before.
QList<ShownMessage> s_messages;

// Stands in for the real box and answers Ok at once. A box with its own modal loop would stop the
// driver inside Run, which could then neither go on nor close the dialog.
int RecordMessage(QWidget *owner, const QString &text, QMessageBox::StandardButtons buttons)
{
    s_messages.append({owner, text, buttons});
    return QMessageBox::Ok;
}

// Converts dialog template units to pixels with fixed factors, 1.5 across and 1.625 down, rounding
// each number by itself. For example (57, 7, 144, 14) gives 85.5, 11.375, 216 and 22.75, hence x
// 86, y 11, width 216 and height 23. Because position and size are rounded separately, a right
// edge worked out from the result may differ by a pixel from the rounded right edge.
QRect DialogUnits(int x, int y, int width, int height)
{
    return QRect(qRound(x * 1.5), qRound(y * 1.625), qRound(width * 1.5), qRound(height * 1.625));
}

QString Describe(const QRect &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The finders below look children up by object name and give null when the name or the type does
// not fit. The tests use the result without checking it, so renaming a control in the dialog
// crashes them rather than failing a comparison.
QComboBox *Combo(QDialog &dlg) { return dlg.findChild<QComboBox *>("1012"); }
QLineEdit *WidthField(QDialog &dlg) { return dlg.findChild<QLineEdit *>("1017"); }
QLineEdit *HeightField(QDialog &dlg) { return dlg.findChild<QLineEdit *>("1018"); }
QComboBox *TextSizeCombo(QDialog &dlg) { return dlg.findChild<QComboBox *>("1019"); }
QCheckBox *PageNumbersBox(QDialog &dlg) { return dlg.findChild<QCheckBox *>("1020"); }
QPushButton *OkButton(QDialog &dlg) { return dlg.findChild<QPushButton *>("1011"); }
QPushButton *CancelButton(QDialog &dlg) { return dlg.findChild<QPushButton *>("2"); }

// Key presses carrying any text, not only what QTest::keyClicks can spell.
void PressKeysFor(QWidget *widget, const QString &text)
{
    // Each character goes out as its own press and release with an unknown key code, so the widget
    // has only the event's text to go by. sendEvent delivers at once, so the field is up to date
    // when the loop ends.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Replaces the content by key presses, so the field treats it as a user's edit and its input
// filter applies. An empty text leaves the field empty, since Delete has already removed the
// selection.
void Type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Keys as a user would press them on the closed box.
void ChooseRow(QComboBox *combo, int row)
{
    // The row must lie between 0 and count() - 1. The last row is reached with End; any other with
    // Home and then one Down per row, so row 3 takes Home and three Downs. An editable box keeps
    // Home for its text cursor, so there the Downs count from the current row; the tests that use
    // this on the text size box open it at row 0.
    combo->setFocus();
    if (row == combo->count() - 1) {
        QTest::keyClick(combo, Qt::Key_End);
        return;
    }
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < row; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
}

// What one modal run came to. The result holds the dialog code once exec() has returned, and
// leftOpen tells whether Run had to close the dialog itself. In that case the result is Rejected,
// just as after Cancel, so only leftOpen tells the two apart.
struct Outcome {
    int result = -1;
    bool leftOpen = false;
};

// Runs the dialog modally and drives it from inside its own event loop. A
// dialog the driver leaves open is closed so the test cannot hang.
Outcome Run(CPageSetupDlg &dlg, const std::function<void()> &drive)
{
    Outcome outcome;
    // The timer is set before exec() but can fire only once exec() runs its event loop, so the
    // driver finds the dialog shown. Captures by reference hold because exec() does not return
    // while the lambda is still running in its loop.
    QTimer::singleShot(0, &dlg, [&] {
        // Focus and key handling depend on an active window, so the driver waits for that first.
        if (QTest::qWaitForWindowActive(&dlg))
            drive();
        else
            QTest::qFail("dialog never became active", __FILE__, __LINE__);
        // Also reached when a QVERIFY or QCOMPARE in the driver fails: those macros return from
        // the driver lambda only. An accepted or rejected dialog is already hidden here, even
        // though exec() has yet to return.
        if (dlg.isVisible()) {
            outcome.leftOpen = true;
            dlg.reject();
        }
    });
    outcome.result = dlg.exec();
    return outcome;
}

// Needs the options object made by init(), and must run before the dialog is opened to have an
// effect on what it shows.
void SetStored(int32_t width, int32_t height)
{
    g_pOptions->m_nPageWidth = width;
    g_pOptions->m_nPageHeight = height;
}

QStringList Items(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

class TestPageSetup : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds these four by name: the first and last run once around all tests, init() and
    // cleanup() around every single data row. A slot ending in _data fills the table for the slot
    // of the same name without the ending.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void pageSizeTable_data();
    void pageSizeTable();
    void findPageSizeByName_data();
    void findPageSizeByName();

    void controls_data();
    void controls();
    void labels_data();
    void labels();
    void nothingOverlaps();
    void tabOrder();
    void fieldsTakeDigitsOnly_data();
    void fieldsTakeDigitsOnly();

    void openingSelectsRow_data();
    void openingSelectsRow();
    void choosingRowFillsFieldsAndOkStores_data();
    void choosingRowFillsFieldsAndOkStores();
    void customLeavesFieldsAndTypingKeepsSelection();
    void typedPairMatchingRowSelectsIt();
    void okChecksRange_data();
    void okChecksRange();
    void fieldWithoutInteger_data();
    void fieldWithoutInteger();
    void correctedFieldIsAccepted();
    void enterKey_data();
    void enterKey();
    void closingStoresNothing_data();
    void closingStoresNothing();
    void textSizeAndPageNumbersShown_data();
    void textSizeAndPageNumbersShown();
    void textSizeAndPageNumbersStored_data();
    void textSizeAndPageNumbersStored();
    void typedTextSize_data();
    void typedTextSize();

private:
    // A member rather than a local, so the directory still exists when cleanupTestCase() looks
    // into it; it is removed with the test object.
    QTemporaryDir m_configDir;
};

void TestPageSetup::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(m_configDir.isValid());
    // setPath does not affect QSettings objects that already exist, so the redirection is made
    // here, ahead of the first test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configDir.path());
    SetMessageHook(RecordMessage);
}

void TestPageSetup::init()
{
    s_messages.clear();
    // Runs for each data row, so a test may change any option without the next one seeing it. 210
    // by 297 is the A4 row, which the tests rely on when they expect "A4" or unchanged values.
    g_pOptions = new COptions;
    g_pOptions->m_strOutputPath = QStringLiteral("/out");
    SetStored(210, 297);
}

void TestPageSetup::cleanup()
{
    // The dialogs are locals of the test functions and are gone by now, so nothing of theirs still
    // uses the options.
    delete g_pOptions;
    g_pOptions = nullptr;
}

void TestPageSetup::cleanupTestCase()
{
    SetMessageHook(nullptr);
    // Only the main window's start and end touch the store.
    QVERIFY(QDir(m_configDir.path()).isEmpty());
}

void TestPageSetup::pageSizeTable_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // Written out a second time on purpose: comparing the table with itself would prove nothing.
    // The order matters too, since the row number is the index that the lookups return.
    const struct { const char *name; int width, height; } iso[] = {
        {"A0", 841, 1189}, {"A1", 594, 841}, {"A2", 420, 594}, {"A3", 297, 420},
        {"A4", 210, 297},  {"A5", 148, 210}, {"A6", 105, 148}, {"A7", 74, 105},
        {"A8", 52, 74},    {"A9", 37, 52},   {"A10", 26, 37},  {"B0", 1000, 1414},
        {"B1", 707, 1000}, {"B2", 500, 707}, {"B3", 353, 500}, {"B4", 250, 353},
        {"B5", 176, 250},
    };
    // Guards the loop below, which runs to PageSizeCount and would read past this array if the
    // table grew. On a mismatch QCOMPARE leaves the function before the loop starts.
    QCOMPARE(int(std::size(iso)), PageSizeCount);
    for (int row = 0; row < PageSizeCount; ++row)
        QTest::newRow(iso[row].name) << row << iso[row].name << iso[row].width << iso[row].height;
}

void TestPageSetup::pageSizeTable()
{
    QFETCH(int, row);
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);

    QCOMPARE(QString::fromLatin1(PageSizeTable[row].name), name);
    QCOMPARE(PageSizeTable[row].width, width);
    QCOMPARE(PageSizeTable[row].height, height);
    // The lookup is exact and keeps orientation. 210 by 297 finds row 4, while 297 by 210 finds
    // nothing, because no row is another one turned on its side.
    QCOMPARE(FindPageSizeBySize(width, height), row);
    QCOMPARE(FindPageSizeBySize(height, width), -1);
}

void TestPageSetup::findPageSizeByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");

    // The lookup ignores case but wants the whole name: "a10" must give row 10 and not stop at A1,
    // and " A4" is not trimmed. B5 is row 16 because the eleven A sizes come first. Unknown names,
    // the empty one and "Custom" give -1.
    QTest::newRow("A4") << "A4" << 4;
    QTest::newRow("lower case") << "a4" << 4;
    QTest::newRow("A10, not A1") << "a10" << 10;
    QTest::newRow("B5") << "b5" << 16;
    QTest::newRow("A11") << "A11" << -1;
    QTest::newRow("Custom") << "Custom" << -1;
    QTest::newRow("padded") << " A4" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestPageSetup::findPageSizeByName()
{
    QFETCH(QString, name);
    QFETCH(int, row);
    QCOMPARE(FindPageSizeByName(name), row);
}

void TestPageSetup::controls_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");

    // The ids are the object names that the finders above use, and the places are in template
    // units.
    QTest::newRow("Cancel") << "2" << "QPushButton" << "Cancel" << DialogUnits(174, 94, 50, 14);
    QTest::newRow("page size") << "1012" << "QComboBox" << "" << DialogUnits(57, 7, 144, 14);
    QTest::newRow("width") << "1017" << "QLineEdit" << "" << DialogUnits(56, 33, 40, 14);
    QTest::newRow("height") << "1018" << "QLineEdit" << "" << DialogUnits(168, 33, 40, 14);
    QTest::newRow("text size") << "1019" << "QComboBox" << "" << DialogUnits(57, 55, 60, 14);
    QTest::newRow("page numbers") << "1020" << "QCheckBox" << "Page numbers and running heads"
                                  << DialogUnits(57, 75, 144, 10);
    QTest::newRow("OK") << "1011" << "QPushButton" << "OK" << DialogUnits(118, 94, 50, 14);
}

// The template's places are the least a control gets: the desktop's font
// may need wider labels and buttons, and what follows them moves right.
void TestPageSetup::controls()
{
    QFETCH(QString, id);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);

    CPageSetupDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Page Setup"));
    QCOMPARE(dlg.font().pointSize(), 8);
    QCOMPARE(dlg.height(), DialogUnits(0, 0, 231, 120).height());
    QVERIFY(dlg.width() >= DialogUnits(0, 0, 231, 120).width());
    // Equal minimum and maximum mean that the dialog cannot be resized.
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize());

    const QList<QWidget *> found = dlg.findChildren<QWidget *>(id);
    QCOMPARE(found.size(), 1);
    QWidget *control = found.first();
    // Compares the exact class name, so a subclass with its own Q_OBJECT would fail here although
    // qobject_cast accepts it.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    if (auto *box = qobject_cast<QCheckBox *>(control)) {
        // Tall enough for its text, around the template's middle.
        QCOMPARE(box->text(), text);
        QVERIFY(box->height() >= geometry.height());
        // One pixel of play, because QRect::center() works in whole pixels and a taller box may
        // not centre exactly.
        QVERIFY(qAbs(box->geometry().center().y() - geometry.center().y()) <= 1);
    } else {
        QCOMPARE(control->y(), geometry.y());
        QCOMPARE(control->height(), geometry.height());
    }
    QVERIFY2(control->x() >= geometry.x(), qPrintable(QString::number(control->x())));
    QVERIFY2(control->width() >= geometry.width(), qPrintable(QString::number(control->width())));
    QVERIFY(dlg.rect().contains(control->geometry()));
    QVERIFY(control->focusPolicy() & Qt::TabFocus);
    if (auto *button = qobject_cast<QPushButton *>(control)) {
        QCOMPARE(button->text(), text);
        // With no default button, Enter has to be handled by the dialog itself; enterKey() checks
        // what it does.
        QVERIFY(!button->isDefault());
        // The buttons keep the template's distance from the right edge.
        if (id == QLatin1String("2"))
            QCOMPARE(dlg.width() - button->geometry().right() - 1, DialogUnits(0, 0, 231 - 224, 0).width());
    } else if (id == QLatin1String("1019") || id == QLatin1String("1020")) {
        // Text size and check box may outgrow the template, so they are held to the width their
        // content asks for. The page size list and the two number fields fall to the last branch
        // and keep the template's width exactly.
        QVERIFY(control->width() >= control->sizeHint().width());
    } else {
        QCOMPARE(control->width(), geometry.width());
    }
    // The page size is chosen from the list; a text size may also be typed.
    if (auto *combo = qobject_cast<QComboBox *>(control))
        QCOMPARE(combo->isEditable(), id == QLatin1String("1019"));
}

void TestPageSetup::labels_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QRect>>("geometries");

    QTest::newRow("Page Size") << "Page Size:" << QList<QRect>{DialogUnits(19, 9, 34, 8)};
    QTest::newRow("Page Width") << "Page Width:" << QList<QRect>{DialogUnits(14, 34, 39, 8)};
    QTest::newRow("Page Height") << "Page Height:" << QList<QRect>{DialogUnits(125, 35, 41, 8)};
    QTest::newRow("Text size") << "Text size:" << QList<QRect>{DialogUnits(19, 57, 34, 8)};
    // "mm" appears twice, after the width and after the height. The rectangles stand in the order
    // in which findChildren returns the labels, as labels() pairs them by index.
    QTest::newRow("mm") << "mm"
                        << QList<QRect>{DialogUnits(97, 34, 12, 8), DialogUnits(209, 34, 12, 8)};
}

// Labels keep their left edges and middles and grow to their text.
void TestPageSetup::labels()
{
    QFETCH(QString, text);
    QFETCH(QList<QRect>, geometries);

    CPageSetupDlg dlg;
    QList<QLabel *> found;
    for (QLabel *label : dlg.findChildren<QLabel *>()) {
        if (label->text() == text) {
            found << label;
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        }
    }
    QCOMPARE(found.size(), geometries.size());
    // Five texts, one of them used twice, make six labels; an extra label with some other text
    // would fail here.
    QCOMPARE(dlg.findChildren<QLabel *>().size(), 6);
    for (int i = 0; i < found.size(); ++i) {
        const QRect actual = found[i]->geometry();
        const QRect least = geometries[i];
        // These three stand at the left and must not move. The other labels follow something that
        // may have grown, so they may only move right.
        if (text == QLatin1String("Page Size:") || text == QLatin1String("Page Width:")
            || text == QLatin1String("Text size:"))
            QCOMPARE(actual.x(), least.x());
        else
            QVERIFY(actual.x() >= least.x());
        QVERIFY(actual.width() >= least.width());
        QVERIFY(actual.height() >= least.height());
        QVERIFY(qAbs(actual.center().y() - least.center().y()) <= 1);
        QVERIFY(dlg.rect().contains(actual));
    }
}

// Wider labels push the fields aside instead of running under them.
void TestPageSetup::nothingOverlaps()
{
    CPageSetupDlg dlg;
    // Direct children only, as the editable combo box has a line edit of its own inside it, which
    // would count as overlapping its parent. The 13 are the seven controls and the six labels.
    const QList<QWidget *> controls = dlg.findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    QCOMPARE(controls.size(), 13);
    for (int i = 0; i < controls.size(); ++i) {
        // Starting at i + 1 takes each pair once and never compares a control with itself.
        for (int j = i + 1; j < controls.size(); ++j) {
            QVERIFY2(!controls[i]->geometry().intersects(controls[j]->geometry()),
                     qPrintable(QStringLiteral("%1 %2 and %3 %4")
                                    .arg(controls[i]->objectName(), Describe(controls[i]->geometry()),
                                         controls[j]->objectName(), Describe(controls[j]->geometry()))));
        }
    }
    // The fields of one column stay under each other.
    QCOMPARE(Combo(dlg)->x() - WidthField(dlg)->x(), DialogUnits(57, 0, 0, 0).x() - DialogUnits(56, 0, 0, 0).x());
    QCOMPARE(TextSizeCombo(dlg)->x(), Combo(dlg)->x());
    QCOMPARE(PageNumbersBox(dlg)->x(), Combo(dlg)->x());
}

void TestPageSetup::tabOrder()
{
    CPageSetupDlg dlg;
    QStringList visited;
    const Outcome outcome = Run(dlg, [&] {
        // Seven controls take the focus, so eight steps show the whole round and the return to
        // Cancel, where it began. The name is noted before Tab is pressed, which makes the first
        // entry the control focused on opening.
        for (int i = 0; i < 8; ++i) {
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            visited << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
    });
    QCOMPARE(visited, QStringList({"2", "1012", "1017", "1018", "1019", "1020", "1011", "2"}));
    // Tabbing alone must not close the dialog, so Run has to do it.
    QVERIFY(outcome.leftOpen);
}

void TestPageSetup::fieldsTakeDigitsOnly_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");

    // Typing and inserting differ. Typed characters are judged one at a time, so "-25" loses its
    // minus and leaves "25". An insertion is judged as a whole, so one wrong character rejects all
    // of it and the field stays empty.
    QTest::newRow("digits") << "1234" << "1234" << "1234";
    QTest::newRow("minus sign") << "-25" << "25" << "";
    QTest::newRow("letters and marks") << "1a2.5 e+3" << "1253" << "";
    QTest::newRow("no digit") << "abc" << "" << "";
    QTest::newRow("other script digits") << QString::fromUtf8("\u0661\u0662") << "" << "";
}

void TestPageSetup::fieldsTakeDigitsOnly()
{
    QFETCH(QString, input);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);

    CPageSetupDlg dlg;
    for (QLineEdit *field : {WidthField(dlg), HeightField(dlg)}) {
        field->clear();
        PressKeysFor(field, input);
        QCOMPARE(field->text(), typed);
        // Clears the typed text so that the insertion is judged against an empty field.
        field->clear();
        field->insert(input);
        QCOMPARE(field->text(), pasted);
    }
}

void TestPageSetup::openingSelectsRow_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("selected");

    QTest::newRow("210 by 297") << 210 << 297 << "A4";
    QTest::newRow("297 by 210") << 297 << 210 << "Custom";
    QTest::newRow("A10") << 26 << 37 << "A10";
    QTest::newRow("B5") << 176 << 250 << "B5";
    QTest::newRow("A0") << 841 << 1189 << "A0";
    // Out-of-range values, even negative ones, are shown as stored when the dialog opens; the
    // range is checked on OK.
    QTest::newRow("stored 5 by 5000") << 5 << 5000 << "Custom";
    QTest::newRow("stored negative") << -3 << 0 << "Custom";
}

void TestPageSetup::openingSelectsRow()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, selected);

    SetStored(width, height);
    CPageSetupDlg dlg;
    const Outcome outcome = Run(dlg, [&] {
        QStringList items;
        for (int i = 0; i < Combo(dlg)->count(); ++i)
            items << Combo(dlg)->itemText(i);
        QCOMPARE(items, QStringList({"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9",
                                     "A10", "B0", "B1", "B2", "B3", "B4", "B5", "Custom"}));
        QCOMPARE(Combo(dlg)->currentText(), selected);
        QCOMPARE(WidthField(dlg)->text(), QString::number(width));
        QCOMPARE(HeightField(dlg)->text(), QString::number(height));
        QCOMPARE(QApplication::focusWidget(), CancelButton(dlg));
        // An auto-default button becomes the default when it gets the focus. Cancel has the focus
        // here, so this also shows that it is not auto-default.
        QVERIFY(!OkButton(dlg)->isDefault());
        QVERIFY(!CancelButton(dlg)->isDefault());
        QTest::mouseClick(CancelButton(dlg), Qt::LeftButton);
    });
    QVERIFY(!outcome.leftOpen);
    QCOMPARE(outcome.result, int(QDialog::Rejected));
}

void TestPageSetup::choosingRowFillsFieldsAndOkStores_data()
{
    QTest::addColumn<int>("row");

    QTest::newRow("A10, the smallest") << 10;
    QTest::newRow("B0, the largest") << 11;
    QTest::newRow("A5") << 5;
    QTest::newRow("A0") << 0;
    QTest::newRow("B5") << 16;
}

void TestPageSetup::choosingRowFillsFieldsAndOkStores()
{
    QFETCH(int, row);
    const PageSize &size = PageSizeTable[row];

    // 300 by 400 matches no row and 999 is typed over the width, so the numbers found afterwards
    // can only come from the chosen row.
    SetStored(300, 400);
    CPageSetupDlg dlg;
    const Outcome first = Run(dlg, [&] {
        Type(WidthField(dlg), "999");
        ChooseRow(Combo(dlg), row);
        QCOMPARE(Combo(dlg)->currentIndex(), row);
        QCOMPARE(WidthField(dlg)->text(), QString::number(size.width));
        QCOMPARE(HeightField(dlg)->text(), QString::number(size.height));
        QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
    });
    QVERIFY(!first.leftOpen);
    QCOMPARE(first.result, int(QDialog::Accepted));
    QVERIFY(s_messages.isEmpty());
    QCOMPARE(g_pOptions->m_nPageWidth, size.width);
    QCOMPARE(g_pOptions->m_nPageHeight, size.height);

    // The same dialog object opens again. The count must still be the table plus "Custom", which
    // would fail if each opening added the rows once more.
    const Outcome second = Run(dlg, [&] {
        QCOMPARE(Combo(dlg)->currentIndex(), row);
        QCOMPARE(Combo(dlg)->count(), PageSizeCount + 1);
        QTest::keyClick(&dlg, Qt::Key_Escape);
    });
    QVERIFY(!second.leftOpen);
}

void TestPageSetup::customLeavesFieldsAndTypingKeepsSelection()
{
    CPageSetupDlg dlg;
    const Outcome outcome = Run(dlg, [&] {
        // Only the width changes, to 250 by 297, which is no row. The list stays on A4 all the
        // same, as typing does not move it.
        Type(WidthField(dlg), "250");
        QCOMPARE(Combo(dlg)->currentText(), QStringLiteral("A4"));
        // PageSizeCount is the index of "Custom", the entry right after the table's rows. Choosing
        // it must leave both numbers alone.
        ChooseRow(Combo(dlg), PageSizeCount);
        QCOMPARE(Combo(dlg)->currentText(), QStringLiteral("Custom"));
        QCOMPARE(WidthField(dlg)->text(), QStringLiteral("250"));
        QCOMPARE(HeightField(dlg)->text(), QStringLiteral("297"));
        QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
    });
    QVERIFY(!outcome.leftOpen);
    QCOMPARE(g_pOptions->m_nPageWidth, 250);
    QCOMPARE(g_pOptions->m_nPageHeight, 297);

    // On opening, the row is looked up from the stored pair; 250 by 297 has none, hence "Custom".
    // This driver does not close the dialog and leaves that to Run.
    Run(dlg, [&] {
        QCOMPARE(Combo(dlg)->currentText(), QStringLiteral("Custom"));
        QCOMPARE(WidthField(dlg)->text(), QStringLiteral("250"));
    });
}

void TestPageSetup::typedPairMatchingRowSelectsIt()
{
    SetStored(100, 100);
    CPageSetupDlg dlg;
    Run(dlg, [&] {
        QCOMPARE(Combo(dlg)->currentText(), QStringLiteral("Custom"));
        Type(WidthField(dlg), "148");
        Type(HeightField(dlg), "210");
        // 148 by 210 is A5, but the list follows only at the next opening, when the stored pair is
        // looked up.
        QCOMPARE(Combo(dlg)->currentText(), QStringLiteral("Custom"));
        QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
    });
    QCOMPARE(g_pOptions->m_nPageWidth, 148);
    Run(dlg, [&] { QCOMPARE(Combo(dlg)->currentText(), QStringLiteral("A5")); });
}

void TestPageSetup::okChecksRange_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<bool>("accepted");

    // Both limits are inclusive: 26 and 1500 pass, 25 and 1501 do not. With both values out there
    // is still a single message. Leading zeros are read as decimal, so "0026" is stored as 26.
    QTest::newRow("width 25") << "25" << "297" << false;
    QTest::newRow("height 25") << "210" << "25" << false;
    QTest::newRow("width 0") << "0" << "297" << false;
    QTest::newRow("height 0") << "210" << "0" << false;
    QTest::newRow("width 1501") << "1501" << "297" << false;
    QTest::newRow("height 1501") << "210" << "1501" << false;
    QTest::newRow("both out") << "1" << "2000" << false;
    QTest::newRow("26 by 26") << "26" << "26" << true;
    QTest::newRow("1500 by 1500") << "1500" << "1500" << true;
    QTest::newRow("landscape 297 by 210") << "297" << "210" << true;
    QTest::newRow("leading zeros") << "0026" << "01500" << true;
}

void TestPageSetup::okChecksRange()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(bool, accepted);

    CPageSetupDlg dlg;
    const Outcome outcome = Run(dlg, [&] {
        Type(WidthField(dlg), width);
        Type(HeightField(dlg), height);
        QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
        // Leaves the driver only; the checks after Run still take place.
        if (accepted)
            return;
        QVERIFY(dlg.isVisible());
        // A refused dialog keeps what was typed, so the user can correct it.
        QCOMPARE(WidthField(dlg)->text(), width);
        QCOMPARE(HeightField(dlg)->text(), height);
        QTest::mouseClick(CancelButton(dlg), Qt::LeftButton);
    });
    QVERIFY(!outcome.leftOpen);
    if (accepted) {
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QVERIFY(s_messages.isEmpty());
        QCOMPARE(g_pOptions->m_nPageWidth, width.toInt());
        QCOMPARE(g_pOptions->m_nPageHeight, height.toInt());
    } else {
        QCOMPARE(outcome.result, int(QDialog::Rejected));
        QCOMPARE(s_messages.size(), 1);
        QCOMPARE(s_messages[0].text, RangeMessage);
        QCOMPARE(s_messages[0].owner, &dlg);
        QCOMPARE(s_messages[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(g_pOptions->m_nPageWidth, 210);
        QCOMPARE(g_pOptions->m_nPageHeight, 297);
    }
}

void TestPageSetup::fieldWithoutInteger_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("reported");

    // These rows fix the order of the checks. Height is read first, then width, and the range is
    // looked at only when both are integers: with height 5 and an empty width, the complaint is
    // about the width. 99999999999 exceeds the 32-bit maximum of 2147483647 and counts as no
    // integer.
    QTest::newRow("empty height") << "210" << "" << "1018";
    QTest::newRow("empty width") << "" << "297" << "1017";
    QTest::newRow("both empty, height first") << "" << "" << "1018";
    QTest::newRow("height out of range, width empty") << "" << "5" << "1017";
    QTest::newRow("width beyond 32 bits") << "99999999999" << "297" << "1017";
}

void TestPageSetup::fieldWithoutInteger()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QString, reported);

    CPageSetupDlg dlg;
    const Outcome outcome = Run(dlg, [&] {
        Type(WidthField(dlg), width);
        Type(HeightField(dlg), height);
        QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
        QVERIFY(dlg.isVisible());
        QCOMPARE(s_messages.size(), 1);
        QCOMPARE(s_messages[0].text, IntegerMessage);
        QCOMPARE(s_messages[0].owner, &dlg);
        QCOMPARE(s_messages[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

        auto *field = dlg.findChild<QLineEdit *>(reported);
        // The field at fault gets the focus with its text selected, so typing replaces it. For
        // empty fields both sides of the comparison below are empty; the overflowing width is the
        // row that really tests the selection.
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(field->selectedText(), field->text());
        QTest::mouseClick(CancelButton(dlg), Qt::LeftButton);
    });
    QVERIFY(!outcome.leftOpen);
    QCOMPARE(outcome.result, int(QDialog::Rejected));
    QCOMPARE(g_pOptions->m_nPageWidth, 210);
    QCOMPARE(g_pOptions->m_nPageHeight, 297);
}

void TestPageSetup::correctedFieldIsAccepted()
{
    CPageSetupDlg dlg;
    const Outcome outcome = Run(dlg, [&] {
        Type(WidthField(dlg), "");
        Type(HeightField(dlg), "");
        QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
        // Types into whatever has the focus instead of naming the height field, so it works only
        // if the dialog moved the focus there after the first refusal.
        QTest::keyClicks(QApplication::focusWidget(), "400");
        QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), WidthField(dlg));
        QTest::keyClicks(WidthField(dlg), "300");
        QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
    });
    QVERIFY(!outcome.leftOpen);
    // One message for each refused OK, first for the height and then for the width; the third
    // click succeeds.
    QCOMPARE(s_messages.size(), 2);
    QCOMPARE(g_pOptions->m_nPageWidth, 300);
    QCOMPARE(g_pOptions->m_nPageHeight, 400);
}

void TestPageSetup::enterKey_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("width");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("message");

    // A result of -1 means that the dialog must stay open. The stored width then remains 210, the
    // value set by init().
    QTest::newRow("Return in width") << "1017" << "250" << Qt::Key_Return << int(QDialog::Accepted) << 250 << "";
    QTest::newRow("Enter in height") << "1018" << "250" << Qt::Key_Enter << int(QDialog::Accepted) << 250 << "";
    QTest::newRow("Return on page size") << "1012" << "250" << Qt::Key_Return << int(QDialog::Accepted) << 250 << "";
    QTest::newRow("Return in width, out of range") << "1017" << "25" << Qt::Key_Return << -1 << 210 << RangeMessage;
    QTest::newRow("Return in width, empty") << "1017" << "" << Qt::Key_Return << -1 << 210 << IntegerMessage;
    QTest::newRow("Return on Cancel") << "2" << "250" << Qt::Key_Return << int(QDialog::Rejected) << 210 << "";
    QTest::newRow("Return on OK") << "1011" << "250" << Qt::Key_Return << int(QDialog::Accepted) << 250 << "";
}

void TestPageSetup::enterKey()
{
    QFETCH(QString, focus);
    QFETCH(QString, width);
    QFETCH(Qt::Key, key);
    QFETCH(int, result);
    QFETCH(int, stored);
    QFETCH(QString, message);

    CPageSetupDlg dlg;
    const Outcome outcome = Run(dlg, [&] {
        // Type gives the focus to the width field, so the focus for the key under test is set
        // afterwards.
        Type(WidthField(dlg), width);
        auto *target = dlg.findChild<QWidget *>(focus);
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, key);
    });
    QCOMPARE(outcome.leftOpen, result == -1);
    // Skipped when the dialog was left open, because Run then rejected it and the result says
    // nothing about the key.
    if (result != -1)
        QCOMPARE(outcome.result, result);
    QCOMPARE(g_pOptions->m_nPageWidth, stored);
    QCOMPARE(g_pOptions->m_nPageHeight, 297);
    if (message.isEmpty()) {
        QVERIFY(s_messages.isEmpty());
    } else {
        QCOMPARE(s_messages.size(), 1);
        QCOMPARE(s_messages[0].text, message);
    }
}

void TestPageSetup::closingStoresNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "cancel";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("close box") << "close";
}

void TestPageSetup::closingStoresNothing()
{
    QFETCH(QString, how);

    CPageSetupDlg dlg;
    const Outcome outcome = Run(dlg, [&] {
        // Changes every kind of setting first: A0, then height 500, then row 3, "10 pt", then the
        // check box off. Had any of them been stored early, the checks below would show it.
        ChooseRow(Combo(dlg), 0);
        Type(HeightField(dlg), "500");
        ChooseRow(TextSizeCombo(dlg), 3);
        PageNumbersBox(dlg)->setFocus();
        QTest::keyClick(PageNumbersBox(dlg), Qt::Key_Space);
        QVERIFY(!PageNumbersBox(dlg)->isChecked());
        if (how == "cancel")
            QTest::mouseClick(CancelButton(dlg), Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(HeightField(dlg), Qt::Key_Escape);
        else
            dlg.windowHandle()->close();
    });
    QVERIFY(!outcome.leftOpen);
    QCOMPARE(outcome.result, int(QDialog::Rejected));
    QCOMPARE(g_pOptions->m_nPageWidth, 210);
    QCOMPARE(g_pOptions->m_nPageHeight, 297);
    QCOMPARE(g_pOptions->m_nTextSize, 0);
    QCOMPARE(g_pOptions->m_bPageNumbers, true);

    // What was left in the fields does not survive into the next opening.
    Run(dlg, [&] {
        QCOMPARE(Combo(dlg)->currentText(), QStringLiteral("A4"));
        QCOMPARE(WidthField(dlg)->text(), QStringLiteral("210"));
        QCOMPARE(HeightField(dlg)->text(), QStringLiteral("297"));
        QCOMPARE(TextSizeCombo(dlg)->currentText(), QStringLiteral("Automatic"));
        QVERIFY(PageNumbersBox(dlg)->isChecked());
    });
}

void TestPageSetup::textSizeAndPageNumbersShown_data()
{
    QTest::addColumn<int>("textSize");
    QTest::addColumn<bool>("pageNumbers");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("selected");

    // The position in this list is the row number that ChooseRow takes: 0 is "Automatic", 4 is "11
    // pt" and 7 is "16 pt".
    const QStringList offered = {"Automatic", "8 pt",  "9 pt",  "10 pt", "11 pt", "12 pt", "14 pt", "16 pt",
                                 "18 pt",     "20 pt", "24 pt", "28 pt", "36 pt", "48 pt", "72 pt"};
    QTest::newRow("automatic, numbered") << 0 << true << offered << "Automatic";
    QTest::newRow("12 pt, no numbers") << 12 << false << offered << "12 pt";
    QTest::newRow("16 pt") << 16 << true << offered << "16 pt";
    QTest::newRow("72 pt") << 72 << false << offered << "72 pt";
    QStringList with13 = offered;
    // Index 6 is where "14 pt" stands, so 13 lands between 12 and 14 and the list stays in order.
    with13.insert(6, "13 pt");
    QTest::newRow("13 pt gets its row") << 13 << true << with13 << "13 pt";
    // A size below the smallest offered goes after "Automatic", which stays first; mid(1) is the
    // rest of the list from "8 pt" on.
    QTest::newRow("6 pt gets its row") << 6 << true << QStringList{"Automatic", "6 pt"} + offered.mid(1)
                                       << "6 pt";
}

// Each opening shows the stored choices; a stored size that is not offered
// is shown as it is.
void TestPageSetup::textSizeAndPageNumbersShown()
{
    QFETCH(int, textSize);
    QFETCH(bool, pageNumbers);
    QFETCH(QStringList, items);
    QFETCH(QString, selected);

    g_pOptions->m_nTextSize = textSize;
    g_pOptions->m_bPageNumbers = pageNumbers;
    CPageSetupDlg dlg;
    const Outcome outcome = Run(dlg, [&] {
        QCOMPARE(Items(TextSizeCombo(dlg)), items);
        QCOMPARE(TextSizeCombo(dlg)->currentText(), selected);
        QVERIFY(TextSizeCombo(dlg)->isEditable());
        QCOMPARE(PageNumbersBox(dlg)->isChecked(), pageNumbers);
        QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
    });
    QVERIFY(!outcome.leftOpen);
    QCOMPARE(outcome.result, int(QDialog::Accepted));
    // Confirming without a change keeps them.
    QCOMPARE(g_pOptions->m_nTextSize, textSize);
    QCOMPARE(g_pOptions->m_bPageNumbers, pageNumbers);
}

void TestPageSetup::textSizeAndPageNumbersStored_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("toggle");
    QTest::addColumn<QString>("width");
    QTest::addColumn<int>("textSize");
    QTest::addColumn<bool>("pageNumbers");

    QTest::newRow("11 pt") << 4 << false << "210" << 11 << true;
    QTest::newRow("16 pt, no numbers") << 7 << true << "210" << 16 << false;
    QTest::newRow("automatic, no numbers") << 0 << true << "210" << 0 << false;
    // Nothing is stored while the page size is refused.
    QTest::newRow("page size refused") << 4 << true << "25" << 0 << true;
}

// OK stores the text size and the check box with the page size, and the next
// opening shows them.
void TestPageSetup::textSizeAndPageNumbersStored()
{
    QFETCH(int, row);
    QFETCH(bool, toggle);
    QFETCH(QString, width);
    QFETCH(int, textSize);
    QFETCH(bool, pageNumbers);

    CPageSetupDlg dlg;
    QString chosen;
    Run(dlg, [&] {
        Type(WidthField(dlg), width);
        ChooseRow(TextSizeCombo(dlg), row);
        // Kept as shown, so that the second opening is compared with the very text that was
        // chosen.
        chosen = TextSizeCombo(dlg)->currentText();
        if (toggle) {
            PageNumbersBox(dlg)->setFocus();
            QTest::keyClick(PageNumbersBox(dlg), Qt::Key_Space);
        }
        QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
    });
    QCOMPARE(g_pOptions->m_nTextSize, textSize);
    QCOMPARE(g_pOptions->m_bPageNumbers, pageNumbers);
    // Any width other than 210 marks the refused row, where nothing was stored and so there is no
    // choice to see again.
    if (width != QLatin1String("210"))
        return;
    Run(dlg, [&] {
        QCOMPARE(TextSizeCombo(dlg)->currentText(), chosen);
        QCOMPARE(PageNumbersBox(dlg)->isChecked(), pageNumbers);
    });
}

void TestPageSetup::typedTextSize_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("stored"); // -1: refused
    QTest::newRow("13") << "13" << "13" << 13;
    QTest::newRow("13 pt") << "13 pt" << "13 pt" << 13;
    // A "\n" at the end is not typed but stands for pressing Return in the box in place of
    // clicking OK.
    QTest::newRow("14, Enter") << "14\n" << "14" << 14;
    QTest::newRow("15pt") << "15pt" << "15pt" << 15;
    QTest::newRow("the least, 6") << "6" << "6" << 6;
    QTest::newRow("the most, 72") << "72" << "72" << 72;
    QTest::newRow("5 is too small") << "5" << "5" << -1;
    QTest::newRow("73 is too large") << "73" << "73" << -1;
    // 0 is what the options hold for automatic, yet typing it is refused. Automatic is reached by
    // an empty box or by the word, in any case of letters shown here.
    QTest::newRow("0 is no size") << "0" << "0" << -1;
    QTest::newRow("nothing is automatic") << "" << "" << 0;
    QTest::newRow("automatic, typed") << "automatic" << "automatic" << 0;
    QTest::newRow("letters are not taken") << "big12" << "12" << 12;
    // The point is dropped as it is typed, so the box holds "125", and that is above 72.
    QTest::newRow("no fractions") << "12.5" << "125" << -1;
}

// Any whole size from 6 to 72 points may be typed, as tessaly-convert's
// --text-size takes; OK refuses anything else and stores nothing.
void TestPageSetup::typedTextSize()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, stored);
    // Starts from 11, which no row types, so a refusal that keeps it and an automatic choice that
    // sets 0 can both be told from a value merely left over.
    g_pOptions->m_nTextSize = 11;
    CPageSetupDlg dlg;
    const Outcome outcome = Run(dlg, [&] {
        QComboBox *combo = TextSizeCombo(dlg);
        combo->setFocus();
        combo->lineEdit()->selectAll();
        QTest::keyClick(combo, Qt::Key_Delete);
        // The keys go to the combo box, which passes them on to its line edit.
        QTest::keyClicks(combo, QString(typed).remove(u'\n'));
        QCOMPARE(combo->currentText(), shown);
        if (typed.endsWith(u'\n'))
            QTest::keyClick(combo, Qt::Key_Return);
        else
            QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
    });
    QCOMPARE(outcome.leftOpen, stored < 0);
    if (stored < 0) {
        QCOMPARE(s_messages.size(), 1);
        QCOMPARE(s_messages.first().text, QStringLiteral("The text size must be between 6 pt and 72 pt."));
        QCOMPARE(g_pOptions->m_nTextSize, 11);
        return;
    }
    QVERIFY(s_messages.isEmpty());
    QCOMPARE(g_pOptions->m_nTextSize, stored);
    // The next opening shows the size stored.
    Run(dlg, [&] {
        // The typed form is not kept: "13" and "13 pt" are both stored as 13 and shown as "13 pt"
        // next time.
        QCOMPARE(TextSizeCombo(dlg)->currentText(),
                 stored == 0 ? QStringLiteral("Automatic") : QStringLiteral("%1 pt").arg(stored));
    });
}

// Supplies main() with a QApplication, which widgets need. The class with Q_OBJECT is declared in
// a source file, so its generated code has to be included below.
QTEST_MAIN(TestPageSetup)
#include "test_ui_pagesetup.moc"
