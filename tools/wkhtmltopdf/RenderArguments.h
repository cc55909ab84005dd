#pragma once

#include <string>
#include <vector>

struct RenderRequest {
    int widthMm = 0;
    int heightMm = 0;
    std::string page;    // the HTML page; everything it uses lies in its folder
    std::string output;  // the PDF to write
    double textSize = 0;       // body text in points; 0 chooses it from the page size
    bool pageFurniture = true; // page numbers and running heads
};

struct ParsedArguments {
    bool ok = false;
    RenderRequest request;
    std::string error;  // one line, when not ok
};

// Page sizes the renderer accepts, in whole millimetres.
constexpr int kMinPageMm = 10;
constexpr int kMaxPageMm = 5000;
// Body text sizes one may ask for, in points (0 = automatic).
constexpr double kMinTextSize = 4;
constexpr double kMaxTextSize = 72;

// Reads "[--text-size PT] [--no-page-numbers] --page-width W --page-height H
// PAGE OUT": the options in any order, each once; W and H whole millimetres.
ParsedArguments ParseRenderArguments(const std::vector<std::string> &args);
