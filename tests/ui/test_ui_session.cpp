// The window's end with its session: a stop signal to the real program while
// it converts a large book or asks a question, and the desktop session's
// order to quit. Nothing may be left behind: no tool still running, nothing
// in the workspace but the slots' lock files, and the settings saved.
#include "BookWriter.h"
#include "Options.h"
#include "Paths.h"
#include "PipelineRun.h"
#include "PrivateHome.h"
#include "SavedQueue.h"
#include "TestFiles.h"
#include "UiFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace UiTest;

namespace {

constexpr int StateTimeoutMs = 120000;
const QString ChildName = QStringLiteral("ui_session_child");

QSettings StoreOf(const QString &application)
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenbrook"),
                     application);
}

// The renderer is the long part of a large book's conversion.
bool RendererRunning()
{
    const QStringList tools = ProcessesNaming(WorkspaceFolder());
    return std::any_of(tools.cbegin(), tools.cend(),
                       [](const QString &tool) { return tool.contains(QLatin1String("core/wkhtmltopdf")); });
}

// The workspace holds nothing but lock files and no process names it.
bool NothingLeft()
{
    return WorkspaceLeftovers().isEmpty() && ProcessesNaming(WorkspaceFolder()).isEmpty();
}

QString Leftovers()
{
    return (WorkspaceLeftovers() + ProcessesNaming(WorkspaceFolder())).join(QStringLiteral(" | "));
}

} // namespace

class TestUiSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signalEndsProgram_data();
    void signalEndsProgram();
    void sessionQuitEndsRun();
    void sessionQuitWhileIdle();
    void scaledScreenKeepsPlace();

private:
    QTemporaryDir m_dir;
    QString m_book;
    QString m_out;
};

void TestUiSession::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(m_dir.isValid());
    Install();
    // Thousands of pages keep the renderer busy for seconds.
    m_book = m_dir.filePath(QStringLiteral("long.mobi"));
    QVERIFY(WriteBookFile(m_book, LongBook(3000)));
}

void TestUiSession::init()
{
    Reset();
    StoreOf(ChildName).clear();
    QFile::remove(SavedQueuePath(ChildName));
    m_out = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + u'-'
                           + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    QVERIFY(QDir().mkpath(m_out));
}

void TestUiSession::cleanup()
{
    SetTraceAction(nullptr);
    SetMessageAction(nullptr);
    QTRY_VERIFY2_WITH_TIMEOUT(NothingLeft(), qPrintable(Leftovers()), StateTimeoutMs);
}

void TestUiSession::signalEndsProgram_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("scene");
    QTest::addColumn<bool>("pdfExists");
    // The message the window has up when the signal comes; empty for none.
    QTest::addColumn<QString>("openQuestion");

    const QString none;
    QTest::newRow("SIGTERM while converting") << SIGTERM << "converting" << false << none;
    QTest::newRow("SIGINT while converting") << SIGINT << "converting" << false << none;
    QTest::newRow("SIGHUP while converting") << SIGHUP << "converting" << false << none;
    QTest::newRow("SIGTERM in the stop question")
        << SIGTERM << "stop" << false << "Are you sure that you want to stop?";
    QTest::newRow("SIGTERM in the overwrite question")
        << SIGTERM << "converting" << true << "already exists.|Do you want to replace it?";
    QTest::newRow("SIGTERM while idle") << SIGTERM << "idle" << false << none;
}

// The program is killed as a desktop or a shell kills it. It stops the run
// as Stop does, answers its open question, saves what the user changed since
// it started (the output folder), and then dies by the same signal.
void TestUiSession::signalEndsProgram()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, scene);
    QFETCH(bool, pdfExists);
    QFETCH(QString, openQuestion);
    const QString pdf = m_out + QStringLiteral("/long.pdf");
    if (pdfExists)
        QVERIFY(WriteAll(pdf, "an earlier PDF"));

    QProcess child;
    child.setProgram(QCoreApplication::applicationDirPath() + u'/' + ChildName);
    child.setArguments({m_out, m_book, scene});
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start();
    QVERIFY(child.waitForStarted());
    QByteArray shown;
    const auto readShown = [&] {
        shown += child.readAllStandardOutput();
        return QString::fromLocal8Bit(shown);
    };
    QTRY_VERIFY_WITH_TIMEOUT(readShown().contains(QLatin1String("started: ") + scene), StateTimeoutMs);
    if (!openQuestion.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(readShown().contains(openQuestion), StateTimeoutMs);
    if (!pdfExists && scene != QLatin1String("idle"))
        QTRY_VERIFY_WITH_TIMEOUT(RendererRunning(), StateTimeoutMs);
    const QString before = readShown();
    QCOMPARE(child.state(), QProcess::Running);

    const pid_t pid = pid_t(child.processId());
    QVERIFY(pid > 0);
    QElapsedTimer sinceKill;
    sinceKill.start();
    QVERIFY(kill(pid, signalNumber) == 0);
    QVERIFY(child.waitForFinished(StateTimeoutMs));
    QTRY_VERIFY2_WITH_TIMEOUT(NothingLeft(), qPrintable(Leftovers()), StateTimeoutMs);
    qInfo("Ended and cleaned up %lld ms after the signal", qint64(sinceKill.elapsed()));

    // Died by the signal, as a shell sees it (QProcess gives its number).
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), signalNumber);
    // No message came up after the signal: nothing waits for a user.
    QCOMPARE(readShown(), before);
    QCOMPARE(StoreOf(ChildName).value(QStringLiteral("OutputPath")).toString(), m_out);
    QVERIFY(StoreOf(ChildName).contains(QStringLiteral("Maximized")));
    // The queue is saved too, with the book stopped by the signal.
    if (scene != QLatin1String("idle")) {
        const QJsonArray books =
            QJsonDocument::fromJson(ReadAll(SavedQueuePath(ChildName))).object().value(QStringLiteral("books")).toArray();
        QCOMPARE(books.size(), 1);
        QCOMPARE(books.first().toObject().value(QStringLiteral("book")).toString(), m_book);
        QCOMPARE(books.first().toObject().value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    }
    QCOMPARE(FolderEntries(m_out), pdfExists ? QStringList{QStringLiteral("long.pdf")} : QStringList());
    if (pdfExists)
        QCOMPARE(ReadAll(pdf), QByteArray("an earlier PDF"));
}

// With every length doubled (QT_SCALE_FACTOR=2 on a 1280 by 900 screen,
// 640 by 450 in Qt's units), a window stored off the screen and larger than
// it opens whole on it, and three more starts keep it there.
void TestUiSession::scaledScreenKeepsPlace()
{
    const QString screens = m_dir.filePath(QStringLiteral("screens.json"));
    QVERIFY(WriteAll(screens, R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1280,
                                  "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"));
    {
        QSettings store = StoreOf(ChildName);
        store.setValue(QStringLiteral("Left"), 5000);
        store.setValue(QStringLiteral("Top"), 4000);
        store.setValue(QStringLiteral("Right"), 5700);
        store.setValue(QStringLiteral("Bottom"), 4450);
    }
    QList<QRect> places;
    for (int start = 0; start < 4; ++start) {
        QProcess child;
        child.setProgram(QCoreApplication::applicationDirPath() + u'/' + ChildName);
        child.setArguments({m_out, m_book, QStringLiteral("idle")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screens);
        child.setProcessEnvironment(env);
        child.start();
        QVERIFY(child.waitForStarted());
        QByteArray shown;
        QTRY_VERIFY2_WITH_TIMEOUT((shown += child.readAllStandardOutput()).contains("started: idle"),
                                  child.readAllStandardError().constData(), StateTimeoutMs);
        QVERIFY(kill(pid_t(child.processId()), SIGTERM) == 0);
        QVERIFY(child.waitForFinished(StateTimeoutMs));
        const QSettings store = StoreOf(ChildName);
        const int left = store.value(QStringLiteral("Left")).toInt();
        const int top = store.value(QStringLiteral("Top")).toInt();
        places << QRect(QPoint(left, top), QPoint(store.value(QStringLiteral("Right")).toInt() - 1,
                                                  store.value(QStringLiteral("Bottom")).toInt() - 1));
    }
    const QRect screen(0, 0, 640, 450);
    QVERIFY2(screen.contains(places.first()),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(places.first().x()).arg(places.first().y())
                            .arg(places.first().width()).arg(places.first().height())));
    QVERIFY(places.first().width() < 700 && places.first().height() < 450);
    for (const QRect &place : places)
        QCOMPARE(place, places.first());
}

// The session manager's order to quit reaches the application as a Quit
// event. The window stops the run without asking, saves and closes; the
// refusal to close during a run does not hold the session's end up.
void TestUiSession::sessionQuitEndsRun()
{
    CTessalyDlg dlg;
    dlg.show();
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(m_out);
    SetChosenFiles({m_book});
    Control<QPushButton>(&dlg, CTessalyDlg::IdAdd)->click();
    Control<QPushButton>(&dlg, CTessalyDlg::IdConvert)->click();
    QTRY_VERIFY_WITH_TIMEOUT(RendererRunning(), StateTimeoutMs);

    QEvent quit(QEvent::Quit);
    QVERIFY(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit));
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), StateTimeoutMs);
    QVERIFY(!dlg.Engine().IsWorkerActive());
    QVERIFY(NothingLeft());
    QCOMPARE(Cell(&dlg, 0, CTessalyDlg::ColStatus), QStringLiteral("Stopped"));
    QCOMPARE(dlg.Engine().GetState(), EngineState::Stopped);
    QCOMPARE(dlg.EndSignal(), 0);
    QCOMPARE(MessageTexts(), QStringList());
    QVERIFY(RunTrace().join(QString()).contains(QLatin1String("Convert stopped...\n")));
    QCOMPARE(StoreOf(SettingsApplicationName()).value(QStringLiteral("OutputPath")).toString(), m_out);
    QVERIFY(FolderEntries(m_out).isEmpty());
}

void TestUiSession::sessionQuitWhileIdle()
{
    CTessalyDlg dlg;
    dlg.show();
    Control<QLineEdit>(&dlg, CTessalyDlg::IdOutputFolder)->setText(m_out);
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    QTRY_VERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(g_pOptions == nullptr);
    QCOMPARE(StoreOf(SettingsApplicationName()).value(QStringLiteral("OutputPath")).toString(), m_out);
    QVERIFY(Messages().isEmpty());
}

QTEST_MAIN(TestUiSession)
#include "test_ui_session.moc"
