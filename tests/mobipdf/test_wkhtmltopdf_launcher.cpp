/*
 * Tests the launcher that stands in front of wkhtmltopdf, first through the functions that build
 * its arguments and then as a program. Execute() runs each child process and collects its status
 * and output. Two launchers, whose paths are compiled in as macros, show how arguments and status
 * pass through and what happens without a renderer. The last test runs the launcher from the core
 * folder on a real page and reads the PDF back with pdfinfo and pdfimages.
 */
#include "TestFiles.h"
#include "PrivateHome.h"
#include "RendererArgs.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>

namespace {

struct Run
{
    // Stays at -1, with both outputs empty, when the process did not start, ran out of time or
    // crashed.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run Execute(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run run;
    // On a timeout the return destroys the QProcess, which kills a child that is still running.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Run as a desktop session with a display that does not answer would see it.
QProcessEnvironment HeadlessEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed so that a value from the calling shell cannot help: the launcher itself has to
    // choose the offscreen platform.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
    return env;
}

QString LauncherPath()
{
    // Needs the application object, which QTEST_MAIN creates before the tests run.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/core/wkhtmltopdf");
}

// Images of a PDF as "width x height", from pdfimages -list.
QStringList PdfImageSizes(const QString &pdf)
{
    const Run run = Execute(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf},
                            QProcessEnvironment::systemEnvironment());
    QStringList sizes;
    const QList<QByteArray> lines = run.out.split('\n');
    // The first two lines are the column titles and a rule. Then come page, number, type, width
    // and height, so a line starting "1 0 image 37 23" gives "37x23". The size check passes over
    // the empty last line.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList fields =
            QString::fromUtf8(lines[i]).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() > 4)
            sizes << fields[3] + QStringLiteral("x") + fields[4];
    }
    return sizes;
}

bool PdfPageSize(const QString &pdf, double &width, double &height)
{
    const Run run = Execute(QStringLiteral("pdfinfo"), {pdf}, QProcessEnvironment::systemEnvironment());
    const QRegularExpression re(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"));
    const QRegularExpressionMatch match = re.match(QString::fromUtf8(run.out));
    // Width and height are written only on success; on failure the caller's values stay as they
    // were.
    if (run.exitCode != 0 || !match.hasMatch())
        return false;
    width = match.captured(1).toDouble();
    height = match.captured(2).toDouble();
    return true;
}

} // namespace

class TestWkhtmltopdfLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pageFolder_data();
    void pageFolder();
    void fixedOptionsBeforeGivenArguments();
    void passesArgumentsAndStatusThrough();
    void missingRenderer();
    void rendersPageWithItsOwnPicturesOnly_data();
    void rendersPageWithItsOwnPicturesOnly();
};

void TestWkhtmltopdfLauncher::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

void TestWkhtmltopdfLauncher::pageFolder_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("folder");
    QTest::newRow("absolute") << "/home/u/.local/share/Tessaly/html/new_t.html"
                              << "/home/u/.local/share/Tessaly/html";
    QTest::newRow("relative") << "html/new_t.html" << "html";
    // Cutting at the last slash would leave nothing for this row and the next, so a bare name
    // gives the current folder and a page at the root gives "/".
    QTest::newRow("bare name") << "new_t.html" << ".";
    QTest::newRow("at the root") << "/new_t.html" << "/";
    QTest::newRow("blanks and quotes") << "/a b/'q\"/p.html" << "/a b/'q\"";
}

void TestWkhtmltopdfLauncher::pageFolder()
{
    QFETCH(QString, page);
    QFETCH(QString, folder);
    QCOMPARE(QString::fromStdString(PageFolder(page.toStdString())), folder);
}

void TestWkhtmltopdfLauncher::fixedOptionsBeforeGivenArguments()
{
    const std::vector<std::string> args =
        RendererArguments({"--page-width", "210", "--page-height", "297", "/w/html/new_t.html", "/w/t.pdf"});
    // The fixed options come first. The folder after --allow is that of the page, the argument
    // before last: /w/html/new_t.html gives /w/html.
    const std::vector<std::string> expected = {
        "--quiet", "--disable-javascript", "--encoding", "utf-8", "--disable-local-file-access",
        "--allow", "/w/html", "--page-width", "210", "--page-height", "297", "/w/html/new_t.html", "/w/t.pdf"};
    QVERIFY(args == expected);

    const std::vector<std::string> bare = RendererArguments({"--version"});
    // A lone argument such as --version names no page, so there is no folder to allow, but it is
    // still passed on as the last one.
    QVERIFY(std::find(bare.begin(), bare.end(), "--allow") == bare.end());
    QCOMPARE(bare.back(), std::string("--version"));
}

void TestWkhtmltopdfLauncher::passesArgumentsAndStatusThrough()
{
    const QStringList given = {"--page-width", "105", "--page-height", "148", "/p q/$x/new_a.html",
                               "/out/'a'.pdf"};

    const Run run = Execute(QStringLiteral(TESSALY_ECHO_LAUNCHER), given, HeadlessEnvironment());

    // The status of the program behind the launcher has to come back unchanged.
    QCOMPARE(run.exitCode, 7);
    const QStringList expected = QStringList{"QT_QPA_PLATFORM=offscreen", "--quiet", "--disable-javascript",
                                             "--encoding", "utf-8", "--disable-local-file-access",
                                             "--allow", "/p q/$x"}
                                 + given;
    // One argument to a line, so a path with a blank that got split in two, such as "/p q/$x",
    // would show up as an extra line.
    QCOMPARE(QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

void TestWkhtmltopdfLauncher::missingRenderer()
{
    const Run run = Execute(QStringLiteral(TESSALY_MISSING_LAUNCHER), {"a.html", "a.pdf"}, HeadlessEnvironment());

    // 127 is the status a shell gives for a command it cannot find.
    QCOMPARE(run.exitCode, 127);
    QVERIFY(run.out.isEmpty());
    QVERIFY(!run.err.isEmpty());
    // One line break, and that at the end, makes the message exactly one complete line.
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.endsWith('\n'));
}

void TestWkhtmltopdfLauncher::rendersPageWithItsOwnPicturesOnly_data()
{
    QTest::addColumn<QString>("pageFolder");
    QTest::newRow("plain folder") << "html";
    // The literal is split because a hex escape takes in every hex digit that follows, and the c
    // of "cher" is one.
    QTest::newRow("blanks and beyond ASCII") << QString::fromUtf8("b\xc3\xbc" "cher 'x' $y");
}

void TestWkhtmltopdfLauncher::rendersPageWithItsOwnPicturesOnly()
{
    QFETCH(QString, pageFolder);
    QVERIFY(QFileInfo::exists(LauncherPath()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pages = dir.filePath(pageFolder);
    QVERIFY(QDir().mkpath(pages));
    // This folder's name begins with the name of the page folder, so a check that merely compared
    // the start of the path would let its picture in.
    QVERIFY(QDir().mkpath(dir.filePath(pageFolder + QStringLiteral("-more"))));

    // Each picture has a size of its own, by which it is recognised in the PDF; the colours play
    // no part.
    QImage inside(37, 23, QImage::Format_RGB32);
    inside.fill(Qt::darkGreen);
    QVERIFY(inside.save(pages + QStringLiteral("/__pic.jpg"), "JPEG"));
    QImage outside(41, 19, QImage::Format_RGB32);
    outside.fill(Qt::darkRed);
    QVERIFY(outside.save(dir.filePath(QStringLiteral("secret.jpg")), "JPEG"));
    QImage sibling(29, 31, QImage::Format_RGB32);
    sibling.fill(Qt::darkBlue);
    QVERIFY(sibling.save(dir.filePath(pageFolder + QStringLiteral("-more/s.jpg")), "JPEG"));

    // Of the four pictures only the first lies in the page folder. The others try a relative path
    // upwards, an absolute file URL and the neighbour with the similar name, percent-encoded since
    // it may hold blanks and quotes.
    const QByteArray html = "<html><body><p>Norlit</p>"
                            "<img src=\"__pic.jpg\">"
                            "<img src=\"../secret.jpg\">"
                            "<img src=\"" + QUrl::fromLocalFile(dir.filePath("secret.jpg")).toEncoded() + "\">"
                            "<img src=\"../" + QUrl::toPercentEncoding(pageFolder) + "-more/s.jpg\">"
                            "</body></html>\n";
    QVERIFY(WriteAll(pages + QStringLiteral("/new_t.html"), html));
    const QString pdf = dir.filePath(QStringLiteral("t.pdf"));

    const Run run = Execute(LauncherPath(),
                            {"--page-width", "105", "--page-height", "148", pages + "/new_t.html", pdf},
                            HeadlessEnvironment());
    // Any status is accepted if the process ended normally, as the refused pictures may make the
    // renderer report an error although it writes the PDF.
    QVERIFY2(run.exitCode >= 0, run.err.constData());

    double width = 0;
    double height = 0;
    QVERIFY2(PdfPageSize(pdf, width, height), run.err.constData());
    // 105 x 148 mm in points: 105 * 72 / 25.4 = 297.64 and 148 * 72 / 25.4 = 419.53.
    QVERIFY2(qAbs(width - 297.64) <= 1.0, QByteArray::number(width).constData());
    QVERIFY2(qAbs(height - 419.53) <= 1.0, QByteArray::number(height).constData());

    const QStringList sizes = PdfImageSizes(pdf);
    // The page's own picture has to be there, which shows that the other two are missing because
    // they were refused and not because no picture loads.
    QVERIFY2(sizes.contains("37x23"), qPrintable(sizes.join(' ')));
    QVERIFY2(!sizes.contains("41x19"), qPrintable(sizes.join(' ')));
    QVERIFY2(!sizes.contains("29x31"), qPrintable(sizes.join(' ')));
}

QTEST_MAIN(TestWkhtmltopdfLauncher)
#include "test_wkhtmltopdf_launcher.moc"
