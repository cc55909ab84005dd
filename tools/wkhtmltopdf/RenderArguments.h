#pragma once

#include <string>
#include <vector>

struct RenderRequest {
    int widthMm = 0;
    int heightMm = 0;
    double textSize = 0;        // body text in points; 0 lets the page design choose
    bool pageFurniture = true;  // page numbers and running heads
    std::string page;    // the HTML page; everything it uses lies in its folder
    std::string output;  // the PDF to write
};

struct ParsedArguments {
    bool ok = false;
    RenderRequest request;
    std::string error;  // one line, when not ok
};

// Page sizes the renderer accepts, in whole millimetres.
constexpr int kMinPageMm = 10;
constexpr int kMaxPageMm = 5000;

// Body text sizes the renderer accepts, in points.
constexpr double kMinTextSize = 6;
constexpr double kMaxTextSize = 72;

// Reads "--page-width W --page-height H [--text-size PT] [--no-page-numbers]
// PAGE OUT": the options in any order before the two names, each once; W and
// H whole millimetres, PT points (0 for the page design's own size).
ParsedArguments ParseRenderArguments(const std::vector<std::string> &args);
