// What core/wkhtmltopdf reads and embeds: fonts only through the page's
// folder, whatever a style sheet names; the book's own fonts, used and cut
// down, or passed over quietly when they cannot be used; each picture once
// however often it is drawn; the table of contents only first in the head.
#include "BookFonts.h"
#include "BookWriter.h"
#include "PdfInspection.h"
#include "PrivateHome.h"
#include "RendererRun.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reports every file opened or read in one folder while it lives.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            watch_ = inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool isValid() const { return fd_ >= 0 && watch_ >= 0; }

    // What was opened or read since the last call; "." for the folder itself.
    QStringList events()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                seen << (event->len ? QString::fromUtf8(event->name) : QStringLiteral("."));
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

RendererRun RenderIn(const QString &workingFolder, const QString &page, const QString &pdf)
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.start(RendererPath(), {QStringLiteral("--page-width"), QStringLiteral("148"), QStringLiteral("--page-height"),
                                   QStringLiteral("210"), page, pdf});
    RendererRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

struct TerminalRun {
    bool started = false;
    bool stopped = false;  // stopped by reading its terminal
    int exitCode = -1;
};

// Runs the renderer in a session whose controlling terminal is a
// pseudo-terminal, in a process group of the background, as a tool started
// from a shell's job: reading the terminal stops it at once.
TerminalRun RunInBackgroundOfTerminal(const QStringList &arguments)
{
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return run;
    const char *name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    if (!name) {
        close(master);
        return run;
    }
    const QByteArray terminal(name);
    const QByteArray program = QFile::encodeName(RendererPath());
    QList<QByteArray> storage{program};
    for (const QString &argument : arguments)
        storage << QFile::encodeName(argument);
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t leader = fork();
    if (leader == 0) {
        // Only what is safe between fork and exec from here on.
        setsid();
        const int controlling = open(terminal.constData(), O_RDWR);
        if (controlling < 0)
            _exit(120);
        const pid_t tool = fork();
        if (tool == 0) {
            setpgid(0, 0);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        setpgid(tool, tool);
        int status = 0;
        if (waitpid(tool, &status, WUNTRACED) < 0)
            _exit(121);
        if (WIFSTOPPED(status)) {
            kill(tool, SIGKILL);
            waitpid(tool, &status, 0);
            _exit(122);
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 123);
    }
    int status = 0;
    if (leader > 0 && waitpid(leader, &status, 0) == leader && WIFEXITED(status)) {
        run.started = WEXITSTATUS(status) < 120 || WEXITSTATUS(status) == 122;
        run.stopped = WEXITSTATUS(status) == 122;
        run.exitCode = WEXITSTATUS(status);
    }
    close(master);
    return run;
}

// A page whose text asks for a font of the book's.
QByteArray FontPage(const QByteArray &source, const QByteArray &text = "Fonts only from the folder.")
{
    return HtmlPage("<p>" + text + "</p>",
                    "<style>@font-face { font-family: Book; src: " + source + "; }\np { font-family: Book }</style>");
}

QStringList FontNames(const PdfInspection &pdf)
{
    QStringList names;
    for (const PdfFont &font : pdf.fonts())
        names << font.name;
    return names;
}

QByteArray Words(int count, int first = 0)
{
    QByteArray text;
    for (int i = first; i < first + count; ++i)
        text += "word" + QByteArray::number(i) + ' ';
    return text;
}

const QByteArray kBreak = "<div style=\"page-break-before: always\"></div>";

} // namespace

class TestRendererResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fontsOnlyFromThePageFolder_data();
    void fontsOnlyFromThePageFolder();
    void terminalNeverRead();
    void bookFontsUsedAndCut_data();
    void bookFontsUsedAndCut();
    void unusableFontsFallBackQuietly_data();
    void unusableFontsFallBackQuietly();
    void repeatedPictureStoredOnce();
    void tableOfContentsOnlyFirstInTheHead_data();
    void tableOfContentsOnlyFirstInTheHead();

private:
    QString pageFolder() const { return dir->filePath(QStringLiteral("page")); }
    QString outside() const { return dir->filePath(QStringLiteral("outside")); }
    QString pdfPath() const { return dir->filePath(QStringLiteral("out.pdf")); }
    QString writePage(const QByteArray &html);

    std::unique_ptr<QTemporaryDir> dir;
};

void TestRendererResources::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY2(QFileInfo::exists(RendererPath()), "core/wkhtmltopdf is not built");
    QVERIFY2(!TrueTypeFont().isEmpty(), "DejaVu Sans is not installed (scripts/setup installs it)");
    QVERIFY2(!OpenTypeCffFont().isEmpty(), "FreeSerif is not installed (scripts/setup installs it)");
}

void TestRendererResources::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(pageFolder()));
    QVERIFY(QDir().mkpath(outside()));
}

QString TestRendererResources::writePage(const QByteArray &html)
{
    const QString path = pageFolder() + QStringLiteral("/page.html");
    return WriteAll(path, html) ? path : QString();
}

void TestRendererResources::fontsOnlyFromThePageFolder_data()
{
    QTest::addColumn<QByteArray>("source");
    // OUTSIDE stands for the absolute path of a folder beside the page's
    // folder, which is also the working folder.
    QTest::newRow("absolute url") << QByteArray("url(\"OUTSIDE/secret.ttf\")");
    QTest::newRow("absolute path as a string") << QByteArray("\"OUTSIDE/secret.ttf\"");
    QTest::newRow("relative to the working folder") << QByteArray("url(secret.ttf)");
    QTest::newRow("climbing out of the folder") << QByteArray("url(\"../outside/secret.ttf\")");
    QTest::newRow("escaped slashes") << QByteArray("\"\\2f OUTSIDE-ESCAPED\\2fsecret.ttf\"");
    QTest::newRow("encoded slashes") << QByteArray("url(\"..%2Foutside%2Fsecret.ttf\")");
    QTest::newRow("a link in the folder") << QByteArray("url(link.ttf)");
    QTest::newRow("none") << QByteArray("none");
    QTest::newRow("local name") << QByteArray("local(secret.ttf)");
    QTest::newRow("endless device") << QByteArray("url(\"/dev/zero\")");
    QTest::newRow("FIFO in the folder") << QByteArray("url(pipe.ttf)");
}

// A font named in any way outside the page's folder is never opened, not
// even when the folder lacks the name: MuPDF by itself would read it by
// path, from the working folder or from anywhere.
void TestRendererResources::fontsOnlyFromThePageFolder()
{
    QFETCH(QByteArray, source);
    QByteArray escaped;
    for (const QByteArray &part : outside().toUtf8().split('/'))
        escaped += part.isEmpty() ? QByteArray() : "\\2f " + part;
    source.replace("OUTSIDE-ESCAPED", escaped.mid(4)).replace("OUTSIDE", outside().toUtf8());
    for (const char *name : {"secret.ttf", "none", "local"})
        QVERIFY(WriteAll(outside() + u'/' + QLatin1String(name), TrueTypeFont()));
    QVERIFY(QFile::link(outside() + QStringLiteral("/secret.ttf"), pageFolder() + QStringLiteral("/link.ttf")));
    QCOMPARE(mkfifo(QFile::encodeName(pageFolder() + QStringLiteral("/pipe.ttf")).constData(), 0600), 0);
    const QString page = writePage(FontPage(source));

    OpenWatch watch(outside());
    QVERIFY(watch.isValid());
    const RendererRun run = RenderIn(outside(), page, pdfPath());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(watch.events(), QStringList());
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.text(0), QStringLiteral("Fonts only from the folder."));
    for (const QString &font : FontNames(pdf))
        QVERIFY2(!font.contains(QStringLiteral("DejaVu")), qPrintable(font));
}

// A font source naming the terminal: read from the background of a
// terminal session, it would stop the renderer for good.
void TestRendererResources::terminalNeverRead()
{
    const QString page = writePage(HtmlPage("<p>Fonts only from the folder.</p>",
                                            "<style>@font-face { font-family: A; src: url(\"/dev/tty\"); }\n"
                                            "@font-face { font-family: B; src: \"/dev/tty\"; }\n"
                                            "p { font-family: A, B }</style>"));
    const TerminalRun run = RunInBackgroundOfTerminal({QStringLiteral("--page-width"), QStringLiteral("148"),
                                                       QStringLiteral("--page-height"), QStringLiteral("210"), page,
                                                       pdfPath()});
    if (!run.started)
        QSKIP("no pseudo-terminal to run the renderer under");
    QVERIFY2(!run.stopped, "the renderer read the terminal");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(PdfInspection(pdfPath()).text(0), QStringLiteral("Fonts only from the folder."));
}

void TestRendererResources::bookFontsUsedAndCut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::newRow("TrueType") << "truetype" << "font00001.ttf" << "DejaVuSans";
    QTest::newRow("OpenType with CFF outlines") << "cff" << "font00002.otf" << "FreeSerif";
}

// Text that asks for a font of the book's is set in it, and the PDF holds
// only the glyphs it shows, with text that copies as it reads.
void TestRendererResources::bookFontsUsedAndCut()
{
    QFETCH(QString, kind);
    QFETCH(QString, file);
    QFETCH(QString, name);
    const QByteArray font = kind == QStringLiteral("truetype") ? TrueTypeFont() : OpenTypeCffFont();
    QVERIFY(WriteAll(pageFolder() + u'/' + file, font));
    const QByteArray text = "Set in the book\xe2\x80\x99s own face: office, fjord.";
    const QString page = writePage(HtmlPage("<p class=\"own\">" + text + "</p><p>In the renderer\xe2\x80\x99s face.</p>",
                                            "<style>@font-face { font-family: \"Book Face\"; src: url(\"" + file.toUtf8()
                                                + "\"); }\n.own { font-family: \"Book Face\", serif }</style>"));
    const RendererRun run = RenderPage(page, pdfPath());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());

    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.text(0), QString::fromUtf8(text + " In the renderer\xe2\x80\x99s face."));
    const QList<PdfChar> chars = pdf.chars(0);
    QVERIFY(chars.size() > 40);
    QVERIFY2(chars.first().font.contains(name), qPrintable(chars.first().font));
    QVERIFY2(!chars.last().font.contains(name), qPrintable(chars.last().font));
    bool found = false;
    for (const PdfFont &embedded : pdf.fonts()) {
        if (!QString(embedded.name).remove(u' ').contains(name))
            continue;
        found = true;
        QVERIFY(embedded.embedded);
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+")).match(embedded.name).hasMatch(),
                 qPrintable(embedded.name));
        QVERIFY2(embedded.programBytes > 0 && embedded.programBytes < font.size() / 5,
                 qPrintable(QStringLiteral("%1 of %2 bytes").arg(embedded.programBytes).arg(font.size())));
    }
    QVERIFY(found);
}

void TestRendererResources::unusableFontsFallBackQuietly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("file");
    QTest::newRow("not a font") << QByteArray("\x00\x01\x00\x00 not really a font", 24) << "bad.ttf";
    QTest::newRow("cut short") << TrueTypeFont().left(3000) << "short.ttf";
    QTest::newRow("web font") << QByteArray("wOFF\x00\x01\x00\x00", 8) + TrueTypeFont().mid(8) << "web.woff";
    QTest::newRow("collection") << QByteArray("ttcf\x00\x01\x00\x00", 8) + TrueTypeFont().mid(8) << "many.ttc";
    QTest::newRow("missing") << QByteArray() << "";
}

// A font that cannot be used leaves its text in the renderer's face, with
// nothing said.
void TestRendererResources::unusableFontsFallBackQuietly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, file);
    if (!file.isEmpty())
        QVERIFY(WriteAll(pageFolder() + u'/' + file, bytes));
    const QByteArray name = file.isEmpty() ? QByteArray("absent.ttf") : file.toUtf8();
    const RendererRun plain = RenderPage(writePage(HtmlPage("<p>Plain text.</p>")), pdfPath());
    QCOMPARE(plain.exitCode, 0);
    const QString expectedFont = PdfInspection(pdfPath()).chars(0).first().font;

    const RendererRun run = RenderPage(writePage(FontPage("url(\"" + name + "\")", "Plain text.")), pdfPath());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.text(0), QStringLiteral("Plain text."));
    QCOMPARE(pdf.chars(0).first().font, expectedFont);
    QCOMPARE(FontNames(pdf).size(), 1);
}

// A picture drawn on many pages, and twice on one, is one object of the
// PDF; so is a picture with transparency, whose mask is one object too.
void TestRendererResources::repeatedPictureStoredOnce()
{
    QVERIFY(WriteAll(pageFolder() + QStringLiteral("/photo.jpg"), MakeJpeg(320, 200, QColor(40, 90, 160))));
    QImage clear(60, 40, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    for (int x = 0; x < 30; ++x)
        clear.setPixelColor(x, x % 40, Qt::red);
    QVERIFY(clear.save(pageFolder() + QStringLiteral("/mark.png"), "PNG"));
    QByteArray body;
    for (int i = 0; i < 12; ++i)
        body += "<p>Page " + QByteArray::number(i) + "</p><p><img src=\"photo.jpg\"/> <img src=\"mark.png\"/></p>" + kBreak;
    body += "<p><img src=\"photo.jpg\"/><img src=\"photo.jpg\"/><img src=\"mark.png\"/></p>";
    const RendererRun run = RenderPage(writePage(HtmlPage(body)), pdfPath());
    QCOMPARE(run.exitCode, 0);
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.pageCount(), 13);
    int drawn = 0;
    for (int page = 0; page < pdf.pageCount(); ++page)
        drawn += int(pdf.pictures(page).size());
    QCOMPARE(drawn, 12 * 2 + 3);
    QCOMPARE(pdf.pictureObjects(), 2);
    QVERIFY(QFileInfo(pdfPath()).size() < 3 * QFileInfo(pageFolder() + QStringLiteral("/photo.jpg")).size() + 30000);
}

void TestRendererResources::tableOfContentsOnlyFirstInTheHead_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QStringList>("bookmarks");
    const QByteArray comment = "<!--mobi2html-toc\n1\t#two\tFrom the comment\n-->\n";
    const QByteArray body = "<h1>First heading</h1><p>" + Words(20) + "</p>" + kBreak
                            + "<h2 id=\"two\">Second heading</h2><p>" + Words(20) + "</p>";
    const QByteArray start = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    const QByteArray end = "</head>\n<body>\n" + body + "\n</body>\n</html>\n";
    const QStringList headings{"First heading", "Second heading"};
    QTest::newRow("first in the head") << QByteArray(start + comment + "<title>T</title>" + end)
                                       << QStringList{"From the comment"};
    QTest::newRow("first in a head without a character set")
        << QByteArray("<html><head>" + comment + end) << QStringList{"From the comment"};
    QTest::newRow("after the title") << QByteArray(start + "<title>T</title>" + comment + end) << headings;
    QTest::newRow("in a style sheet")
        << QByteArray(start + "<style>p { color: black }\n" + comment + "</style>" + end) << headings;
    QTest::newRow("in the body") << QByteArray(start + end).replace("<body>\n", "<body>\n" + comment) << headings;
    QTest::newRow("before the page") << QByteArray(comment + start + end) << headings;
}

// Only the comment core/mobi2html writes, first in the head, makes
// bookmarks: a book's style sheet cannot forge them.
void TestRendererResources::tableOfContentsOnlyFirstInTheHead()
{
    QFETCH(QByteArray, page);
    QFETCH(QStringList, bookmarks);
    QCOMPARE(RenderPage(writePage(page), pdfPath()).exitCode, 0);
    PdfInspection pdf(pdfPath());
    QCOMPARE(Outline(pdf.bookmarks()).titles, bookmarks);
    QCOMPARE(pdf.pageWithText(QStringLiteral("First heading")), 0);
}

QTEST_GUILESS_MAIN(TestRendererResources)
#include "test_renderer_resources.moc"
