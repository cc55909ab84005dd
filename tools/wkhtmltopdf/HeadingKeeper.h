#pragma once

#include "Mupdf.h"

// Places the story's next page into the area like fz_place_story, but a
// page never ends on a heading while more of the story follows: the page
// is placed again, ending above the heading (and above the headings right
// before it), so the heading opens the next page with its text. A heading
// at the very top of a page stays, since moving it would leave the page
// empty. Inside MuPDF's exception frame; answers whether more is to come.
int PlaceKeepingHeadings(fz_context *ctx, fz_story *story, fz_rect area, float bodyPoints);
