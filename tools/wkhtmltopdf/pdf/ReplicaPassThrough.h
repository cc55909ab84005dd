#pragma once

#include "Mupdf.h"
#include "RenderOutcome.h"
#include "page/BookPage.h"

#include <string>

// The PDF that the page of a Print Replica book names in its head, as
// core/mobi2html writes it there (<meta name="mobi2html-replica"
// content="FILE">); empty for any other page.
std::string ReplicaFileOf(const BookPage &page);

// Makes the book's PDF from the PDF a Print Replica book carries: its pages
// as they are, at their own size, with its own bookmarks, and the book's
// title, authors and other information from the page. The PDF is read from
// the page's folder under the folder's rules. One that cannot be opened, is
// locked, has no pages or a page that cannot be read is refused. The note
// says that the requested page size does not apply.
RenderOutcome PassReplicaThrough(fz_context *ctx, fz_archive *folder, const BookPage &page,
                                 const std::string &output);
