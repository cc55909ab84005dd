/*
 * Checks that options and window placement come back from the settings store as they were saved,
 * and that missing, unreadable or out-of-range values turn into usable ones. Tests either put raw
 * keys in the store and then load or restore, or save first and look at the raw keys before
 * loading again. Options travel through the global g_pOptions, which is made anew around each
 * test, while placement travels through plain QWidget windows. The store is moved to a temporary
 * folder before a test opens it. QtTest runs a test once for every row of the matching _data
 * method. The last test calls the screen-fitting function directly, with made-up screens.
 */
#include "Options.h"
#include "PrivateHome.h"
#include "Trace.h"
#include "WindowPlacement.h"

#include <QDir>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <algorithm>
#include <climits>

namespace {

// QSettings can be neither copied nor moved. Returning it by value works because C++17 builds the
// temporary directly in the caller's variable.
QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenbrook"),
                     SettingsApplicationName());
}

// Makes the store hold exactly these values. An empty map leaves an empty store, which is how
// init() uses it.
void WriteStore(const QVariantMap &values)
{
    QSettings store = Store();
    // Without this, keys from an earlier write in the same test would stay beside the new ones,
    // and a "missing" key would not be missing.
    store.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        store.setValue(it.key(), it.value());
}

} // namespace

// QtTest finds the tests through the private slots. initTestCase, init and cleanup are names it
// treats specially, and a slot ending in _data supplies rows instead of being run as a test.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storeLocation();
    void defaultsOnEmptyStore();
    void roundTrip_data();
    void roundTrip();
    void damagedValuesFallBack_data();
    void damagedValuesFallBack();
    void pageNumbersStored_data();
    void pageNumbersStored();
    void unreadableNumberReadsAsDefault_data();
    void unreadableNumberReadsAsDefault();

    void restorePlacement_data();
    void restorePlacement();
    void maximisedWindowReturnsToStoredRect();
    void saveNormalWindow_data();
    void saveNormalWindow();
    void placementSurvivesRestart();
    void saveMaximisedKeepsEdges();
    void negativePositionSurvivesOneStart();
    void shownWholeWithItsFrame_data();
    void shownWholeWithItsFrame();
    void fitOnScreens_data();
    void fitOnScreens();

private:
    // Holds the store file. The folder is deleted together with the test object, so it outlasts
    // every test.
    QTemporaryDir m_configDir;
};

// Runs once before the tests. If a check fails here, QtTest skips all the test functions, so none
// of them goes on with the store in the wrong place.
void TestSettingsStore::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(m_configDir.isValid());
    // setPath affects only QSettings objects made after the call, so it has to come before the
    // first Store(), SaveOptions() or LoadOptions().
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configDir.path());
}

// Runs before each test function and again before each data row, so rows cannot influence one
// another through the store or the options.
void TestSettingsStore::init()
{
    WriteStore({});
    g_pOptions = new COptions;
}

// Runs after a failed test too. The check macros return from the test function at once, so the
// options are freed here and not at the end of each test.
void TestSettingsStore::cleanup()
{
    delete g_pOptions;
    g_pOptions = nullptr;
}

void TestSettingsStore::storeLocation()
{
    QCOMPARE(SettingsApplicationName(), QStringLiteral("test_settings_store"));
    g_pOptions->m_strOutputPath = QStringLiteral("/srv/out");
    SaveOptions();
    const QString file = m_configDir.filePath(QStringLiteral("Quenbrook/test_settings_store.conf"));
    // On Unix the native format places the file at organisation folder, then application name plus
    // .conf, below the path given to setPath.
    QCOMPARE(Store().fileName(), file);
    QVERIFY(QFile::exists(file));
}

void TestSettingsStore::defaultsOnEmptyStore()
{
    // Each number and the flag start at something other than the default expected below, so a
    // LoadOptions() that left a field alone would fail.
    g_pOptions->m_nPageWidth = 1;
    g_pOptions->m_nPageHeight = 2;
    g_pOptions->m_nTextSize = 3;
    g_pOptions->m_bPageNumbers = false;
    LoadOptions();
    QCOMPARE(g_pOptions->m_strOutputPath, QDir::homePath());
    QCOMPARE(g_pOptions->m_nPageWidth, 210);
    QCOMPARE(g_pOptions->m_nPageHeight, 297);
    // 0 stands for the automatic text size. It lies outside the 6 to 72 pt range but counts as the
    // default, not as damage.
    QCOMPARE(g_pOptions->m_nTextSize, 0);
    QCOMPARE(g_pOptions->m_bPageNumbers, true);
    QCOMPARE(g_pOptions->m_strSourcePath, QDir::homePath());
}

void TestSettingsStore::roundTrip_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("textSize");
    QTest::addColumn<bool>("pageNumbers");

    QTest::newRow("A5") << "/home/user/Books/pdf" << 148 << 210 << 0 << true;
    // This row and the next sit exactly on the limits, 26 and 1500 mm and 6 and 72 pt, which must
    // be accepted.
    QTest::newRow("smallest sizes") << "/out" << 26 << 26 << 6 << false;
    QTest::newRow("largest sizes") << "/" << 1500 << 1500 << 72 << true;
    // Commas, quotes, semicolons, equals signs and backslashes have a meaning in an INI-style
    // file, so they come back intact only if they are escaped on writing.
    QTest::newRow("awkward path") << "/home/u/a, \"b\" $c;d=e @f\\g" << 26 << 1500 << 12 << false;
    QTest::newRow("non-ASCII path") << QString::fromUtf8("/home/jürgen/Bücher/電子書") << 1000 << 1414 << 16 << true;
    // A stored empty path must stay empty. The home folder is the default for a missing key, not
    // for an empty value.
    QTest::newRow("empty path") << "" << 210 << 297 << 11 << true;
}

// Saves from one options object, looks at the raw keys, then loads into a second object, so that
// nothing left in memory can pass for a loaded value.
void TestSettingsStore::roundTrip()
{
    QFETCH(QString, path);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, textSize);
    QFETCH(bool, pageNumbers);

    g_pOptions->m_strOutputPath = path;
    g_pOptions->m_nPageWidth = width;
    g_pOptions->m_nPageHeight = height;
    g_pOptions->m_nTextSize = textSize;
    g_pOptions->m_bPageNumbers = pageNumbers;
    g_pOptions->m_strSourcePath = path + QStringLiteral("/in");
    SaveOptions();

    QSettings store = Store();
    QVERIFY(store.childGroups().isEmpty());
    // The list is complete and alphabetical. A new option that is saved needs its key added here
    // in its sorted place.
    QCOMPARE(store.childKeys(), QStringList({"OutputPath", "PageHeight", "PageNumbers", "PageWidth",
                                             "SourcePath", "TextSize"}));
    QCOMPARE(store.value("PageWidth").toInt(), width);
    QCOMPARE(store.value("TextSize").toInt(), textSize);
    QCOMPARE(store.value("PageNumbers").toInt(), pageNumbers ? 1 : 0);

    COptions loaded;
    // Starts as the opposite of the expected value, since a bool that LoadOptions() did not touch
    // could otherwise match by chance.
    loaded.m_bPageNumbers = !pageNumbers;
    // LoadOptions() fills whatever g_pOptions points to, so the pointer is lent to the local
    // object for the one call.
    COptions *saved = g_pOptions;
    g_pOptions = &loaded;
    LoadOptions();
    // Put back before the next check. A failing check returns at once, and cleanup() would then
    // delete an object that lives on the stack.
    g_pOptions = saved;
    QCOMPARE(loaded.m_strOutputPath, path);
    QCOMPARE(loaded.m_nPageWidth, width);
    QCOMPARE(loaded.m_nPageHeight, height);
    QCOMPARE(loaded.m_nTextSize, textSize);
    QCOMPARE(loaded.m_bPageNumbers, pageNumbers);
    QCOMPARE(loaded.m_strSourcePath, path + QStringLiteral("/in"));
}

// Each row gives the stored keys, the three values expected after loading and the exact trace
// line, where an empty string means that nothing is traced.
void TestSettingsStore::damagedValuesFallBack_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("textSize");
    QTest::addColumn<QString>("trace");

    const QString page = QStringLiteral("The stored page size %1 x %2 mm is outside 26 to 1500 mm; "
                                        "A4 (210 x 297 mm) is used instead.\n");
    const QString text = QStringLiteral("The stored text size %1 pt is outside 6 to 72 pt; "
                                        "the automatic size is used instead.\n");
    QTest::newRow("width 0") << QVariantMap{{"PageWidth", 0}, {"PageHeight", 297}} << 210 << 297 << 0
                             << page.arg(0).arg(297);
    // One bad side discards both. The width of 148 is valid, but the height of 25 is under 26, so
    // the page becomes 210 x 297 and not 148 x 297.
    QTest::newRow("height 25") << QVariantMap{{"PageWidth", 148}, {"PageHeight", 25}} << 210 << 297 << 0
                               << page.arg(148).arg(25);
    QTest::newRow("width 1501") << QVariantMap{{"PageWidth", 1501}, {"PageHeight", 210}} << 210 << 297 << 0
                                << page.arg(1501).arg(210);
    // The extreme int values show that the range test and the trace text cope with the ends of the
    // type.
    QTest::newRow("negative") << QVariantMap{{"PageWidth", -5}, {"PageHeight", INT_MIN}} << 210 << 297 << 0
                              << page.arg(-5).arg(INT_MIN);
    QTest::newRow("largest") << QVariantMap{{"PageWidth", INT_MAX}, {"PageHeight", 0}} << 210 << 297 << 0
                             << page.arg(INT_MAX).arg(0);
    // The limits themselves belong to the accepted range, so 26 x 1500 is kept without a trace.
    QTest::newRow("bounds kept") << QVariantMap{{"PageWidth", 26}, {"PageHeight", 1500}} << 26 << 1500 << 0
                                 << QString();
    QTest::newRow("text size 5") << QVariantMap{{"TextSize", 5}} << 210 << 297 << 0 << text.arg(5);
    QTest::newRow("text size 73") << QVariantMap{{"TextSize", 73}} << 210 << 297 << 0 << text.arg(73);
    QTest::newRow("text size -12") << QVariantMap{{"TextSize", -12}} << 210 << 297 << 0 << text.arg(-12);
    // A word is not a number out of range but an unreadable one. It reads as the default without a
    // trace, unlike the 5, 73 and -12 above.
    QTest::newRow("text size word") << QVariantMap{{"TextSize", "large"}} << 210 << 297 << 0 << QString();
    QTest::newRow("text size 72 kept") << QVariantMap{{"TextSize", 72}} << 210 << 297 << 72 << QString();
}

// A store damaged by hand or by another program: what Page Setup would not
// accept reads as the default, and the trace says so.
void TestSettingsStore::damagedValuesFallBack()
{
    QFETCH(QVariantMap, stored);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, textSize);
    QFETCH(QString, trace);
    WriteStore(stored);

    // Static so that the lambda can reach it without a capture. It therefore outlives the call and
    // has to be emptied for each row.
    static QStringList traced;
    traced.clear();
    SetTraceSink([](const QString &line) { traced << line; });
    LoadOptions();
    // Removed before the checks, because a failing check would return and leave the sink in place
    // for later tests.
    SetTraceSink(nullptr);
    QCOMPARE(g_pOptions->m_nPageWidth, width);
    QCOMPARE(g_pOptions->m_nPageHeight, height);
    QCOMPARE(g_pOptions->m_nTextSize, textSize);
    // Compares the whole list, so a second line or an unexpected one fails as well as a missing
    // one.
    QCOMPARE(traced, trace.isEmpty() ? QStringList() : QStringList{trace});
}

void TestSettingsStore::pageNumbersStored_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("pageNumbers");
    // An invalid QVariant means that the key is not written at all.
    QTest::newRow("missing") << QVariant() << true;
    QTest::newRow("0") << QVariant(0) << false;
    QTest::newRow("1") << QVariant(1) << true;
    // Text that is not a number gives the default, true, and not false as a plain conversion to 0
    // would.
    QTest::newRow("unreadable") << QVariant("maybe") << true;
}

void TestSettingsStore::pageNumbersStored()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, pageNumbers);
    WriteStore(stored.isValid() ? QVariantMap{{"PageNumbers", stored}} : QVariantMap{});
    // Set to the opposite first, so the expected value can only come from LoadOptions().
    g_pOptions->m_bPageNumbers = !pageNumbers;
    LoadOptions();
    QCOMPARE(g_pOptions->m_bPageNumbers, pageNumbers);
}

void TestSettingsStore::unreadableNumberReadsAsDefault_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expectedWidth");

    QTest::newRow("missing") << QVariant() << 210;
    QTest::newRow("word") << QVariant("wide") << 210;
    QTest::newRow("empty") << QVariant("") << 210;
    // The whole text has to be a number. Reading just the leading 12 would be wrong here, as it
    // would in the fraction row.
    QTest::newRow("trailing text") << QVariant("12mm") << 210;
    QTest::newRow("fraction") << QVariant("12.5") << 210;
    // This is 2 to the power of 32, one step past what 32 bits hold. Cut down to 32 bits it would
    // turn into 0.
    QTest::newRow("beyond 32 bits") << QVariant("4294967296") << 210;
    QTest::newRow("list") << QVariant(QStringList({"1", "2"})) << 210;
    QTest::newRow("number text") << QVariant("420") << 420;
}

void TestSettingsStore::unreadableNumberReadsAsDefault()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expectedWidth);

    // The valid height shows that an unreadable width is replaced alone, giving 210 x 594. Had the
    // text "12mm" been read as 12, the page would be out of range and both sides would reset,
    // giving a height of 297.
    QVariantMap values{{"PageHeight", 594}};
    if (stored.isValid())
        values.insert("PageWidth", stored);
    WriteStore(values);

    LoadOptions();
    QCOMPARE(g_pOptions->m_nPageWidth, expectedWidth);
    QCOMPARE(g_pOptions->m_nPageHeight, 594);
    QCOMPARE(g_pOptions->m_strOutputPath, QDir::homePath());
}

// Rows give the raw edges, the expected normal rectangle and the maximised state. Where the stored
// edges are unusable the expected rectangle is "kept": the window stays at its position and takes
// the size 602 x 350.
void TestSettingsStore::restorePlacement_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<bool>("maximized");

    // The window stands at (37, 41) before the restore.
    const QRect kept(37, 41, 602, 350);
    // Right and Bottom lie one past the last pixel, so a width is Right minus Left: 10 and 710
    // give 700.
    auto edges = [](QVariant left, QVariant top, QVariant right, QVariant bottom) {
        return QVariantMap{{"Left", left}, {"Top", top}, {"Right", right}, {"Bottom", bottom}};
    };
    auto maximized = [](QVariantMap values) {
        values.insert("Maximized", 1);
        return values;
    };

    QTest::newRow("nothing stored") << QVariantMap() << kept << false;
    QTest::newRow("stored rectangle") << edges(10, 20, 710, 620) << QRect(10, 20, 700, 600) << false;
    // The negative left becomes 0 and is also added to the right edge: 500 - 100 = 400. The window
    // thus ends up 400 wide, although the stored edges were 600 apart.
    QTest::newRow("left -100, right 500") << edges(-100, 30, 500, 330) << QRect(0, 30, 400, 300) << false;
    QTest::newRow("top -50, bottom 250") << edges(10, -50, 410, 250) << QRect(10, 0, 400, 200) << false;
    QTest::newRow("both out") << edges(-10, -20, 600, 500) << QRect(0, 0, 590, 480) << false;
    // After the same step the right edge is 200 - 200 = 0, which leaves no width, so the rectangle
    // is dropped.
    QTest::newRow("left -200, right 200") << edges(-200, 30, 200, 330) << kept << false;
    QTest::newRow("right 0 only") << edges(10, 20, 0, 330) << kept << false;
    QTest::newRow("zero-size rectangle") << edges(300, 200, 300, 200) << kept << false;
    QTest::newRow("zero height") << edges(10, 200, 300, 200) << kept << false;
    QTest::newRow("negative height") << edges(10, 300, 410, 100) << kept << false;
    // The stored size of 160 x 28 is positive, so a check of the size alone would accept it.
    // Moving the edges in takes the right one far below 0, and the rectangle is dropped.
    QTest::newRow("minimised off screen")
        << edges(-32000, -32000, -31840, -31972) << kept << false;
    // Left and Right are both INT_MIN, so adding them does not fit in an int. The row expects the
    // fallback whatever that arithmetic gives.
    QTest::newRow("edges wrap around")
        << edges(INT_MIN, 0, INT_MIN, 100) << kept << false;
    // An unreadable edge reads as 0 and the others still count, so the width becomes 710 instead
    // of 700.
    QTest::newRow("unreadable left") << edges("x", 20, 710, 620) << QRect(0, 20, 710, 600) << false;
    QTest::newRow("maximised") << maximized(edges(10, 20, 710, 620)) << QRect(10, 20, 700, 600) << true;
    // The test screen is 800 by 800: what stands off it comes back whole.
    QTest::newRow("right of and below the screen")
        << edges(5000, 4000, 5602, 4350) << QRect(198, 450, 602, 350) << false;
    // The size of 600 x 400 fits, so only the position changes: the top moves up to 800 - 400 =
    // 400.
    QTest::newRow("below the screen") << edges(100, 900, 700, 1300) << QRect(100, 400, 600, 400) << false;
    QTest::newRow("larger than the screen") << edges(100, 50, 1300, 1250) << QRect(0, 0, 800, 800) << false;
    QTest::newRow("edges beyond what a window takes")
        << edges(10, 20, INT_MAX, INT_MAX) << QRect(0, 0, 800, 800) << false;
    QTest::newRow("maximised off the screen")
        << maximized(edges(5000, 4000, 5602, 4350)) << QRect(198, 450, 602, 350) << true;
    // The maximised state is applied even without a usable rectangle. The fallback then serves as
    // the normal geometry.
    QTest::newRow("maximised, no rectangle") << maximized({}) << kept << true;
    QTest::newRow("Maximized 0") << QVariantMap{{"Maximized", 0}} << kept << false;
}

void TestSettingsStore::restorePlacement()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QRect, expected);
    QFETCH(bool, maximized);

    WriteStore(stored);
    QWidget window;
    // The size differs from the fallback of 602 x 350, so the rows that expect "kept" show that
    // the position stays while the size is replaced.
    window.setGeometry(37, 41, 100, 80);
    RestoreWindowState(&window);

    QCOMPARE(window.isMaximized(), maximized);
    // normalGeometry() gives the rectangle the window would have when not maximised, so one check
    // serves both kinds of row.
    QCOMPARE(window.normalGeometry(), expected);
}

void TestSettingsStore::maximisedWindowReturnsToStoredRect()
{
    WriteStore({{"Maximized", 1}, {"Left", 30}, {"Top", 40}, {"Right", 530}, {"Bottom", 440}});
    QWidget window;
    RestoreWindowState(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.isMaximized());

    window.showNormal();
    // The window system may apply the change a little later, so the comparison is repeated until
    // it holds or times out.
    QTRY_COMPARE(window.geometry(), QRect(30, 40, 500, 400));
}

// Two rows lie partly or wholly off the screen. Saving stores such positions unchanged, and it is
// restoring that moves them in.
void TestSettingsStore::saveNormalWindow_data()
{
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("on screen") << QRect(30, 40, 700, 450);
    QTest::newRow("left of the screen") << QRect(-150, 60, 700, 450);
    QTest::newRow("above the screen") << QRect(15, -1200, 640, 480);
}

void TestSettingsStore::saveNormalWindow()
{
    QFETCH(QRect, geometry);

    // Starts with the opposite state, so the save has to overwrite the 1 with 0 and not merely
    // leave the key out.
    WriteStore({{"Maximized", 1}});
    QWidget window;
    window.setGeometry(geometry);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SaveWindowState(&window);

    // The edges are those of the inside, whatever the frame around it.
    const QRect inside = window.geometry();
    // Without a visible frame the inner and outer rectangles would be equal, and the checks below
    // could not tell which one was saved.
    QVERIFY(window.frameGeometry() != inside);
    QCOMPARE(inside.size(), geometry.size());
    QSettings store = Store();
    QCOMPARE(store.value("Maximized").toInt(), 0);
    QCOMPARE(store.value("Left").toInt(), inside.left());
    QCOMPARE(store.value("Top").toInt(), inside.top());
    // QRect::right() is left + width - 1, so the stored edge is worked out from the width. A left
    // of 30 and a width of 700 give 730, where right() would give 729.
    QCOMPARE(store.value("Right").toInt(), inside.left() + geometry.width());
    QCOMPARE(store.value("Bottom").toInt(), inside.top() + geometry.height());
    QVERIFY(store.childGroups().isEmpty());
}

void TestSettingsStore::placementSurvivesRestart()
{
    const QRect geometry(40, 60, 720, 480);
    QWidget closing;
    closing.setGeometry(geometry);
    closing.show();
    QVERIFY(QTest::qWaitForWindowExposed(&closing));
    SaveWindowState(&closing);

    QWidget starting;
    RestoreWindowState(&starting);
    starting.show();
    QVERIFY(QTest::qWaitForWindowExposed(&starting));
    // Compared with where the first window really stood, since the window system may not have put
    // it exactly at the requested place.
    QTRY_COMPARE(starting.geometry(), closing.geometry());
    QCOMPARE(starting.frameGeometry(), closing.frameGeometry());
}

void TestSettingsStore::saveMaximisedKeepsEdges()
{
    const QVariantMap earlier{{"Left", 11}, {"Top", 12}, {"Right", 613}, {"Bottom", 414}};
    WriteStore(earlier);
    QWidget window;
    // All four edges differ from the earlier ones, so a save that wrote this rectangle would be
    // noticed.
    window.setGeometry(50, 60, 300, 200);
    window.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.isMaximized());
    SaveWindowState(&window);

    QSettings store = Store();
    QCOMPARE(store.value("Maximized").toInt(), 1);
    // A maximised window changes just the flag. The older edges remain as the place to return to.
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it)
        QCOMPARE(store.value(it.key()).toInt(), it.value().toInt());
}

// Neither window is shown here, so the numbers do not depend on a frame or on the window system.
void TestSettingsStore::negativePositionSurvivesOneStart()
{
    QWidget closing;
    closing.setGeometry(-150, -20, 700, 450);
    SaveWindowState(&closing);

    // The saved value keeps its sign. The clamping checked below happens on restoring: right 550 -
    // 150 = 400 and bottom 430 - 20 = 410.
    QCOMPARE(Store().value("Left").toString(), QStringLiteral("-150"));

    QWidget starting;
    RestoreWindowState(&starting);
    // Each edge that stood out is clamped and the far edge moves in with it.
    QCOMPARE(starting.normalGeometry(), QRect(0, 0, 400, 410));
}

void TestSettingsStore::shownWholeWithItsFrame_data()
{
    QTest::addColumn<QRect>("stored");
    QTest::newRow("at the top left corner") << QRect(0, 0, 602, 350);
    // 198 + 602 and 450 + 350 both make 800, so the inside just fits the test screen and any frame
    // pushes the window back.
    QTest::newRow("at the bottom right corner") << QRect(198, 450, 602, 350);
    QTest::newRow("right of and below the screen") << QRect(5000, 4000, 602, 350);
    QTest::newRow("as large as the screen") << QRect(0, 0, 800, 800);
}

// Once shown, the frame is known: it too lies on the screen, and what the
// window keeps is where it went.
void TestSettingsStore::shownWholeWithItsFrame()
{
    QFETCH(QRect, stored);
    WriteStore({{"Left", stored.left()},
                {"Top", stored.top()},
                {"Right", stored.left() + stored.width()},
                {"Bottom", stored.top() + stored.height()}});
    QWidget window;
    RestoreWindowState(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = window.screen()->availableGeometry();
    // The frame's size is known only after showing, so the window may still move. The message
    // gives the last frame rectangle if it does not settle on the screen.
    QTRY_VERIFY2(screen.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(window.frameGeometry().x())
                                .arg(window.frameGeometry().y()).arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())));
    const QRect inside = window.geometry();
    const QRect outer = window.frameGeometry();
    QVERIFY(outer != inside);
    // As close to the stored place as the frame allows, at the stored size
    // where the screen has room for it.
    const int frameWidth = outer.width() - inside.width();
    const int frameHeight = outer.height() - inside.height();
    // The frame takes its share of the screen first. With sides of 2 pixels, an 800 wide request
    // on an 800 wide screen leaves 796 for the inside.
    const QSize size(std::min(stored.width(), screen.width() - frameWidth),
                     std::min(stored.height(), screen.height() - frameHeight));
    QCOMPARE(inside.size(), size);
    // The limits are the places where the frame touches the screen's edges; the 1 makes up for
    // QRect::right() being the last pixel. With sides of 2 and a width of 602 on 800 pixels, left
    // may run from 2 to 799 - 2 - 602 + 1 = 196. Because the size was cut first, the lower limit
    // does not exceed the upper one, as std::clamp requires.
    QCOMPARE(inside.left(), std::clamp(stored.left(), screen.left() + inside.left() - outer.left(),
                                       screen.right() - (outer.right() - inside.right()) - size.width() + 1));
    QCOMPARE(inside.top(), std::clamp(stored.top(), screen.top() + inside.top() - outer.top(),
                                      screen.bottom() - (outer.bottom() - inside.bottom()) - size.height() + 1));
    // Saving and restoring the adjusted window must give the same place again, or it would creep
    // by the width of the frame at every start.
    SaveWindowState(&window);
    const QRect placed = window.geometry();

    QWidget again;
    RestoreWindowState(&again);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    // A plain wait, because a repeated comparison would pass at the first match and miss a move
    // that comes afterwards.
    QTest::qWait(50);
    QCOMPARE(again.geometry(), placed);
}

void TestSettingsStore::fitOnScreens_data()
{
    QTest::addColumn<QRect>("client");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QList<QRect>>("areas");
    QTest::addColumn<QRect>("expected");

    // Left, top, right, bottom: the 24 at the top is the title bar. The minimum size and the
    // expected rectangles are for the inside, without these margins.
    const QMargins frame(2, 24, 2, 2);
    const QMargins none;
    const QSize small(100, 100);
    const QList<QRect> one{QRect(0, 0, 1280, 900)};
    // Side by side; the right one is higher, with a panel at its top.
    const QList<QRect> two{QRect(0, 0, 1280, 900), QRect(1280, 30, 1920, 1050)};

    QTest::newRow("on the screen") << QRect(100, 100, 602, 350) << frame << small << one
                                   << QRect(100, 100, 602, 350);
    // The far corner with its frame is pulled onto the screen: 1280 - 2 - 602 = 676 and 900 - 2 -
    // 350 = 548.
    QTest::newRow("5000,4000 on 1280 by 900") << QRect(5000, 4000, 602, 350) << frame << small << one
                                              << QRect(1280 - 2 - 602, 900 - 2 - 350, 602, 350);
    QTest::newRow("title bar above the screen") << QRect(300, 10, 602, 350) << frame << small << one
                                                << QRect(300, 24, 602, 350);
    QTest::newRow("left of every screen") << QRect(-3000, 200, 602, 350) << frame << small << two
                                          << QRect(2, 200, 602, 350);
    QTest::newRow("right of every screen") << QRect(9000, 200, 602, 350) << frame << small << two
                                           << QRect(3200 - 2 - 602, 200, 602, 350);
    // Of the 602 pixels 80 lie on the first screen and 522 on the second, so the second wins. Its
    // corner plus the frame gives 1280 + 2 and 30 + 24.
    QTest::newRow("mostly on the second screen") << QRect(1200, 0, 602, 350) << frame << small << two
                                                 << QRect(1282, 54, 602, 350);
    QTest::newRow("mostly on the first screen") << QRect(900, 500, 602, 350) << frame << small << two
                                                << QRect(1280 - 2 - 602, 500, 602, 350);
    // The window touches neither screen. It is 600 below the first, but 578 to the left of the
    // second and 420 below it, and the first counts as nearer.
    QTest::newRow("below the first screen, nearest to it") << QRect(100, 1500, 602, 350) << frame << small
                                                           << two << QRect(100, 900 - 2 - 350, 602, 350);
    QTest::newRow("below both, nearer the second") << QRect(2000, 1500, 602, 350) << frame << small << two
                                                   << QRect(2000, 1080 - 2 - 350, 602, 350);
    QTest::newRow("too large: shrunk") << QRect(50, 50, 2000, 1200) << frame << small << one
                                       << QRect(2, 24, 1276, 874);
    // Each direction is handled by itself: the width of 602 still fits and moves to 640 - 2 - 602
    // = 36, while the height is cut to 450 - 26 = 424.
    QTest::newRow("scaled by 2: 640 by 450") << QRect(100, 100, 602, 500) << frame << small
                                             << QList<QRect>{QRect(0, 0, 640, 450)} << QRect(36, 24, 602, 424);
    // The minimum wins over the screen, and the window even grows from 602 x 350 to 700 x 400. It
    // is set against the top left corner, so that its title bar stays in view.
    QTest::newRow("minimum larger than the screen") << QRect(300, 300, 602, 350) << frame << QSize(700, 400)
                                                    << QList<QRect>{QRect(0, 0, 640, 380)}
                                                    << QRect(2, 24, 700, 400);
    QTest::newRow("no frame yet") << QRect(5000, 4000, 602, 350) << none << small << one
                                  << QRect(1280 - 602, 900 - 350, 602, 350);
    // With no screen to fit to, the rectangle comes back unchanged.
    QTest::newRow("no screen") << QRect(5000, 4000, 602, 350) << frame << small << QList<QRect>()
                               << QRect(5000, 4000, 602, 350);
}

void TestSettingsStore::fitOnScreens()
{
    QFETCH(QRect, client);
    QFETCH(QMargins, frame);
    QFETCH(QSize, minimum);
    QFETCH(QList<QRect>, areas);
    QFETCH(QRect, expected);
    const QRect placed = FitOnScreens(client, frame, minimum, areas);
    QCOMPARE(placed, expected);
    // Wholly on one screen, unless even the least size cannot be.
    const QRect outer = placed.marginsAdded(frame);
    // any_of gives false for an empty list, which matches the row without a screen.
    const bool fits = std::any_of(areas.cbegin(), areas.cend(), [&](const QRect &area) {
        return area.contains(outer);
    });
    // The 640 singles out the row whose minimum of 700 cannot fit. A new row with a minimum width
    // of 640 or more is expected not to fit either.
    QCOMPARE(fits, !areas.isEmpty() && minimum.width() < 640);
}

// Provides main() with the application object that the widget tests need. The moc output is
// included after the class because the class is declared in a source file and not in a header.
QTEST_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
