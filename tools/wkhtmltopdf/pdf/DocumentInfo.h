#pragma once

#include "Mupdf.h"
#include "StepResult.h"
#include "page/BookPage.h"

// Gives the document the book's information in place of any it had: title,
// authors (joined by "; "), subject, keywords, the language, this program
// as its creator and MuPDF as its producer, and the time of writing. A
// viewer shows the title rather than the file name.
StepResult WriteDocumentInfo(fz_context *ctx, pdf_document *doc, const PageInfo &info);
