/*
 * Converts a Kindle book to PDF by running two external tools in a private scratch folder.
 * ConvertFile tidies the workspace, claims the book unless the owner already has, takes a job slot
 * and hands over to ConvertInSlot. There the book is copied in, unpacked to HTML by mobi2html,
 * rewritten to use JPEG pictures, rendered by wkhtmltopdf, checked and copied out, each stage
 * running only when the one before it succeeded. The bool result says whether the PDF was
 * delivered; SetFailureReason and SetItemSkipped carry the explanation.
 */
#include "MobiPdfEng.h"

#include "BookClaim.h"
#include "FileCopy.h"
#include "ImageRewrite.h"
#include "JobSlot.h"
#include "KindleFiles.h"
#include "Options.h"
#include "PageArguments.h"
#include "Paths.h"
#include "SystemError.h"
#include "Trace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <cerrno>
#include <mutex>
#include <optional>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// How often a book that another run converts is looked at again.
constexpr unsigned long ClaimRetryMs = 200;

struct ScratchNames {
    QString base;
    QString book;
    QString htmlFolder;
    QString expectedHtml;
    QString pdf;
};

// The names of one conversion inside its job's folder.
ScratchNames MakeScratchNames(const QString &folder)
{
    ScratchNames n;
    // In folder /w/job1 at tick 5000 the book is /w/job1/tmpmobi5000.mobi and the page expected
    // from mobi2html is /w/job1/html/tmpmobi5000.html.
    n.base = folder + QStringLiteral("/tmpmobi") + QString::number(TickCount());
    n.book = n.base + QStringLiteral(".mobi");
    n.htmlFolder = FolderPart(n.book) + QStringLiteral("/html");
    n.expectedHtml = n.htmlFolder + u'/' + FileNamePart(n.base) + QStringLiteral(".html");
    n.pdf = n.base + QStringLiteral(".pdf");
    return n;
}

// The user's choices, or the defaults when no settings record exists.
QString CurrentPageArguments()
{
    COptions defaults;
    defaults.m_nPageWidth = 210;
    defaults.m_nPageHeight = 297;
    return PageArguments(g_pOptions ? *g_pOptions : defaults);
}

QString Tr(const char *text)
{
    return QCoreApplication::translate("MobiPdfEng", text);
}

// Whether the file system of folder has (about) no room left for us: a
// writer that gave up there for want of space has left it so.
bool IsFull(const QString &folder)
{
    // With 4096-byte fragments, 15 free blocks (61440 bytes) count as full and 16 (65536 bytes) do
    // not.
    constexpr unsigned long long RoomBytes = 64 * 1024;
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    // f_bfree includes the blocks reserved for the superuser, which f_bavail leaves out.
    const unsigned long long blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
    return blocks * info.f_frsize < RoomBytes;
}

// "cannot write X: cause", as the tools say a write failed: the cause, or
// an empty text for any other reason.
QString WriteErrorCause(const QString &reason)
{
    // The last colon is taken because the path may hold one too: "cannot write /a: b/x: No space
    // left on device" gives "No space left on device".
    const qsizetype colon = reason.lastIndexOf(QStringLiteral(": "));
    if (!reason.startsWith(QStringLiteral("cannot write ")) || colon < 0)
        return QString();
    return reason.mid(colon + 2);
}

// Each workspace is tidied once in a process, before its first book.
void TidyWorkspaceOnce(const QString &workspace)
{
    // Held through the tidying itself, so another thread's first book waits until the workspace is
    // done instead of starting in the middle of it.
    static std::mutex mutex;
    static QSet<QString> tidied;
    std::lock_guard guard(mutex);
    if (tidied.contains(workspace))
        return;
    tidied.insert(workspace);
    for (const QString &path : TidyJobSlots(workspace) + RemoveAbandonedClaims(workspace))
        Trace(QStringLiteral("Removed %1, left by a run that was killed.\n").arg(path));
}

// A PDF ends in "%%EOF" (and perhaps a line break): one that does not was
// cut short.
bool EndsLikePdf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 8)
        return false;
    // Only the last 1024 bytes are searched, or the whole of a smaller file: one of 5000 bytes is
    // read from offset 3976.
    const qint64 tail = qMin<qint64>(file.size(), 1024);
    if (!file.seek(file.size() - tail))
        return false;
    return file.read(tail).contains("%%EOF");
}

} // namespace

MobiPdfEng::~MobiPdfEng()
{
    // Called in this body because the members, which OnToolOutput and the conversion use, are
    // destroyed as soon as it ends.
    ShutDown();
}

QString MobiPdfEng::SourceExtensions() const
{
    // The unsupported kinds are listed too, so that they are accepted and can be answered with a
    // reason.
    return (BookExtensions() + UnsupportedKindleExtensions()).join(u';');
}

QString MobiPdfEng::TargetExtension() const
{
    return QStringLiteral("pdf");
}

QString MobiPdfEng::FileFilter() const
{
    QStringList patterns;
    for (const QString &extension : BookExtensions())
        patterns.append(QStringLiteral("*.") + extension);
    // Qt separates the filters of a file dialog with two semicolons. The first one shows only the
    // convertible kinds.
    return Tr("Kindle books (%1)").arg(patterns.join(u' ')) + QStringLiteral(";;")
        + Tr("All files (*)");
}

bool MobiPdfEng::IsRunning() const
{
    return GetState() == EngineState::Running;
}

void MobiPdfEng::SetClaimedByOwner(bool claimed)
{
    // When true, ConvertFile takes no claim of its own and relies on the owner holding it.
    claimedByOwner = claimed;
}

bool MobiPdfEng::ConvertFile(const QString &source, const QString &destination)
{
    const QString workspace = WorkspaceFolder();
    TidyWorkspaceOnce(workspace);
    // Declared before the slot, so it is destroyed after it: the scratch folder is gone and the
    // slot's lock descriptor closed before the claim object ends.
    std::optional<BookClaim> claim;
    if (!claimedByOwner) {
        claim.emplace(workspace, destination);
        if (!TakeClaim(*claim, destination))
            return false;
    }
    for (const QString &path : leftovers.RemoveFor(destination))
        Trace(QStringLiteral("Removed %1, left by a run that was killed.\n").arg(path));

    JobSlot slot(workspace);
    if (!slot.Held()) {
        SetFailureReason(WorkspaceFailure(slot.Error()));
        return false;
    }
    // The tools work in the slot's folder and inherit its lock. Both settings are taken back below
    // while the slot still exists, since its destructor closes the descriptor and removes the
    // folder.
    SetToolFolder(slot.Folder());
    SetToolHeldFile(slot.LockFd());
    const bool result = ConvertInSlot(source, destination, slot.Folder());
    SetToolHeldFile(-1);
    SetToolFolder(QString());
    return result;
}

// Waits while another run converts the book, as long as this run goes on.
// A PDF that changed meanwhile is that run's: the book is not made again.
bool MobiPdfEng::TakeClaim(BookClaim &claim, const QString &destination)
{
    // Taken before the first try, so that a change made by the run being waited for shows up in
    // the comparison below.
    const FileStamp before = StampOf(destination);
    bool waited = false;
    for (;;) {
        switch (claim.Take()) {
        case BookClaim::State::Held:
            // Without a wait the stamps are not compared. After one, an unchanged PDF means the
            // other run delivered nothing, and the book is converted here.
            if (waited && StampOf(destination) != before) {
                SetItemSkipped(Tr("another run converted the book meanwhile"));
                return false;
            }
            return true;
        case BookClaim::State::Failed:
            SetFailureReason(WorkspaceFailure(claim.Error()));
            return false;
        case BookClaim::State::Busy:
            break;
        }
        // Traced on the first busy try only, not again at each retry.
        if (!waited)
            Trace(QStringLiteral("Another run is converting the book of %1: waiting.\n").arg(destination));
        waited = true;
        // A stopped run gives up here without a failure reason.
        if (!IsRunning())
            return false;
        QThread::msleep(ClaimRetryMs);
    }
}

QString WorkspaceFailure(const QString &cause)
{
    return Tr("cannot write into the workspace (%1): %2").arg(WorkspaceFolder(), cause);
}

bool MobiPdfEng::ConvertInSlot(const QString &source, const QString &destination,
                               const QString &slot)
{
    const ScratchNames names = MakeScratchNames(slot);
    const QString pageArguments = CurrentPageArguments();
    bool result = false;
    // Whichever stage fails, control falls through to the removals at the end, so the scratch
    // files are cleared on every path.
    if (CopySource(source, names.book)) {
        // RunToolStep judges success by the output file's existence, so nothing old may lie where
        // the page is expected.
        RemoveFolder(names.htmlFolder);
        const ToolStep unpack{QStringLiteral("mobi2html"),
                              BuildToolCommand(ToolPath(QStringLiteral("mobi2html")), QString(),
                                               names.book, names.htmlFolder),
                              names.expectedHtml, Tr("the book cannot be unpacked")};
        if (RunToolStep(unpack)) {
            // Saved now, because the rendering step clears toolOutput when it starts.
            const QStringList notes = toolOutput.Notes();
            const QString wkhtmltopdf = ToolPath(QStringLiteral("wkhtmltopdf"));
            // The rewritten page lies beside the unpacked one, so its pictures resolve as before
            // and removing htmlFolder takes it away too.
            const QString page = RewritePage(names.expectedHtml);
            if (!page.isEmpty()) {
                const ToolStep render{QStringLiteral("wkhtmltopdf"),
                                      BuildToolCommand(wkhtmltopdf, pageArguments, page, names.pdf),
                                      names.pdf, Tr("the PDF cannot be made")};
                // As with the HTML folder, an older PDF would pass for the renderer's output.
                QFile::remove(names.pdf);
                result = RunToolStep(render) && CheckPdf(names.pdf)
                    && CopyToDestination(names.pdf, destination);
                if (result) {
                    // toolOutput holds the renderer's text by now, so the page count comes from
                    // wkhtmltopdf, while the note joins the remarks of both tools.
                    SetPageCount(toolOutput.Pages());
                    SetItemNote((notes + toolOutput.Notes()).join(u'\n'));
                }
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
    // Gathers the running tool's text, from which RunToolStep draws the reason for a failure and
    // ConvertInSlot the notes and page count.
    toolOutput.Append(chunk);
}

bool MobiPdfEng::CopySource(const QString &source, const QString &scratchBook)
{
    // The callback lets a long copy end early when the run is stopped.
    const CopyResult copy =
        CopyRegularFile(source, scratchBook, Placing::Scratch, [this] { return IsRunning(); });
    switch (copy.outcome) {
    case CopyOutcome::Copied:
        return true;
    case CopyOutcome::SourceMissing:
        SetFailureReason(Tr("the book is missing"));
        break;
    case CopyOutcome::SourceNotAFile:
        SetFailureReason(Tr("the book is not a file"));
        break;
    case CopyOutcome::ReadFailed:
        SetFailureReason(Tr("cannot read the book: %1").arg(copy.error));
        break;
    case CopyOutcome::WriteFailed:
        SetFailureReason(WorkspaceFailure(copy.error));
        break;
    // Both give false without a failure reason.
    case CopyOutcome::DestinationTaken:
    case CopyOutcome::Stopped:
        break;
    }
    return false;
}

// A tool's exit status tells nothing: it failed when its file is missing.
bool MobiPdfEng::RunToolStep(const ToolStep &step)
{
    if (!IsRunning())
        return false;
    // What is read from toolOutput afterwards must concern this step alone.
    toolOutput.Clear();
    const bool ran = RunTool(step.command);
    // Asked again because the run may have been stopped while the tool worked; its output is then
    // not looked at and no reason is set.
    if (!IsRunning())
        return false;
    if (!ran) {
        const QString error = ToolStartError();
        // A start script that could not be written is the workspace's fault, not the tool's, and
        // is reported as such.
        if (ToolScriptUnwritten())
            SetFailureReason(WorkspaceFailure(error));
        else
            SetFailureReason(error.isEmpty()
                                 ? Tr("core/%1 cannot be started").arg(step.toolName)
                                 : Tr("core/%1 cannot be started: %2").arg(step.toolName, error));
        return false;
    }
    if (QFileInfo::exists(step.output))
        return true;
    QString reason;
    // The plainest causes come first: a missing tool, then a timeout, and only then what the tool
    // said. A tool that said nothing is checked against a full disk.
    if (!QFileInfo::exists(ToolPath(step.toolName))) {
        reason = Tr("core/%1 is missing").arg(step.toolName);
    } else if (ToolTimedOut()) {
        reason = Tr("core/%1 took too long").arg(step.toolName);
    } else {
        reason = toolOutput.LastReason(step.toolName);
        // The tools write only into the workspace.
        if (const QString cause = WriteErrorCause(reason); !cause.isEmpty())
            reason = WorkspaceFailure(cause);
        else if (reason.isEmpty() && IsFull(WorkspaceFolder()))
            reason = WorkspaceFailure(SystemErrorText(ENOSPC));
    }
    // The step's general wording is the last resort, when no cause was found.
    SetFailureReason(reason.isEmpty() ? step.reasonWithoutOutput : reason);
    return false;
}

// The page with its GIF pictures replaced; empty when it cannot be had.
QString MobiPdfEng::RewritePage(const QString &html)
{
    QString writeError;
    const QString page = ReplaceGifImages(html, &writeError);
    if (page.isEmpty()) {
        SetFailureReason(Tr("the unpacked book cannot be read"));
        return QString();
    }
    // ReplaceGifImages returns the new page's path even when writing failed, so a path alone does
    // not prove that the page is there.
    if (!writeError.isEmpty()) {
        SetFailureReason(WorkspaceFailure(writeError));
        return QString();
    }
    if (!QFileInfo::exists(page)) {
        SetFailureReason(Tr("the page for the PDF cannot be written"));
        return QString();
    }
    return page;
}

// A renderer that ran out of room may leave a PDF cut short and say nothing.
bool MobiPdfEng::CheckPdf(const QString &scratchPdf)
{
    if (EndsLikePdf(scratchPdf))
        return true;
    // A full disk is named as the cause if the scratch folder has no room; otherwise the PDF is
    // just called incomplete.
    if (IsFull(FolderPart(scratchPdf)))
        SetFailureReason(WorkspaceFailure(SystemErrorText(ENOSPC)));
    else
        SetFailureReason(Tr("the PDF is incomplete"));
    return false;
}

// Without the owner's consent to replace, a PDF that appeared while the book
// was converting (another run's) is left as it is and the book is skipped.
bool MobiPdfEng::CopyToDestination(const QString &scratchPdf, const QString &destination)
{
    const Placing placing = MayReplaceDestination() ? Placing::Replace : Placing::NoClobber;
    const CopyResult copy =
        CopyRegularFile(scratchPdf, destination, placing, [this] { return IsRunning(); });
    switch (copy.outcome) {
    case CopyOutcome::Copied:
        return true;
    case CopyOutcome::DestinationTaken:
        SetItemSkipped(Tr("the PDF appeared while the book was converting"));
        break;
    case CopyOutcome::WriteFailed:
        // A vanished output folder gets its own message, clearer than the system's words for the
        // failed write.
        if (!QFileInfo(FolderPart(destination)).isDir())
            SetFailureReason(Tr("the output folder is missing"));
        else
            SetFailureReason(Tr("cannot write the PDF into the output folder: %1").arg(copy.error));
        break;
    case CopyOutcome::SourceMissing:
    case CopyOutcome::SourceNotAFile:
    case CopyOutcome::ReadFailed:
        SetFailureReason(Tr("cannot read the PDF made: %1").arg(copy.error));
        break;
    case CopyOutcome::Stopped:
        break;
    }
    return false;
}

QString BuildToolCommand(const QString &toolPath, const QString &extraArguments,
                         const QString &inputPath, const QString &outputPath)
{
    // extraArguments goes in unquoted so that it can hold several arguments; whoever builds it
    // must quote what needs quoting. When it is empty, two blanks stand in a row, which a shell
    // reads as one.
    return ShellQuote(toolPath) + u' ' + extraArguments + u' ' + ShellQuote(inputPath) + u' '
        + ShellQuote(outputPath);
}

int RemoveFolder(const QString &path)
{
    // Gives 1 when path is neither a folder nor a link, and 0 otherwise, whatever came of the
    // removal.
    const QFileInfo info(path);
    // Tested before isDir, which follows links and would say yes for a link to a folder.
    if (info.isSymLink()) {
        QFile::remove(path); // never follow a link into another tree
        return 0;
    }
    if (!info.isDir())
        return 1;
    QDir(path).removeRecursively();
    return 0;
}
