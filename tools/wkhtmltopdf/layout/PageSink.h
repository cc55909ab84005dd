#pragma once

#include "Mupdf.h"
#include "StepResult.h"

#include <string>

// A place on a page, in page coordinates (y down from the top).
struct PagePlace {
    int page = 0;
    float x = 0;
    float y = 0;
};

// A link as laid out: where it is and where it leads ("#id" or a web URL).
struct LinkSpot {
    int page = 0;
    fz_rect rect {};
    std::string href;
};

// Where laid-out pages go, one after another, as MuPDF's layout draws them
// onto a device: the paginator knows nothing of the file they end up in.
class PageSink {
public:
    virtual ~PageSink() = default;
    // Appends a page with what the display list draws.
    virtual StepResult AddPage(fz_display_list *list) = 0;
    virtual int PageCount() const = 0;
};
