// The renderer's command line: the page size it must be given, and the
// optional body text size and page furniture, read into the request and
// refused with one line and status 2 when wrong.
#include "PrivateHome.h"
#include "RenderArguments.h"
#include "RendererRun.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds the form ParseRenderArguments takes: the arguments alone, without a program name in
// front. RunRenderer gets the same QStringList, so the parser and the process are tested on equal
// input.
std::vector<std::string> Arguments(const QStringList &list)
{
    std::vector<std::string> args;
    for (const QString &arg : list)
        args.push_back(arg.toStdString());
    return args;
}

} // namespace

// The parser is tested twice over: accepted() and refused() call it directly and compare the
// request or the error, while refused() and flagsTakenByTheRenderer() also start the real program,
// to show that it acts on the result.
class TestRenderArguments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void flagsTakenByTheRenderer_data();
    void flagsTakenByTheRenderer();
};

// A failure here makes QtTest skip all the tests. Even the rows that only parse depend on the
// renderer having been built.
void TestRenderArguments::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY2(QFileInfo::exists(RendererPath()), "core/wkhtmltopdf is not built");
}

// Each row lists the arguments and the request they must produce. Options may come in any order
// before the two names; a text size that is not given is 0.0, and page furniture is on unless
// --no-page-numbers turns it off.
void TestRenderArguments::accepted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("textSize");
    QTest::addColumn<bool>("pageFurniture");
    QTest::newRow("the page size alone")
        << QStringList{"--page-width", "210", "--page-height", "297", "p.html", "o.pdf"}
        << 210 << 297 << 0.0 << true;
    QTest::newRow("height first")
        << QStringList{"--page-height", "148", "--page-width", "105", "p.html", "o.pdf"}
        << 105 << 148 << 0.0 << true;
    QTest::newRow("text size")
        << QStringList{"--page-width", "210", "--page-height", "297", "--text-size", "14", "p.html", "o.pdf"}
        << 210 << 297 << 14.0 << true;
    QTest::newRow("text size with a fraction first")
        << QStringList{"--text-size", "10.5", "--page-width", "148", "--page-height", "210", "p.html", "o.pdf"}
        << 148 << 210 << 10.5 << true;
    QTest::newRow("text size at the bounds: 6")
        << QStringList{"--page-width", "210", "--page-height", "297", "--text-size", "6", "p.html", "o.pdf"}
        << 210 << 297 << 6.0 << true;
    QTest::newRow("text size at the bounds: 72")
        << QStringList{"--page-width", "210", "--page-height", "297", "--text-size", "72", "p.html", "o.pdf"}
        << 210 << 297 << 72.0 << true;
    // An explicit 0 is let through although it lies below the lower bound of 6, and gives the same
    // request as leaving the option out.
    QTest::newRow("text size 0 is automatic")
        << QStringList{"--page-width", "210", "--page-height", "297", "--text-size", "0", "p.html", "o.pdf"}
        << 210 << 297 << 0.0 << true;
    QTest::newRow("no page numbers")
        << QStringList{"--page-width", "210", "--page-height", "297", "--no-page-numbers", "p.html", "o.pdf"}
        << 210 << 297 << 0.0 << false;
    QTest::newRow("both, between the sizes")
        << QStringList{"--page-width", "210", "--no-page-numbers", "--text-size", "16", "--page-height", "297",
                       "p.html", "o.pdf"}
        << 210 << 297 << 16.0 << false;
}

void TestRenderArguments::accepted()
{
    QFETCH(QStringList, arguments);
    const ParsedArguments parsed = ParseRenderArguments(Arguments(arguments));
    // Comes before the comparisons so that a refused row reports the parser's own message and not
    // a mismatch in some field.
    QVERIFY2(parsed.ok, parsed.error.c_str());
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, textSize);
    QFETCH(bool, pageFurniture);
    QCOMPARE(parsed.request.widthMm, width);
    QCOMPARE(parsed.request.heightMm, height);
    QCOMPARE(parsed.request.textSize, textSize);
    QCOMPARE(parsed.request.pageFurniture, pageFurniture);
    // Every row uses the same two names, which shows that options in front of them, however
    // ordered, do not shift which argument is the page and which the output.
    QCOMPARE(parsed.request.page, std::string("p.html"));
    QCOMPARE(parsed.request.output, std::string("o.pdf"));
}

void TestRenderArguments::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // Two kinds of message are expected: the usage line when the shape of the command is wrong
    // (something missing, repeated, unknown or out of place), and a specific one when an option is
    // in place but its value is not acceptable.
    const QString usage = QStringLiteral("usage: wkhtmltopdf --page-width MM --page-height MM "
                                         "[--text-size PT] [--no-page-numbers] PAGE OUT");
    const QString size = QStringLiteral("the text size must be a number of points from 6 to 72, or 0");
    // A valid page size that the rows extend, so that each has only the one fault it is named for.
    const QStringList page = {"--page-width", "210", "--page-height", "297"};
    QTest::newRow("nothing") << QStringList{} << usage;
    QTest::newRow("no height") << QStringList{"--page-width", "210", "p.html", "o.pdf"} << usage;
    QTest::newRow("no output") << page + QStringList{"p.html"} << usage;
    QTest::newRow("a third name") << page + QStringList{"p.html", "o.pdf", "x"} << usage;
    // The names end the options: a flag after them is refused even though the same flag is valid
    // in front.
    QTest::newRow("option after the names") << page + QStringList{"p.html", "o.pdf", "--no-page-numbers"} << usage;
    QTest::newRow("width zero")
        << QStringList{"--page-width", "0", "--page-height", "297", "p.html", "o.pdf"}
        << QStringLiteral("the page width must be a whole number of millimetres from 10 to 5000");
    QTest::newRow("height too large")
        << QStringList{"--page-width", "210", "--page-height", "5001", "p.html", "o.pdf"}
        << QStringLiteral("the page height must be a whole number of millimetres from 10 to 5000");
    QTest::newRow("width twice") << QStringList{"--page-width", "210", "--page-width", "297", "p.html", "o.pdf"}
                                 << usage;
    QTest::newRow("unknown option") << page + QStringList{"--zoom", "2", "p.html", "o.pdf"} << usage;
    // Just under the lower bound, which also shows that the fraction is not rounded up to 6 before
    // the range is checked.
    QTest::newRow("text size below 6") << page + QStringList{"--text-size", "5.9", "p.html", "o.pdf"} << size;
    QTest::newRow("text size above 72") << page + QStringList{"--text-size", "73", "p.html", "o.pdf"} << size;
    QTest::newRow("text size negative") << page + QStringList{"--text-size", "-12", "p.html", "o.pdf"} << size;
    QTest::newRow("text size with a unit") << page + QStringList{"--text-size", "12pt", "p.html", "o.pdf"} << size;
    QTest::newRow("text size with two points") << page + QStringList{"--text-size", "1.2.3", "p.html", "o.pdf"}
                                               << size;
    QTest::newRow("text size ending in a point") << page + QStringList{"--text-size", "12.", "p.html", "o.pdf"}
                                                 << size;
    QTest::newRow("text size empty") << page + QStringList{"--text-size", "", "p.html", "o.pdf"} << size;
    // With nothing after the option there is no value to judge, so the usage line is given; the
    // empty string in the row above is a value, and gets the message about text size.
    QTest::newRow("text size without a value") << page + QStringList{"--text-size"} << usage;
    QTest::newRow("text size twice")
        << page + QStringList{"--text-size", "12", "--text-size", "14", "p.html", "o.pdf"} << usage;
    QTest::newRow("no page numbers twice")
        << page + QStringList{"--no-page-numbers", "--no-page-numbers", "p.html", "o.pdf"} << usage;
}

// Each refusal is one line on standard error with status 2, and no PDF.
void TestRenderArguments::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    // The parser alone first, so that a wrong message is reported apart from any trouble in
    // starting the program.
    const ParsedArguments parsed = ParseRenderArguments(Arguments(arguments));
    QVERIFY(!parsed.ok);
    QCOMPARE(QString::fromStdString(parsed.error), error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString before = QDir::currentPath();
    // The rows name p.html and o.pdf without a directory, so the renderer is run from an empty
    // one, where any file it wrote would be found by the last check.
    QDir::setCurrent(dir.path());
    const RendererRun run = RunRenderer(arguments);
    // Restored before the first check on the run: a failing QVERIFY or QCOMPARE returns at once,
    // and the test process would otherwise be left in a directory that is about to be deleted.
    QDir::setCurrent(before);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.oneErrorLine(), run.err.constData());
    // The program must print exactly the parser's message and a newline, with nothing on standard
    // output.
    QCOMPARE(run.err, error.toUtf8() + '\n');
    QVERIFY(run.out.isEmpty());
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TestRenderArguments::flagsTakenByTheRenderer_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::newRow("text size") << QStringList{"--text-size", "16"};
    QTest::newRow("no page numbers") << QStringList{"--no-page-numbers"};
    QTest::newRow("both") << QStringList{"--no-page-numbers", "--text-size", "10"};
}

// The renderer itself makes a PDF with the optional flags.
void TestRenderArguments::flagsTakenByTheRenderer()
{
    QFETCH(QStringList, flags);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString page = dir.filePath(QStringLiteral("page.html"));
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    QVERIFY(WriteAll(page, HtmlPage("<h1>Chapter</h1><p>Some words of a short book.</p>")));
    // The flags go between the page size and the names, since options are not accepted after the
    // names.
    const RendererRun run = RunRenderer(QStringList{"--page-width", "148", "--page-height", "210"} + flags
                                        + QStringList{page, pdf});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // A successful run reports on standard output with a line that starts with "pages "; only its
    // beginning and final newline are checked, as the count depends on the layout.
    QVERIFY2(run.out.startsWith("pages ") && run.out.endsWith('\n'), run.out.constData());
    // QFileInfo gives a size of 0 for a file that does not exist, so this catches a missing PDF as
    // well as an empty one.
    QVERIFY(QFileInfo(pdf).size() > 0);
}

QTEST_MAIN(TestRenderArguments)
#include "test_render_arguments.moc"
