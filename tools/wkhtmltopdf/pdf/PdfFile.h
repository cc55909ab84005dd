#pragma once

#include "Mupdf.h"
#include "StepResult.h"

#include <string>

// Writes the document to path with every stream compressed and what nothing
// uses left out: first beside it under a scratch name, then renamed into
// place, so the path holds the whole PDF or what it held before.
StepResult WritePdf(fz_context *ctx, pdf_document *doc, const std::string &path);

// Refuses an output path that holds something other than a file (a device,
// a FIFO, a folder): the renderer only ever writes regular files.
StepResult CheckOutputPath(const std::string &path);
