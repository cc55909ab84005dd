#pragma once

#include "Mupdf.h"
#include "page/Hyphenator.h"

#include <string>
#include <string_view>

// Prepares the page's running text for a justified book page:
// - words of six letters or more get soft hyphens (U+00AD) where the
//   hyphenation patterns of their language allow a break; MuPDF breaks a
//   line there and draws the hyphen. The language is the nearest lang
//   attribute, else the book's. Listings, code, headings, scripts and words
//   that are parts of web addresses or e-mail addresses are left whole, as
//   are words that already carry soft hyphens;
// - headings, listings and table cells inside an element that the book
//   aligns itself follow that alignment rather than the page's flush left.
class TypographyPass {
public:
    TypographyPass(fz_context *ctx, Hyphenator &hyphenator);

    // language: the book's, "" when it does not say (English is assumed).
    bool Run(fz_xml *body, std::string_view language);

    // The text with soft hyphens in its long words.
    std::string Hyphenate(std::string_view text, std::string_view language);

    static constexpr size_t kShortestWord = 6;

private:
    bool Visit(fz_xml *element, const std::string &language, bool hyphenate, bool alignedAbove);
    bool ReplaceText(fz_xml *text, const std::string &language);
    std::string HyphenateToken(std::string_view token, std::string_view language);

    fz_context *ctx_;
    Hyphenator &hyphenator_;
};
