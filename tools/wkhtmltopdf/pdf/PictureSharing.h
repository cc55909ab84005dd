#pragma once

#include "Mupdf.h"

#include <map>
#include <string>

// Writes a picture drawn several times (on several pages, or twice on one)
// into the PDF once. MuPDF's PDF device adds a new picture object at every
// drawing; pictures whose dictionary and bytes are the same become one.
// Pictures held as raw samples are deflated as they come, so that memory
// holds them packed until the file is written.
class PictureSharing {
public:
    explicit PictureSharing(fz_context *ctx);

    // Points the page's resources (and those of the forms they hold) at the
    // first object of each picture they draw, and deletes the copies.
    // False when MuPDF failed.
    bool Share(pdf_document *doc, pdf_obj *resources);

private:
    bool ShareIn(pdf_document *doc, pdf_obj *resources, int depth);
    bool Canonical(pdf_document *doc, pdf_obj *picture, int &canonical);

    fz_context *ctx_;
    std::map<std::string, int> byContent_;  // digest of dictionary and bytes -> object
    std::map<int, int> seen_;               // object -> the object that stands for it
};
