#pragma once

#include "Mupdf.h"
#include "PageGeometry.h"
#include "StepResult.h"

#include <map>
#include <string>

// Gives a picture taller than the text area a height that leaves room for
// the margins of the blocks around it. MuPDF shrinks a tall picture to the
// height of the area it lays out in; MuPDF 1.21 took the margins above the
// picture off that height, newer MuPDF does not, then finds no page that
// holds the picture with its margins, and the layout's last resort leaves
// the picture out. A picture the book gives a width or height of its own
// keeps it.
class PictureFitter {
public:
    PictureFitter(fz_context *ctx, fz_archive *folder, const PageGeometry &geometry);

    StepResult Fit(fz_xml *body);

    // The tallest a picture is laid out: the text area less four lines.
    static float MaxHeight(const PageGeometry &geometry);

private:
    bool FitPicture(fz_xml *image);
    float ShownHeight(const std::string &source);

    fz_context *ctx_;
    fz_archive *folder_;
    float maxHeight_;
    std::map<std::string, float> heights_;
};
