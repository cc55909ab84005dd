#pragma once

#include <QString>

// One book through MobiPdfEng as the program converts it, at the page size
// that g_pOptions holds; an existing PDF is replaced.
struct PipelineRun {
    double seconds = 0;
    bool converted = false;
};

PipelineRun RunPipeline(const QString &book, const QString &outputFolder);
