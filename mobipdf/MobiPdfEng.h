#pragma once

#include "FailureReason.h"
#include "LeftoverCopies.h"
#include "TessalyEng.h"

class BookClaim;

// Turns Mobipocket-family books (Print Replica ones included) into PDFs
// through core/mobi2html and core/wkhtmltopdf.
class MobiPdfEng : public TessalyEng
{
public:
    ~MobiPdfEng() override;

    QString SourceExtensions() const override;
    QString TargetExtension() const override;
    bool ConvertFile(const QString &source, const QString &destination) override;
    void OnToolOutput(const char *chunk) override;
    // Name filters for the open-file dialog: "Kindle books (*.mobi ...)",
    // then "All files (*)".
    virtual QString FileFilter() const;

    // A book is converted by one run at a time (see BookClaim). By default
    // the engine claims each book itself, waiting while another run holds
    // it; an owner that claims the books before each run says so here.
    void SetClaimedByOwner(bool claimed);

private:
    // One tool run that should leave a file behind.
    struct ToolStep {
        QString toolName;
        QString command;
        QString output;
        QString reasonWithoutOutput; // when the tool printed no reason
    };

    bool IsRunning() const;
    bool TakeClaim(BookClaim &claim, const QString &destination);
    bool ConvertInSlot(const QString &source, const QString &destination, const QString &slot);
    bool CopySource(const QString &source, const QString &scratchBook);
    bool RunToolStep(const ToolStep &step);
    QString RewritePage(const QString &html);
    bool CheckPdf(const QString &scratchPdf);
    bool CopyToDestination(const QString &scratchPdf, const QString &destination);

    // Worker thread only: the current tool's output, and what was left
    // beside the PDFs.
    ToolOutputLines toolOutput;
    LeftoverCopies leftovers;
    bool claimedByOwner = false;
};

// "'tool'  'input' 'output'" with the extra arguments between tool and input.
QString BuildToolCommand(const QString &toolPath, const QString &extraArguments,
                         const QString &inputPath, const QString &outputPath);

// Why a book failed when the workspace took no more: "cannot write into
// the workspace (<folder>): <cause>", so that a full disk there is never
// taken for a full output folder.
QString WorkspaceFailure(const QString &cause);

// Deletes a folder tree silently: 1 when there was no folder, else 0.
int RemoveFolder(const QString &path);
