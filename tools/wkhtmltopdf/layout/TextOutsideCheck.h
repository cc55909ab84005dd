#pragma once

#include "Mupdf.h"

// What a page's drawing holds: whether it draws anything, and how many
// letters it sets outside the text area, where the page's clip hides them,
// or too small to read.
struct DrawnText {
    bool anything = false;
    int letters = 0;
    int outside = 0;
};

// Runs the display list through a device that looks at every letter's
// origin. Throws as MuPDF does.
DrawnText CheckDrawnText(fz_context *ctx, fz_display_list *list, fz_rect area);
