#include "MobiPdfEng.h"

#include "ImageRewrite.h"
#include "Options.h"
#include "Paths.h"
#include "WorkspaceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

struct ScratchNames {
    QString base;
    QString book;
    QString htmlFolder;
    QString expectedHtml;
    QString pdf;
};

ScratchNames MakeScratchNames()
{
    ScratchNames n;
    n.base = MakeWorkspaceName(QStringLiteral("tmpmobi"));
    n.book = n.base + QStringLiteral(".mobi");
    n.htmlFolder = FolderPart(n.book) + QStringLiteral("/html");
    n.expectedHtml = n.htmlFolder + u'/' + FileNamePart(n.base) + QStringLiteral(".html");
    n.pdf = n.base + QStringLiteral(".pdf");
    return n;
}

QString PageArguments()
{
    const int32_t width = g_pOptions ? g_pOptions->m_nPageWidth : 210;
    const int32_t height = g_pOptions ? g_pOptions->m_nPageHeight : 297;
    return QStringLiteral("--page-width %1 --page-height %2").arg(width).arg(height);
}

bool CopyReplacing(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// The destination is written beside itself and renamed over the old file, so
// a failed copy never leaves a broken file where a good one was.
bool CopyOverDestination(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0 || (n > 0 && out.write(buffer, n) != n)) {
            out.cancelWriting();
            break;
        }
        if (n == 0)
            break;
    }
    return out.commit();
}

} // namespace

MobiPdfEng::~MobiPdfEng()
{
    ShutDown();
}

QString MobiPdfEng::SourceExtensions() const
{
    return QStringLiteral("mobi");
}

QString MobiPdfEng::TargetExtension() const
{
    return QStringLiteral("pdf");
}

void MobiPdfEng::OnToolOutput(const char *)
{
}

QString MobiPdfEng::FileFilter() const
{
    return QStringLiteral("Files (*.mobi)");
}

bool MobiPdfEng::ConvertFile(const QString &source, const QString &destination)
{
    const auto running = [this] { return GetState() == EngineState::Running; };
    WorkspaceLock workspace(WorkspaceFolder(), running);
    if (!workspace.Held())
        return false;

    const ScratchNames names = MakeScratchNames();
    const QString pageArguments = PageArguments();
    bool result = false;
    if (CopyReplacing(source, names.book)) {
        RemoveFolder(names.htmlFolder);
        const QString unpack = BuildToolCommand(ToolPath(QStringLiteral("mobi2html")), QString(),
                                                names.book, names.htmlFolder);
        if (running() && RunTool(unpack) && running()) {
            const QString wkhtmltopdf = ToolPath(QStringLiteral("wkhtmltopdf"));
            const QString page = ReplaceGifImages(names.expectedHtml);
            if (!page.isEmpty()) {
                const QString render = BuildToolCommand(wkhtmltopdf, pageArguments, page, names.pdf);
                QFile::remove(names.pdf);
                if (running() && RunTool(render) && running())
                    result = CopyOverDestination(names.pdf, destination);
            }
        }
    }
    QFile::remove(names.book);
    RemoveFolder(names.htmlFolder);
    QFile::remove(names.pdf);
    return result;
}

QString BuildToolCommand(const QString &toolPath, const QString &extraArguments,
                         const QString &inputPath, const QString &outputPath)
{
    return ShellQuote(toolPath) + u' ' + extraArguments + u' ' + ShellQuote(inputPath) + u' '
        + ShellQuote(outputPath);
}

int RemoveFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        QFile::remove(path); // never follow a link into another tree
        return 0;
    }
    if (!info.isDir())
        return 1;
    QDir(path).removeRecursively();
    return 0;
}
