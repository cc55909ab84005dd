#include "MobiPdfEng.h"

#include "ImageRewrite.h"
#include "Options.h"
#include "Paths.h"
#include "WorkspaceLock.h"

#include <QCoreApplication>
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

QString Tr(const char *text)
{
    return QCoreApplication::translate("MobiPdfEng", text);
}

// Writes beside the destination and renames over it, so a failed copy never
// leaves a broken file where a good one was. On failure, error tells why.
bool CopyFile(const QString &from, const QString &to, QString &error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        error = in.errorString();
        return false;
    }
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly)) {
        error = out.errorString();
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
            error = in.errorString();
            out.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
        if (out.write(buffer, n) != n) {
            error = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    if (!out.commit()) {
        error = out.errorString();
        return false;
    }
    return true;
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

QString MobiPdfEng::FileFilter() const
{
    return QStringLiteral("Files (*.mobi)");
}

bool MobiPdfEng::IsRunning() const
{
    return GetState() == EngineState::Running;
}

bool MobiPdfEng::ConvertFile(const QString &source, const QString &destination)
{
    WorkspaceLock workspace(WorkspaceFolder(), [this] { return IsRunning(); });
    if (!workspace.Held()) {
        if (IsRunning())
            SetFailureReason(Tr("the workspace folder cannot be used"));
        return false;
    }

    const ScratchNames names = MakeScratchNames();
    const QString pageArguments = PageArguments();
    bool result = false;
    if (CopySource(source, names.book)) {
        RemoveFolder(names.htmlFolder);
        const ToolStep unpack{QStringLiteral("mobi2html"),
                              BuildToolCommand(ToolPath(QStringLiteral("mobi2html")), QString(),
                                               names.book, names.htmlFolder),
                              names.expectedHtml, Tr("the book cannot be unpacked")};
        if (RunToolStep(unpack)) {
            const QString wkhtmltopdf = ToolPath(QStringLiteral("wkhtmltopdf"));
            const QString page = RewritePage(names.expectedHtml);
            if (!page.isEmpty()) {
                const ToolStep render{QStringLiteral("wkhtmltopdf"),
                                      BuildToolCommand(wkhtmltopdf, pageArguments, page, names.pdf),
                                      names.pdf, Tr("the PDF cannot be made")};
                QFile::remove(names.pdf);
                result = RunToolStep(render) && CopyToDestination(names.pdf, destination);
            }
        }
    }
    QFile::remove(names.book);
    RemoveFolder(names.htmlFolder);
    QFile::remove(names.pdf);
    return result;
}

void MobiPdfEng::OnToolOutput(const char *chunk)
{
    toolOutput.Append(chunk);
}

bool MobiPdfEng::CopySource(const QString &source, const QString &scratchBook)
{
    if (!QFileInfo::exists(source)) {
        SetFailureReason(Tr("the book is missing"));
        return false;
    }
    QString error;
    if (CopyFile(source, scratchBook, error))
        return true;
    SetFailureReason(ReasonText(error));
    return false;
}

// A tool's exit status tells nothing: it failed when its file is missing.
bool MobiPdfEng::RunToolStep(const ToolStep &step)
{
    if (!IsRunning())
        return false;
    toolOutput.Clear();
    const bool ran = RunTool(step.command);
    if (!IsRunning())
        return false;
    if (!ran) {
        SetFailureReason(Tr("core/%1 cannot be started").arg(step.toolName));
        return false;
    }
    if (QFileInfo::exists(step.output))
        return true;
    QString reason;
    if (!QFileInfo::exists(ToolPath(step.toolName)))
        reason = Tr("core/%1 is missing").arg(step.toolName);
    else
        reason = toolOutput.LastReason(step.toolName);
    SetFailureReason(reason.isEmpty() ? step.reasonWithoutOutput : reason);
    return false;
}

// The page with its GIF pictures replaced; empty when it cannot be had.
QString MobiPdfEng::RewritePage(const QString &html)
{
    const QString page = ReplaceGifImages(html);
    if (page.isEmpty()) {
        SetFailureReason(Tr("the unpacked book cannot be read"));
        return QString();
    }
    if (!QFileInfo::exists(page)) {
        SetFailureReason(Tr("the page for the PDF cannot be written"));
        return QString();
    }
    return page;
}

bool MobiPdfEng::CopyToDestination(const QString &scratchPdf, const QString &destination)
{
    QString error;
    if (CopyFile(scratchPdf, destination, error))
        return true;
    SetFailureReason(ReasonText(error));
    return false;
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
