#pragma once

#include "Mupdf.h"
#include "StepResult.h"

#include <string>

// Writes the document to path with every stream compressed and what nothing
// uses left out: first beside it under a scratch name, then renamed into
// place, so the path holds the whole PDF or what it held before.
StepResult WritePdf(fz_context *ctx, pdf_document *doc, const std::string &path);
