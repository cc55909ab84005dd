#pragma once

#include "FailureReason.h"
#include "TessalyEng.h"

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

private:
    // One tool run that should leave a file behind.
    struct ToolStep {
        QString toolName;
        QString command;
        QString output;
        QString reasonWithoutOutput; // when the tool printed no reason
    };

    bool IsRunning() const;
    bool ConvertInSlot(const QString &source, const QString &destination, const QString &slot);
    bool CopySource(const QString &source, const QString &scratchBook);
    bool RunToolStep(const ToolStep &step);
    QString RewritePage(const QString &html);
    bool CheckPdf(const QString &scratchPdf);
    bool CopyToDestination(const QString &scratchPdf, const QString &destination);

    // The current tool's output; worker thread only.
    ToolOutputLines toolOutput;
};

// "'tool'  'input' 'output'" with the extra arguments between tool and input.
QString BuildToolCommand(const QString &toolPath, const QString &extraArguments,
                         const QString &inputPath, const QString &outputPath);

// Deletes a folder tree silently: 1 when there was no folder, else 0.
int RemoveFolder(const QString &path);
