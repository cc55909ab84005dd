#include "page/PageStyle.h"

#include <charconv>
#include <string>

namespace {

// The body size comes from the story's base size, not from here. Running
// text is justified unless the book aligns it; headings, listings and table
// cells stay flush left unless the book says otherwise. Nested
// lists keep the bullet, which every text font has, instead of MuPDF's
// circle and square from a symbol font, and sit close to their item as in a
// browser; these rules outweigh MuPDF's defaults, which win ties. Links are
// coloured only while they lead somewhere.
constexpr std::string_view kBefore =
    "html,body{margin:0;padding:0}\n"
    "body{overflow-wrap:break-word;text-align:justify}\n"
    "h1,h2,h3,h4,h5,h6,pre,td,th,caption{text-align:left}\n"
    "address,article,aside,center,details,dialog,dir,figcaption,figure,footer,header,hgroup,"
    "main,nav,section,summary,legend,norlit-run,pagebreak{display:block}\n"
    "center{text-align:center}\n"
    "html body ul ul,html body ol ul{list-style-type:disc}\n"
    "html body li ul,html body li ol{margin-top:0;margin-bottom:0}\n"
    "pre{font-size:0.9em;margin:0.8em 0}\n"
    "a{color:inherit}\n"
    "a[href]{color:#06c}\n"
    "h1,h2,h3,h4,h5,h6{page-break-after:avoid}\n";

// Listings stay monospaced (a font family MuPDF cannot find would fall back
// to the serif face) and wrap instead of running off the page. Our page
// change inside a piece is a forced break whatever the page's sheets say.
// Paragraph marks (see ParagraphMarks) keep the size of the text around
// them, even where the book sizes every element.
constexpr std::string_view kAfter =
    "pre,pre *,code,kbd,samp,tt{font-family:monospace !important}\n"
    "pre{white-space:pre-wrap !important;overflow-wrap:break-word !important}\n"
    "html,body{display:block !important}\n"
    "norlit-break{display:block !important;page-break-before:always !important;margin:0 !important;"
    "padding:0 !important;border:0 !important;height:0 !important}\n"
    "norlit-keep{font-size:1em !important}\n";

} // namespace

std::string_view StyleBeforePage()
{
    static const std::string sheet = [] {
        char height[32];
        const std::to_chars_result written = std::to_chars(height, height + sizeof height, kBodyLineHeight);
        return std::string(kBefore) + "body{line-height:" + std::string(height, written.ptr) + "}\n";
    }();
    return sheet;
}

std::string_view StyleAfterPage()
{
    return kAfter;
}
