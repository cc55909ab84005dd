#pragma once

#include <string_view>

// Style sheets around the page's own. The first fills in what MuPDF's
// defaults lack or get wrong for books and may be overridden by the page;
// the second holds what a printed book needs whatever the page says.
std::string_view StyleBeforePage();
std::string_view StyleAfterPage();

// The element that wraps runs of inline content that share a parent with
// blocks (see PagePreparer); displayed as a plain block.
constexpr const char *kInlineRunTag = "norlit-run";

// The body's line height in ems, as the first style sheet sets it.
constexpr float kBodyLineHeight = 1.35f;
