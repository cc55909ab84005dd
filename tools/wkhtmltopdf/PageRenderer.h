#pragma once

#include "RenderArguments.h"
#include "RenderOutcome.h"

// Renders the HTML page into a PDF of the requested size: the cover picture
// alone on the first page, the text in book margins, bookmarks from the
// page's table of contents (or its headings), working links, and the book's
// metadata. Only files in the page's own folder are read.
RenderOutcome RenderPage(const RenderRequest &request);
